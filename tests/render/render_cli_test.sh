#!/usr/bin/env bash
# torvexel-render as a user runs it: exit codes, the one-line messages, the files it leaves (or
# does not), preset names and indices, the JSON line, and the progress bar in a terminal only.
# Usage: render_cli_test.sh PATH/TO/torvexel-render
set -uo pipefail
bin="$1"
version="$(cat "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/VERSION")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

# Inputs: a short 48 kHz mono sine, a stereo 44.1 kHz one, a long one, a small impulse response,
# and files that only look like audio or presets.
python3 - "$work" <<'PY'
import math, struct, sys, wave
work = sys.argv[1]

def write(name, rate, seconds, channels=1, amplitude=0.3, frequency=220.0):
    with wave.open(f"{work}/{name}", "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(rate * seconds)):
            v = int(amplitude * 32767 * math.sin(2 * math.pi * frequency * i / rate))
            frames += struct.pack("<" + "h" * channels, *([v] * channels))
        w.writeframes(bytes(frames))

write("in.wav", 48000, 0.5)
write("stereo.wav", 44100, 0.25, channels=2)
write("long.wav", 48000, 30.0)
write("ir.wav", 48000, 0.01, amplitude=0.5, frequency=3000.0)
open(f"{work}/notes.wav", "w").write("this is not audio\n")
open(f"{work}/bad.TVpreset", "w").write("<NotAPreset/>\n")
PY

in="$work/in.wav"
out_dir="$work/out"
mkdir -p "$out_dir"
out="$out_dir/result.wav"

#------------------------------------------------------------------------------------------------
# Bad arguments and files: exit 2, one line on stderr naming the problem, nothing on stdout, no
# OUTPUT, and an existing OUTPUT left byte for byte as it was. OUT stands for the output path.
while IFS='|' read -r mentions args; do
  [ -z "$mentions" ] && continue
  for existing in no yes; do
    rm -rf "$out_dir"; mkdir -p "$out_dir"
    if [ "$existing" = yes ]; then head -c 4096 /dev/urandom > "$out"; cp "$out" "$work/previous"; fi
    eval "argv=($args)"
    for i in "${!argv[@]}"; do argv[$i]="${argv[$i]//OUT/$out}"; argv[$i]="${argv[$i]//WORK/$work}"; done

    "$bin" "${argv[@]}" >"$work/stdout" 2>"$work/stderr"
    code=$?
    what="[$args] (existing output: $existing)"
    lines=$(wc -l < "$work/stderr")

    if [ "$code" -ne 2 ]; then fail "$what: exit $code, expected 2"; continue; fi
    if [ "$lines" -ne 1 ]; then fail "$what: $lines lines on stderr"; cat "$work/stderr"; continue; fi
    if ! grep -qF -- "$mentions" "$work/stderr"; then fail "$what: message lacks '$mentions': $(cat "$work/stderr")"; continue; fi
    if [ -s "$work/stdout" ]; then fail "$what: printed on stdout"; continue; fi
    if [ "$existing" = yes ]; then
      if ! cmp -s "$out" "$work/previous"; then fail "$what: the existing output changed"; continue; fi
      if [ "$(ls -A "$out_dir" | wc -l)" -ne 1 ]; then fail "$what: extra files: $(ls -A "$out_dir")"; continue; fi
    else
      if [ -n "$(ls -A "$out_dir")" ]; then fail "$what: left files: $(ls -A "$out_dir")"; continue; fi
    fi
    pass
  done
done <<'CASES'
missing INPUT and OUTPUT|
does not exist|WORK/missing.wav OUT
is not a WAV or AIFF file|WORK/notes.wav OUT
is a folder|WORK OUT
unknown output format '.mp3'|WORK/in.wav OUT.mp3
unknown option '--loud'|--loud WORK/in.wav OUT
unknown preset 'Clean Jazz'|--preset "Clean Jazz" WORK/in.wav OUT
preset index 11 is out of range (0-10)|--preset 11 WORK/in.wav OUT
is not a TorVexel preset|--preset WORK/bad.TVpreset WORK/in.wav OUT
does not exist|--preset WORK/missing.TVpreset WORK/in.wav OUT
unknown parameter ID 'gain'|--set gain=5 WORK/in.wav OUT
is outside its range 0 to 11|--set preamp_gain=11.5 WORK/in.wav OUT
is outside its range 0 to 4|--set variac_voltage=7 WORK/in.wav OUT
must be a whole number|--set oversampling=1.5 WORK/in.wav OUT
is not a number|--set bass=loud WORK/in.wav OUT
is not of the form ID=VALUE|--set bass WORK/in.wav OUT
is not of the form SRC:DST|--cable 3-4 WORK/in.wav OUT
is not of the form SRC:DST|--cable 3:11 WORK/in.wav OUT
is not of the form SRC:DST|--cable 3:4:0:0 WORK/in.wav OUT
LOW '13' is not a whole number from -12 to 12|--cable 3:4:13:0:0:100:0 WORK/in.wav OUT
MID 'x' is not a whole number from -12 to 12|--cable 3:4:0:x:0:100:0 WORK/in.wav OUT
HIGH '1.5' is not a whole number from -12 to 12|--cable 3:4:0:0:1.5:100:0 WORK/in.wav OUT
MIX '101' is not a whole number from 0 to 100|--cable 3:4:0:0:0:101:0 WORK/in.wav OUT
PHASE '2' is not a whole number from 0 to 1|--cable 3:4:0:0:0:100:2 WORK/in.wav OUT
is not of the form LOW:MID:HIGH:MIX:PHASE|--input-eq 3:0:0:100 --set input_dest=3 WORK/in.wav OUT
MIX '-1' is not a whole number from 0 to 100|--input-eq 0:0:0:-1:0 --set input_dest=3 WORK/in.wav OUT
--input-eq is given more than once|--input-eq 0:0:0:100:0 --input-eq 0:0:0:100:0 WORK/in.wav OUT
--input-eq needs a guitar cable|--input-eq 6:0:0:100:0 WORK/in.wav OUT
impulse response file|--ir WORK/missing-ir.wav WORK/in.wav OUT
is not a WAV or AIFF file|--ir WORK/notes.wav WORK/in.wav OUT
--block '0'|--block 0 WORK/in.wav OUT
--block '9000'|--block 9000 WORK/in.wav OUT
--block 'big'|--block big WORK/in.wav OUT
CASES

#------------------------------------------------------------------------------------------------
# A factory preset by name and by index: the same file. A different preset: a different file.
rm -rf "$out_dir"; mkdir -p "$out_dir"
"$bin" --quiet --preset "Crunch Classic" "$in" "$out_dir/by-name.wav" 2>"$work/stderr" \
  && "$bin" --quiet --preset 1 "$in" "$out_dir/by-index.wav" 2>>"$work/stderr" \
  && "$bin" --quiet --preset 2 "$in" "$out_dir/other.wav" 2>>"$work/stderr"
code=$?
if [ "$code" -ne 0 ]; then fail "preset renders: exit $code: $(cat "$work/stderr")"
elif ! cmp -s "$out_dir/by-name.wav" "$out_dir/by-index.wav"; then fail "--preset 'Crunch Classic' and --preset 1 differ"
elif cmp -s "$out_dir/by-name.wav" "$out_dir/other.wav"; then fail "--preset 1 and --preset 2 give the same file"
else pass; fi

#------------------------------------------------------------------------------------------------
# Cable equalisers: the short form and the defaults written out give the same file; a shaped
# cable, MIX 0 and a shaped guitar cable each give their own (MIX 0: the file without the cable).
rm -rf "$out_dir"; mkdir -p "$out_dir"
r() { "$bin" --quiet --ir none --set autogain=0 "$@" 2>>"$work/stderr"; }
: >"$work/stderr"
r --cable 0:5 "$in" "$out_dir/short.wav" \
  && r --cable 0:5:0:0:0:100:0 "$in" "$out_dir/long.wav" \
  && r --cable 0:5:12:-6:3:70:1 "$in" "$out_dir/shaped.wav" \
  && r --cable 0:5:0:0:0:0:0 "$in" "$out_dir/mix0.wav" \
  && r "$in" "$out_dir/none.wav" \
  && r --set input_dest=3 --input-eq 0:0:0:100:0 "$in" "$out_dir/guitar-flat.wav" \
  && r --set input_dest=3 "$in" "$out_dir/guitar-plain.wav" \
  && r --set input_dest=3 --input-eq -12:0:0:100:1 "$in" "$out_dir/guitar-shaped.wav"
code=$?
if [ "$code" -ne 0 ]; then fail "equalised renders: exit $code: $(cat "$work/stderr")"
elif ! cmp -s "$out_dir/short.wav" "$out_dir/long.wav"; then fail "--cable 0:5 and --cable 0:5:0:0:0:100:0 differ"
elif cmp -s "$out_dir/short.wav" "$out_dir/shaped.wav"; then fail "a shaped cable renders as the plain one"
elif ! cmp -s "$out_dir/mix0.wav" "$out_dir/none.wav"; then fail "a cable at MIX 0 differs from no cable"
elif ! cmp -s "$out_dir/guitar-flat.wav" "$out_dir/guitar-plain.wav"; then fail "a flat --input-eq changes the sound"
elif cmp -s "$out_dir/guitar-plain.wav" "$out_dir/guitar-shaped.wav"; then fail "a shaped --input-eq changes nothing"
else pass; fi

#------------------------------------------------------------------------------------------------
# --json: one line on stdout, the members in order, the file it describes. In a pipe there is no
# progress bar, so stderr stays empty.
"$bin" --json --ir "$work/ir.wav" --cable 2:5 "$work/stereo.wav" "$out_dir/stereo.aiff" >"$work/stdout" 2>"$work/stderr"
code=$?
if [ "$code" -ne 0 ]; then fail "--json render: exit $code: $(cat "$work/stderr")"
elif [ -s "$work/stderr" ]; then fail "--json render wrote to stderr in a pipe: $(cat "$work/stderr")"
elif ! python3 - "$work/stdout" "$out_dir/stereo.aiff" "$work/stereo.wav" <<'PY'
import json, sys
text = open(sys.argv[1]).read()
assert text.count("\n") == 1 and text.endswith("\n"), repr(text)
summary = json.loads(text)
keys = ["input", "output", "sampleRate", "frames", "seconds", "renderSeconds", "realtimeFactor", "peakDb", "rmsDb"]
assert list(summary) == keys, list(summary)
assert " " not in text.replace(summary["input"], "").replace(summary["output"], ""), text
assert summary["output"] == sys.argv[2] and summary["input"] == sys.argv[3], summary
assert summary["sampleRate"] == 44100 and summary["frames"] == 11025, summary
assert abs(summary["seconds"] - 0.25) < 1e-6, summary
assert summary["peakDb"] <= 0 and summary["rmsDb"] < summary["peakDb"], summary
with open(sys.argv[2], "rb") as f:
    head = f.read(12)
assert head[:4] == b"FORM" and head[8:12] == b"AIFF", head
PY
then fail "--json summary or AIFF output wrong: $(cat "$work/stdout")"
else pass; fi

#------------------------------------------------------------------------------------------------
# The progress bar: drawn on a terminal, not with --quiet, never into a pipe (checked above).
script -qec "'$bin' '$in' '$out_dir/tty.wav'" /dev/null >"$work/tty" 2>&1
if ! grep -q "100%" "$work/tty" || ! grep -q "x realtime" "$work/tty"; then fail "no progress bar on a terminal: $(cat -v "$work/tty")"
elif [ ! -s "$out_dir/tty.wav" ]; then fail "terminal render wrote no file"
else pass; fi

script -qec "'$bin' --quiet '$in' '$out_dir/tty-quiet.wav'" /dev/null >"$work/tty" 2>&1
if grep -q "realtime" "$work/tty"; then fail "--quiet still drew progress: $(cat -v "$work/tty")"
elif [ ! -s "$out_dir/tty-quiet.wav" ]; then fail "--quiet terminal render wrote no file"
else pass; fi

#------------------------------------------------------------------------------------------------
# Interrupted (Ctrl-C) while writing: exit 130, the earlier OUTPUT untouched, no temporary file.
rm -rf "$out_dir"; mkdir -p "$out_dir"
echo "earlier render" > "$out"
cp "$out" "$work/previous"
"$bin" --quiet --set oversampling=3 --block 16 "$work/long.wav" "$out" 2>"$work/stderr" &
pid=$!
for _ in $(seq 1 400); do
  [ -n "$(find "$out_dir" -name '.result_temp*' -size +100k 2>/dev/null)" ] && break
  sleep 0.05
done
kill -INT "$pid" 2>/dev/null
wait "$pid"
code=$?
if [ "$code" -ne 130 ]; then fail "interrupted render: exit $code, expected 130: $(cat "$work/stderr")"
elif ! cmp -s "$out" "$work/previous"; then fail "interrupted render changed the earlier output"
elif [ "$(ls -A "$out_dir")" != "result.wav" ]; then fail "interrupted render left: $(ls -A "$out_dir")"
elif ! grep -q "interrupted" "$work/stderr"; then fail "interrupted render said: $(cat "$work/stderr")"
else pass; fi

#------------------------------------------------------------------------------------------------
# The noise gate on a noisy DI take (plucked notes with gaps, 50 Hz hum and hiss under all of it)
# at preamp 11 with "Gain Boost" at "Insane": with --set gate_threshold=-60 the level between the
# notes falls by at least 30 dB and each note's level stays within 0.5 dB of the ungated render.
python3 - "$work/noisy.wav" <<'PY'
import math, random, struct, sys, wave
rate, note, gap = 48000, 0.6, 0.9
freqs = [82.41, 110.0, 146.83, 196.0]
n = int(rate * (gap + len(freqs) * (note + gap)))
x = [0.0] * n
for k, f in enumerate(freqs):
    start = int(rate * (gap + k * (note + gap)))
    length, fade = int(rate * note), int(rate * 0.01)
    for i in range(length):
        t = i / rate
        s = sum(math.sin(2 * math.pi * f * h * t) / h * math.exp(-t * (1.5 + 0.8 * h)) for h in range(1, 9))
        damp = 0.5 - 0.5 * math.cos(math.pi * (length - i) / fade) if length - i < fade else 1.0
        x[start + i] = 0.12 * s * damp
random.seed(5)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(3); w.setframerate(rate)
    frames = bytearray()
    for i in range(n):
        t = i / rate
        v = x[i] + 3e-4 * (math.sin(2 * math.pi * 50 * t) + 0.3 * math.sin(2 * math.pi * 150 * t)) + 1e-4 * math.sqrt(3) * random.uniform(-1, 1)
        frames += struct.pack("<i", int(round(v * 8388607)))[:3]
    w.writeframes(bytes(frames))
PY
if ! "$bin" --quiet --set preamp_gain=11 --set mod_gain_boost=2 "$work/noisy.wav" "$out_dir/open.wav" 2>"$work/stderr" \
   || ! "$bin" --quiet --set preamp_gain=11 --set mod_gain_boost=2 --set gate_threshold=-60 "$work/noisy.wav" "$out_dir/gated.wav" 2>>"$work/stderr"; then
  fail "gate renders: $(cat "$work/stderr")"
elif ! python3 - "$out_dir/open.wav" "$out_dir/gated.wav" <<'PY'
import math, sys, wave
def left(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 3 and w.getnchannels() == 2
        data = w.readframes(w.getnframes())
    return [int.from_bytes(data[i:i + 3], "little", signed=True) / 8388608 for i in range(0, len(data), 6)]
def level(x, a, b):
    return 10 * math.log10(sum(v * v for v in x[a:b]) / max(1, b - a) + 1e-30)
open_, gated = left(sys.argv[1]), left(sys.argv[2])
rate, note, gap = 48000, 0.6, 0.9
onsets = [int(rate * (gap + k * (note + gap))) for k in range(4)]
gaps = [(0, onsets[0])] + [(o + int(rate * note) + int(rate * 0.25), o + int(rate * (note + gap))) for o in onsets]
falls = [level(open_, a, b) - level(gated, a, b) for a, b in gaps]
notes = [abs(level(gated, o, o + int(rate * note)) - level(open_, o, o + int(rate * note))) for o in onsets]
print("gate -60 dB: gaps fall %s dB, notes move %s dB" % ([round(f, 1) for f in falls], [round(d, 2) for d in notes]))
assert min(falls) >= 30, falls
assert max(notes) <= 0.5, notes
PY
then fail "--set gate_threshold=-60 did not quiet the gaps or moved the notes"
else pass; fi

#------------------------------------------------------------------------------------------------
# --help: the usage on stdout, exit 0.
if "$bin" --help >"$work/stdout" 2>"$work/stderr" && grep -q "^Usage: torvexel-render" "$work/stdout" && [ ! -s "$work/stderr" ]; then pass
else fail "--help"; fi

# --version: the program's name and the version from the VERSION file on stdout, exit 0.
if "$bin" --version >"$work/stdout" 2>"$work/stderr" && [ "$(cat "$work/stdout")" = "torvexel-render $version" ] && [ ! -s "$work/stderr" ]; then pass
else fail "--version printed '$(cat "$work/stdout")', not 'torvexel-render $version'"; fi

echo "render_cli: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
