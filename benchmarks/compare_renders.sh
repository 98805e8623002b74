#!/usr/bin/env bash
# Renders the same DI take through two builds and compares every sample; prints each case and, last,
# the largest difference found over all of them ("largest difference: 0" when the builds sound the
# same to the bit).
#   benchmarks/compare_renders.sh OLD NEW [DI.wav]
# OLD and NEW are build folders (holding tools/torvexel-render and benchmarks/torvexel_render_probe)
# or folders holding both programs. Without a DI file, an 8-second plucked-guitar take is made.
#
# Cases, through torvexel-render (24-bit output): every factory preset at every oversampling factor;
# cables with feedback, no cabinet, a user response file, a stereo input file and blocks of 1, 64
# and 8192, each at every factor. Through torvexel_render_probe (32-bit floats, unrounded, with the
# ten node outputs and the cabinet output): every factory preset at every factor, a stereo input
# bus, the same cables, response and block sizes; the state block and preset text each build
# writes; and each build restoring the state and preset file the other one wrote.
set -euo pipefail
old="$1"; new="$2"; di="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

program() {   # program DIR NAME SUBFOLDER
  if [ -x "$1/$2" ]; then echo "$1/$2"; else echo "$1/$3/$2"; fi
}
old_render="$(program "$old" torvexel-render tools)"; new_render="$(program "$new" torvexel-render tools)"
old_probe="$(program "$old" torvexel_render_probe benchmarks)"; new_probe="$(program "$new" torvexel_render_probe benchmarks)"
for p in "$old_render" "$new_render" "$old_probe" "$new_probe"; do
  [ -x "$p" ] || { echo "compare_renders: $p is missing" >&2; exit 2; }
done

# The take (mono), a stereo take (the second side delayed and quieter) and a user response file
# (stereo, 44.1 kHz, decaying noise through a gentle low-pass).
python3 - "$work" "$di" <<'PY'
import math, random, struct, sys, wave
work, di = sys.argv[1], sys.argv[2]
def write(path, channels, rate, frames):
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels); w.setsampwidth(3); w.setframerate(rate); w.writeframes(bytes(frames))
def pack(v):
    return struct.pack('<i', max(-8388608, min(8388607, int(round(v * 8388607)))))[:3]
rate, seconds = 48000, 8
rnd = random.Random(7)
take = []
if di:
    with wave.open(di) as w:
        assert w.getsampwidth() == 3, "the DI file must be 24-bit"
        n, ch = w.getnframes(), w.getnchannels()
        data = w.readframes(n)
        rate = w.getframerate()
        take = [int.from_bytes(data[i * 3 * ch:i * 3 * ch + 3], 'little', signed=True) / 8388607 for i in range(n)]
else:
    notes = [82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 196.0, 110.0]
    for i in range(rate * seconds):
        f = notes[(i // (rate // 2)) % 8]
        t = (i % (rate // 2)) / rate
        x = sum(math.sin(2 * math.pi * f * h * t) * math.exp(-t * (2.0 + h)) / h for h in range(1, 9))
        x += (0.05 if t < 0.005 else 0.0005) * (rnd.random() * 2 - 1)
        take.append(0.18 * x)
write(f"{work}/di.wav", 1, rate, b"".join(pack(x) for x in take))
write(f"{work}/di_stereo.wav", 2, rate,
      b"".join(pack(x) + pack(0.7 * (take[i - 37] if i >= 37 else 0.0)) for i, x in enumerate(take)))
ir, lp = [], [0.0, 0.0]
for i in range(int(0.12 * 44100)):
    env = math.exp(-i / (0.02 * 44100))
    for c in range(2):
        lp[c] = 0.6 * lp[c] + 0.4 * (rnd.random() * 2 - 1)
    ir.append(pack(0.8 * env * lp[0]) + pack(0.8 * env * lp[1]))
write(f"{work}/response.wav", 2, 44100, b"".join(ir))
PY

worst=0
report() {   # report NAME DIFFERENCE
  printf '%-58s %s\n' "$1" "$2"
  worst="$(python3 -c "import sys; print(max(float(sys.argv[1]), float(sys.argv[2])))" "$worst" "$2" | sed 's/\.0$//')"
}

# The largest difference between two files of samples (24-bit WAV or raw 32-bit floats), as a
# fraction of full scale; "inf" when their lengths differ.
difference() {
  if cmp -s "$1" "$2"; then echo 0; return; fi
  python3 - "$1" "$2" <<'PY'
import array, sys, wave
def read(path):
    if path.endswith('.wav'):
        with wave.open(path) as w:
            data = w.readframes(w.getnframes())
        return [int.from_bytes(data[i:i + 3], 'little', signed=True) / 8388608 for i in range(0, len(data), 3)]
    a = array.array('f')
    with open(path, 'rb') as f:
        a.frombytes(f.read())
    return a
a, b = read(sys.argv[1]), read(sys.argv[2])
if len(a) != len(b):
    print("inf")
else:
    print(max((abs(x - y) if x == x and y == y else (0.0 if x != x and y != y else float('inf'))) for x, y in zip(a, b)))
PY
}

render_case() {   # render_case NAME INPUT ARGS...
  local name="$1" input="$2"; shift 2
  "$old_render" --quiet "$@" "$input" "$work/old.wav"
  "$new_render" --quiet "$@" "$input" "$work/new.wav"
  report "render  $name" "$(difference "$work/old.wav" "$work/new.wav")"
}

probe_case() {   # probe_case NAME ARGS...
  local name="$1"; shift
  "$old_probe" "$work/old" --di "$work/di.wav" "$@" 2>/dev/null
  "$new_probe" "$work/new" --di "$work/di.wav" "$@" 2>/dev/null
  report "probe   $name" "$(difference "$work/old.f32" "$work/new.f32")"
  for kind in state preset; do
    if cmp -s "$work/old.$kind" "$work/new.$kind"; then :; else report "probe   $name: the $kind written differs" inf; fi
  done
}

cables=(--cable 2:7 --cable 7:2 --cable 10:4 --cable 5:10)
for factor in 0 1 2 3; do
  x="$((1 << factor))x"
  for preset in 0 1 2 3 4 5 6 7 8 9 10; do
    render_case "$x preset $preset" "$work/di.wav" --preset "$preset" --set "oversampling=$factor"
    probe_case "$x preset $preset, node outputs" --nodes --preset "$preset" --set "oversampling=$factor"
  done
  render_case "$x feedback cables" "$work/di.wav" "${cables[@]}" --set "oversampling=$factor"
  render_case "$x no cabinet" "$work/di.wav" --ir none --preset 3 --set "oversampling=$factor"
  render_case "$x user response" "$work/di.wav" --ir "$work/response.wav" --preset 5 --set "oversampling=$factor"
  render_case "$x stereo input file" "$work/di_stereo.wav" --preset 2 --set "oversampling=$factor"
  probe_case "$x feedback cables" --nodes "${cables[@]}" --set "oversampling=$factor"
  probe_case "$x user response, stereo input bus" --stereo --ir "$work/response.wav" --preset 6 --set "oversampling=$factor"
  probe_case "$x stereo input bus, feedback cables" --stereo --nodes "${cables[@]}" --set "oversampling=$factor"
  probe_case "$x no cabinet" --ir none --preset 9 --set "oversampling=$factor"
  for block in 1 64 8192; do
    render_case "$x blocks of $block" "$work/di.wav" --block "$block" --preset 8 "${cables[@]}" --set "oversampling=$factor"
    probe_case "$x blocks of $block" --block "$block" --preset 8 --stereo "${cables[@]}" --set "oversampling=$factor"
  done
done

# What each build wrote, restored by the other one: the same sound, and the same bytes written again.
"$old_probe" "$work/a" --di "$work/di.wav" --preset 10 --set oversampling=2 --set input_trim=3 "${cables[@]}" 2>/dev/null
cp "$work/a.state" "$work/saved.state"; cp "$work/a.preset" "$work/saved.TVpreset"
for restore in "--state $work/saved.state" "--preset-file $work/saved.TVpreset"; do
  # shellcheck disable=SC2086
  probe_case "restored: ${restore%% *}" $restore
done

echo "largest difference: $worst"
