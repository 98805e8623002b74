#!/usr/bin/env bash
# torvexel-render writing under a file-size limit that cuts its output anywhere, down to the last
# byte: exit 1 with one line naming the cause, no output and no temporary file left, an earlier
# output byte for byte as it was. The limit is set in bytes (prlimit --fsize); a limit of exactly
# the full size renders the same bytes as no limit at all, which shows the limits below were tight.
# WAV and AIFF, at three lengths; and a disk that fills up a few bytes before the end.
# Usage: render_write_limits_test.sh PATH/TO/torvexel-render
set -uo pipefail
bin="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

command -v prlimit >/dev/null || { echo "prlimit (util-linux) is needed"; exit 1; }

# limited LIMIT ARGS...: the program under a file-size limit of LIMIT bytes; sets code. Its stdout
# and stderr go through pipes into $work/stdout and $work/stderr: a file would be cut by the
# limit as well.
limited() {
  local limit="$1"; shift
  { prlimit --fsize="$limit" -- "$bin" "${opts[@]}" "$@" 2>&1 1>&3 3>&- | cat > "$work/stderr"
    echo "${PIPESTATUS[0]}" > "$work/code"; } 3>&1 | cat > "$work/stdout"
  code=$(cat "$work/code")
}

# Short mono DI takes: an odd length, the length a user saw cut, and one past the writer's buffers.
python3 - "$work" <<'PY'
import math, struct, sys, wave
for frames in (1001, 24000, 70001):
    with wave.open(f"{sys.argv[1]}/di{frames}.wav", "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(i * 0.05))) for i in range(frames)))
PY

# The amplifier's settings do not matter here; without the cabinet and the automatic gain the
# render starts at once.
opts=(--quiet --ir none --set autogain=0)
out_dir="$work/out"

for ext in wav aiff; do
  for frames in 1001 24000 70001; do
    in="$work/di$frames.wav"
    ref="$work/ref$frames.$ext"
    "$bin" "${opts[@]}" "$in" "$ref" 2>"$work/stderr" || { fail "$ext $frames: reference render: $(cat "$work/stderr")"; continue; }
    size=$(stat -c %s "$ref")
    # An earlier output of the same name: a render of another length.
    earlier="$work/ref1001.$ext"
    [ "$frames" = 1001 ] && earlier="$work/di24000.wav"

    # 1, 2, 3 and 7 bytes short, half the data, inside the header, and nothing at all.
    for limit in $((size - 1)) $((size - 2)) $((size - 3)) $((size - 7)) $((size / 2)) 30 12 0; do
      what="$ext, $frames frames ($size bytes), limit $limit"
      rm -rf "$out_dir"; mkdir -p "$out_dir"
      cp "$earlier" "$out_dir/take.$ext"
      limited "$limit" "$in" "$out_dir/take.$ext"
      if [ "$code" -ne 1 ]; then fail "$what: exit $code, expected 1: $(cat "$work/stderr")"
      elif [ "$(wc -l < "$work/stderr")" -ne 1 ] || [ -s "$work/stdout" ]; then fail "$what: output: $(cat "$work/stdout" "$work/stderr")"
      elif ! grep -qxF "torvexel-render: writing '$out_dir/take.$ext' failed: a file-size limit was reached; nothing was written" "$work/stderr"
      then fail "$what: line: $(cat "$work/stderr")"
      elif [ "$(ls -A "$out_dir")" != "take.$ext" ]; then fail "$what: left $(ls -A "$out_dir" | tr '\n' ' ')"
      elif ! cmp -s "$out_dir/take.$ext" "$earlier"; then fail "$what: the earlier output changed"
      else pass; fi
    done

    # No earlier output: nothing at all is left.
    rm -rf "$out_dir"; mkdir -p "$out_dir"
    limited $((size - 1)) "$in" "$out_dir/new.$ext"
    if [ "$code" -ne 1 ] || [ -n "$(ls -A "$out_dir")" ]; then fail "$ext $frames, no earlier output: exit $code, left $(ls -A "$out_dir" | tr '\n' ' ')"
    else pass; fi

    # Exactly the full size: the same bytes as without a limit, in place of the earlier output.
    rm -rf "$out_dir"; mkdir -p "$out_dir"
    cp "$earlier" "$out_dir/take.$ext"
    limited "$size" "$in" "$out_dir/take.$ext"
    if [ "$code" -ne 0 ]; then fail "$ext $frames, limit $size (the full size): exit $code: $(cat "$work/stderr")"
    elif ! cmp -s "$out_dir/take.$ext" "$ref" || [ "$(ls -A "$out_dir")" != "take.$ext" ]; then fail "$ext $frames, limit $size: not the reference render"
    else pass; fi
  done
done

#------------------------------------------------------------------------------------------------
# A disk that fills up in the last bytes: a 148 KiB file system (37 pages of 4 KiB, one taken by
# the earlier output) holds 147,456 bytes of the new file, and the render needs a few more
# (147,458 bytes for WAV, 147,462 for AIFF). With 4 KiB more it fits. The file system is mounted
# in a private mount namespace, which needs the right to make one (root, as in CI).
if unshare --mount --propagation private true 2>/dev/null; then
  python3 - "$work" <<'PY'
import math, struct, sys, wave
for frames in (24559, 24568):
    with wave.open(f"{sys.argv[1]}/di{frames}.wav", "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(i * 0.05))) for i in range(frames)))
PY
  for case in wav:24559:147458 aiff:24568:147462; do
    IFS=: read -r ext frames size <<<"$case"
    for kb in 148 152; do
      mkdir -p "$work/disk"
      result=$(unshare --mount --propagation private bash -c '
        mount -t tmpfs -o size="$4k" tmpfs "$1/disk" || { echo "mount failed"; exit; }
        echo "earlier take" > "$1/disk/take.$3"
        "$2" --quiet --ir none --set autogain=0 "$1/di$5.wav" "$1/disk/take.$3" 2>"$1/stderr"
        code=$?
        same=changed; cmp -s "$1/disk/take.$3" <(echo "earlier take") && same=unchanged
        echo "$code|$(ls -A "$1/disk" | tr "\n" " ")|$(stat -c %s "$1/disk/take.$3")|$same"
        ' _ "$work" "$bin" "$ext" "$kb" "$frames")
      what="$ext, $size bytes on a full $kb KiB disk"
      if [ "$kb" = 148 ]; then
        if [ "$result" != "1|take.$ext |13|unchanged" ]; then fail "$what: $result: $(cat "$work/stderr")"
        elif [ "$(cat "$work/stderr")" != "torvexel-render: writing '$work/disk/take.$ext' failed: the disk is full; nothing was written" ]
        then fail "$what: line: $(cat "$work/stderr")"
        else pass; fi
      elif [ "${result%%|*}" != 0 ] || [ "$(cut -d'|' -f3 <<<"$result")" != "$size" ]; then fail "$what: $result: $(cat "$work/stderr")"
      else pass; fi
    done
  done
else
  echo "NOTE: no private mount namespace here; the full-disk cases did not run"
fi

echo "render_write_limits: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
