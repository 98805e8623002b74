#!/usr/bin/env bash
# Renders one DI file through two builds of torvexel-render with the same settings and prints the
# largest difference between their outputs, for each oversampling factor, with and without cables.
#   benchmarks/compare_renders.sh OLD_RENDER NEW_RENDER [DI.wav]
# Without a DI file, a 20-second plucked-guitar take is made. The outputs are 24-bit, so one step
# of the last bit is -138.5 dBFS; identical outputs print "identical".
set -euo pipefail
old="$1"; new="$2"; di="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ -z "$di" ]; then
  di="$work/di.wav"
  python3 - "$di" <<'PY'
import math, random, struct, sys, wave
rate, seconds = 48000, 20
notes = [82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 196.0, 110.0]
rnd = random.Random(7)
frames = bytearray()
for i in range(rate * seconds):
    f = notes[(i // (rate // 2)) % 8]
    t = (i % (rate // 2)) / rate
    x = sum(math.sin(2 * math.pi * f * h * t) * math.exp(-t * (2.0 + h)) / h for h in range(1, 9))
    x += (0.05 if t < 0.005 else 0.0005) * (rnd.random() * 2 - 1)
    v = max(-8388608, min(8388607, int(round(0.18 * x * 8388607))))
    frames += struct.pack('<i', v)[:3]
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(1); w.setsampwidth(3); w.setframerate(rate); w.writeframes(bytes(frames))
PY
fi

compare() {
  python3 - "$1" "$2" <<'PY'
import math, sys, wave
def read(path):
    with wave.open(path) as w:
        data = w.readframes(w.getnframes())
    return [int.from_bytes(data[i:i + 3], 'little', signed=True) for i in range(0, len(data), 3)]
a, b = read(sys.argv[1]), read(sys.argv[2])
if len(a) != len(b):
    print("lengths differ"); sys.exit(1)
diffs = [abs(x - y) for x, y in zip(a, b)]
worst, count = max(diffs), sum(1 for d in diffs if d)
if worst == 0:
    print("identical")
else:
    print(f"largest difference {worst} step(s) of 24 bits = {20 * math.log10(worst / 8388608):.1f} dBFS; "
          f"{count} of {len(a)} samples differ")
PY
}

for factor in 0 1 2 3; do
  for cables in "" "--preset Insane"; do
    args=(--quiet --set "oversampling=$factor")
    [ -n "$cables" ] && args=(--quiet $cables --set "oversampling=$factor")
    "$old" "${args[@]}" "$di" "$work/old.wav"
    "$new" "${args[@]}" "$di" "$work/new.wav"
    printf '%sx %-16s ' "$((1 << factor))" "${cables:-no cables}"
    compare "$work/old.wav" "$work/new.wav"
  done
done
