#!/usr/bin/env bash
# torvexel-render given damaged, hostile and unusual files, made afresh by make_bad_files.py:
# each ends promptly (within a few seconds, in bounded memory) with the documented exit status
# and one line naming the problem, or renders what the equivalent good file renders.
# Usage: render_bad_files_test.sh PATH/TO/torvexel-render
set -uo pipefail
bin="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

files="$work/files"
python3 "$here/make_bad_files.py" "$files" || { echo "cannot make the files"; exit 1; }
mkfifo "$files/fifo.wav" "$files/fifo.TVpreset" "$files/fifo.mid"
out_dir="$work/out"
refs="$work/refs"
mkdir -p "$out_dir" "$refs"

# Seconds and kilobytes of resident memory any one case may take (sanitizer builds are slower
# and larger; they set their own).
max_seconds="${TORVEXEL_BAD_FILE_SECONDS:-10}"
max_kb="${TORVEXEL_BAD_FILE_KB:-400000}"

# run NAME ARGS...: runs the program with a time limit, measuring time and memory; sets code,
# seconds, kb and leaves stderr in $work/stderr.
run() {
  local name="$1"; shift
  /usr/bin/time -f "%e %M" -o "$work/usage" timeout -s KILL 60 "$bin" --quiet "$@" >"$work/stdout" 2>"$work/stderr"
  code=$?
  read -r seconds kb < <(tail -n 1 "$work/usage")
  if [ "$code" -eq 137 ]; then fail "$name: still running after 60 s"; return 1; fi
  if awk -v s="$seconds" -v m="$max_seconds" 'BEGIN { exit !(s > m) }'; then fail "$name: took $seconds s"; return 1; fi
  if [ "$kb" -gt "$max_kb" ]; then fail "$name: used $kb KB"; return 1; fi
  return 0
}

# Reference renders of the good files the others are compared with.
run reference "$files/tone16.wav" "$refs/tone16.wav" || true
run reference "$files/tone32f.wav" "$refs/tone32f.wav" || true
run reference --ir "$files/ir.wav" "$files/tone16.wav" "$refs/ir.wav" || true
run reference --preset "$files/plain.TVpreset" "$files/tone16.wav" "$refs/preset.wav" || true
for r in tone16 tone32f ir preset; do [ -s "$refs/$r.wav" ] || fail "reference render $r.wav: $(cat "$work/stderr")"; done

#------------------------------------------------------------------------------------------------
# ROLE: input, ir (--ir FILE with a good input), preset (--preset FILE with a good input) or midi
# (--midi FILE with a good input).
# EXPECT: 2 with the words the one line must hold, or 0 with the reference render the output must
# equal byte for byte ("-" when any render will do).
while IFS='|' read -r role file expect words; do
  [ -z "$role" ] && continue
  path="$files/$file"
  [ "${file:0:1}" = / ] && path="$file"
  case "$role" in
    input)  args=("$path") ;;
    ir)     args=(--ir "$path" "$files/tone16.wav") ;;
    preset) args=(--preset "$path" "$files/tone16.wav") ;;
    midi)   args=(--midi "$path" --midi-map 1:20:bypass "$files/tone16.wav") ;;
  esac
  rm -f "$out_dir/result.wav"
  name="$role $file"
  run "$name" "${args[@]}" "$out_dir/result.wav" || continue

  if [ "$expect" = 2 ]; then
    if [ "$code" -ne 2 ]; then fail "$name: exit $code, expected 2: $(cat "$work/stderr")"
    elif [ "$(wc -l < "$work/stderr")" -ne 1 ]; then fail "$name: not one line: $(cat "$work/stderr")"
    elif ! grep -qF -- "$words" "$work/stderr"; then fail "$name: message lacks '$words': $(cat "$work/stderr")"
    elif [ -n "$(ls -A "$out_dir")" ]; then fail "$name: left $(ls -A "$out_dir")"
    else pass; fi
  else
    if [ "$code" -ne 0 ]; then fail "$name: exit $code, expected 0: $(cat "$work/stderr")"
    elif [ "$words" != "-" ] && ! cmp -s "$out_dir/result.wav" "$refs/$words"; then fail "$name: differs from $words"
    else pass; fi
  fi
done <<'CASES'
input|bext-7fffffff-after.wav|0|tone16.wav
input|bext-ffffffff-after.wav|0|tone16.wav
input|smpl-7fffffff-after.wav|0|tone16.wav
input|smpl-ffffffff-after.wav|0|tone16.wav
input|inst-ffffffff-after.wav|0|tone16.wav
input|cue-ffffffff-after.wav|0|tone16.wav
input|bext-ffffffff-before.wav|2|'bext' chunk claims 4294967295 bytes, more than the file holds
input|smpl-7fffffff-before.wav|2|'smpl' chunk claims 2147483647 bytes
input|inst-7fffffff-before.wav|2|'inst' chunk claims 2147483647 bytes
input|cue-ffffffff-before.wav|2|'cue ' chunk claims 4294967295 bytes
input|data-claims-2g-frames.wav|0|tone16.wav
input|rf64-claims-2p40.wav|0|tone16.wav
input|tone64f.wav|0|tone32f.wav
input|tone64f.aiff|0|tone32f.wav
input|wide-1441.wav|2|has 1441 channels; at most 64 are supported
input|wide-1440.wav|2|has 1440 channels; at most 64 are supported
input|aiff-65535-marks.aiff|0|-
input|fifo.wav|2|is not a regular file
input|/dev/zero|2|is not a regular file
ir|bext-ffffffff-after.wav|0|-
ir|smpl-7fffffff-before.wav|2|'smpl' chunk claims 2147483647 bytes
ir|ir-huge-chunk.wav|0|ir.wav
ir|ir-1hz.wav|2|has a sample rate of 1 Hz; 8000 to 768000 Hz is supported
ir|ir-12s.wav|2|is 12.0 seconds long; at most 10 seconds are supported
ir|wide-1441.wav|2|has 1441 channels; at most 8 are supported
ir|ir-silent.wav|2|is silent
ir|ir-nan.wav|2|holds samples that are not finite numbers
ir|ir-inf.wav|2|holds samples that are not finite numbers
ir|fifo.wav|2|is not a regular file
preset|deep-16000.TVpreset|2|nests elements deeper than 32 levels
preset|deep-100000.TVpreset|2|nests elements deeper than 32 levels
preset|doctype-zero.TVpreset|2|holds a DOCTYPE
preset|entities.TVpreset|2|holds a DOCTYPE
preset|huge.TVpreset|2|is too large (52428807 bytes; at most 1048576
preset|fifo.TVpreset|2|is not a regular file
preset|nan.TVpreset|0|preset.wav
midi|good.mid|0|-
midi|empty.mid|2|is empty
midi|not-midi.mid|2|does not start with a MIDI file header
midi|header-cut.mid|2|has a header that is not six bytes long
midi|header-long.mid|2|has a header that is not six bytes long
midi|format-2.mid|2|is of format 2
midi|zero-tracks.mid|2|announces 0 tracks
midi|zero-division.mid|2|has a time division of zero
midi|smpte-bad.mid|2|SMPTE time division that is not one
midi|track-huge.mid|2|has a track 1 that runs past the end of the file
midi|track-missing.mid|2|ends before track 2 of 3
midi|track-cut.mid|2|a message is cut off
midi|meta-huge.mid|2|a meta event runs past its track
midi|sysex-huge.mid|2|a SysEx message runs past its track
midi|no-status.mid|2|a data byte has no status before it
midi|long-delta.mid|2|an event's time is malformed
midi|not-a-track.mid|2|that is not a track
midi|many-events.mid|2|there are more than 1000000 events
midi|fifo.mid|2|is not a regular file
midi|/dev/zero|2|is not a regular file
midi|missing.mid|2|does not exist
CASES

#------------------------------------------------------------------------------------------------
# Bad output names: exit 2, one line naming the argument, nothing written.
long_name="$(printf 'a%.0s' $(seq 1 240)).wav"
bad_utf8="$(printf 'take-\xff\xfe.wav')"
while IFS='|' read -r output words; do
  [ -z "$output" ] && continue
  output="${output//LONG/$long_name}"
  output="${output//BADUTF8/$bad_utf8}"
  rm -rf "$out_dir"; mkdir -p "$out_dir"
  run "output $output" "$files/tone16.wav" "$out_dir/$output" || continue
  if [ "$code" -ne 2 ]; then fail "output '$output': exit $code, expected 2: $(cat "$work/stderr")"
  elif [ "$(wc -l < "$work/stderr")" -ne 1 ] || ! grep -qF -- "$words" "$work/stderr"; then fail "output '$output': $(cat "$work/stderr")"
  elif [ -n "$(ls -A "$out_dir")" ]; then fail "output '$output': left $(ls -A "$out_dir")"
  else pass; fi
done <<'CASES'
out.wav/|ends in '/' and so names a folder
LONG|is too long (244 bytes; at most 225)
BADUTF8|argument 3 is not valid UTF-8 text
CASES

#------------------------------------------------------------------------------------------------
# A write cut short by a file-size limit just below the output's size: exit 1 with the reason,
# no output and no temporary file; an earlier output stays as it was. SIGXFSZ must not kill it.
rm -rf "$out_dir"; mkdir -p "$out_dir"
echo "earlier render" > "$out_dir/limited.wav"
cp "$out_dir/limited.wav" "$work/previous"
(ulimit -f 140; "$bin" --quiet "$files/tone16.wav" "$out_dir/limited.wav") 2>"$work/stderr"
code=$?
if [ "$code" -ne 1 ]; then fail "file-size limit: exit $code, expected 1: $(cat "$work/stderr")"
elif ! grep -qF "a file-size limit was reached" "$work/stderr"; then fail "file-size limit: $(cat "$work/stderr")"
elif ! cmp -s "$out_dir/limited.wav" "$work/previous" || [ "$(ls -A "$out_dir")" != "limited.wav" ]; then
  fail "file-size limit: left $(ls -A "$out_dir") or changed the earlier output"
else pass; fi
# The same limit just above the output's size (144,104 bytes) renders it whole.
(ulimit -f 141; "$bin" --quiet "$files/tone16.wav" "$out_dir/limited.wav") 2>"$work/stderr"
code=$?
if [ "$code" -ne 0 ] || ! cmp -s "$out_dir/limited.wav" "$refs/tone16.wav"; then fail "limit above the size: exit $code: $(cat "$work/stderr")"
else pass; fi

#------------------------------------------------------------------------------------------------
# SIGTERM ends a render promptly: exit 130, no output, no temporary file. The take lasts ten
# minutes, so the render (at 8x, in small blocks) is still running when the signal comes.
python3 - "$work/long.wav" <<'PY'
import math, struct, sys, wave
second = b"".join(struct.pack("<h", int(9000 * math.sin(i * 0.03))) for i in range(48000))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(second * 600)
PY
rm -rf "$out_dir"; mkdir -p "$out_dir"
"$bin" --quiet --set oversampling=3 --block 16 "$work/long.wav" "$out_dir/long.wav" 2>"$work/stderr" &
pid=$!
sleep 1
start=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid"
code=$?
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
if [ "$code" -ne 130 ]; then fail "SIGTERM: exit $code, expected 130: $(cat "$work/stderr")"
elif awk -v t="$took" 'BEGIN { exit !(t > 3) }'; then fail "SIGTERM: took $took s to end"
elif [ -n "$(ls -A "$out_dir")" ]; then fail "SIGTERM: left $(ls -A "$out_dir")"
else pass; fi

echo "render_bad_files: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
