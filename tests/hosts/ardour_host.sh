# The machinery the Ardour host tests share, sourced by them after they have set:
#   here (this folder), keep (a folder to keep the work in, or ""), lua (the Lua script Ardour
#   runs), lv2_bundle and vst3_bundle (the plug-ins), load, wrapper (an array) and asan (see
#   ardour_render_test.sh), limit_db (the loudest difference that counts as a null) and, before
#   export_session is called, frames (the length of an export).
# It makes the work folder ($work, removed on exit unless kept), a home of Ardour's own with the
# plug-ins copied into it, its settings and the export preset ($export_preset), and has the VST3
# scanned. It defines helper (ardour_session.py), fail (counted in $failed), ardour (one run of
# the Lua script), ended and run_status (why a run failed as a process), field and field_all (its
# "@" results), export_session (one export, tried again only after Ardour's own export fault)
# and within_limit.

helper() { python3 "$here/ardour_session.py" "$@"; }

work="$(mktemp -d)"
child=""
load_pids=()
descendants() {
  local p
  for p in $(pgrep -P "$1" 2>/dev/null); do descendants "$p"; echo "$p"; done
}
cleanup() {
  local p
  for p in "${load_pids[@]}"; do kill -KILL "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    for p in $(descendants "$child") "$child"; do kill -KILL "$p" 2>/dev/null; done
    wait "$child" 2>/dev/null
  fi
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp -a "$work"/. "$keep"/ && echo "kept in $keep"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A home of its own: Ardour's settings, caches and plug-in folders stay in it.
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY JACK_DEFAULT_SERVER
mkdir -p "$HOME/.lv2" "$HOME/.vst3" "$HOME/.config/ardour7/export" "$work/out" "$work/sessions" "$work/logs"

# An instrumented plug-in needs the sanitizer's runtime loaded first, before any library: it is
# preloaded, with the shim that keeps Ardour from deadlocking under it at start-up (see
# no_message_catalogue.c). Each run writes its report, if any, to asan/ (log_path adds the
# process id); reports stop the run at once (abort_on_error: it ends on SIGABRT) and Ardour's
# leaks are not reported.
asan_preload=()
if [ "$asan" = 1 ]; then
  asan_runtime="$(readelf -d "$vst3_bundle"/Contents/*/TorVexel.so 2>/dev/null | sed -n 's/.*NEEDED.*\[\(libasan\.so[^]]*\)\].*/\1/p')"
  [ -n "$asan_runtime" ] || { echo "FAIL: TORVEXEL_ARDOUR_ASAN=1, but the VST3 plug-in is not built with AddressSanitizer"; exit 1; }
  command -v gcc >/dev/null || { echo "FAIL: gcc is not installed (for the preload shim)"; exit 1; }
  gcc -shared -fPIC -o "$work/no_message_catalogue.so" "$here/no_message_catalogue.c" \
    || { echo "FAIL: could not build the preload shim"; exit 1; }
  mkdir -p "$work/asan"
  asan_preload=("LD_PRELOAD=$asan_runtime:$work/no_message_catalogue.so")
  echo "AddressSanitizer: $asan_runtime preloaded into Ardour"
fi
# asan_env NAME: the environment of a run whose reports are named NAME.
asan_env() {
  [ "$asan" = 1 ] || return 0
  local options="halt_on_error=1:abort_on_error=1:detect_leaks=0:print_summary=1:symbolize=1:log_path=$work/asan/$1"
  printf '%s\n' "${asan_preload[@]}" "ASAN_OPTIONS=$options" \
    "UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:print_summary=1:log_path=$work/asan/$1"
}
# asan_collect LOG: the reports of the run that wrote LOG, kept as LOG's .asan file and added to
# the end of LOG (where the reason for the run's end is looked up).
asan_collect() {
  local log="$1" name report
  [ "$asan" = 1 ] || return 0
  name="$(basename "$log" .log)"
  for report in "$work/asan/$name".*; do
    [ -f "$report" ] || continue
    cat "$report" >>"${log%.log}.asan"
    cat "$report" >>"$log"
    rm -f "$report"
  done
}
# Copies, so that a rebuild while the test runs does not change the plug-ins under Ardour.
cp -a "$lv2_bundle" "$HOME/.lv2/TorVexel.lv2"
cp -a "$vst3_bundle" "$HOME/.vst3/TorVexel.vst3"
export LV2_PATH="$HOME/.lv2"

export_preset="$(helper ardour-home "$HOME" "$work/out")" || { echo "FAIL: could not write Ardour's settings"; exit 1; }

failed=0
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

# ardour7-lua LOG ARGS...: runs the Lua script in the background (so that cleanup can stop it),
# bounded in time, under the wrapper when wrapped=1; returns its exit status. Under load each run
# is held to one core (the next run to the other one).
runs=0
runs_all=0
wrapped=0
ardour() {
  local log="$1"; shift
  local prefix=()
  if [ "$load" -gt 0 ]; then
    prefix=(taskset -c "$((runs % $(nproc)))")
    runs=$((runs + 1))
  fi
  local program=(ardour7-lua) limit=300
  runs_all=$((runs_all + 1))
  if [ "$asan" = 1 ]; then
    mapfile -t program < <(asan_env "$(basename "$log" .log)")
    program=(env "${program[@]}" ardour7-lua)
  fi
  if [ "$wrapped" = 1 ] && [ "${#wrapper[@]}" -gt 0 ]; then
    # The wrapper goes around Ardour's program itself, not the shell script that starts it.
    prefix+=("${wrapper[@]}")
    program=("$ardour_program")
    limit=3000
  fi
  # In a subshell whose own report of a crash goes to the log too, in a folder of its own where a
  # crash leaves its core (for the backtrace that tells whose fault it was).
  local cores="$work/cores/$(basename "$log" .log)"
  mkdir -p "$cores"
  (eval "$ardour_environment"
   cd "$cores" && ulimit -c unlimited 2>/dev/null
   timeout -k 10 "$limit" "${prefix[@]}" "${program[@]}" "$lua" "$@" >"$log" 2>&1 </dev/null
   exit $?) 2>>"$log" &
  child=$!
  wait "$child"
  local code=$?
  child=""
  asan_collect "$log"
  return "$code"
}
# host_own LOG: whether the crash of the run that wrote LOG is Ardour's own export fault: the
# backtrace of the thread that crashed (from its core) runs through Ardour's export code and
# through none of the plug-in's (its own functions, the framework's). Ardour 7.3 corrupts its heap
# in its export from Lua without any plug-in on the track too (see the README); a crash without a
# core to show that is not excused. With the sanitizer, its report (every stack in it: the
# access, where the memory was allocated and freed) stands for the backtrace.
host_own() {
  local log="$1" core bt saved="${1%.log}.backtrace"
  if [ -f "${1%.log}.asan" ]; then
    saved="${1%.log}.asan"
  elif [ ! -f "$saved" ]; then
    core="$(ls "$work/cores/$(basename "$log" .log)"/core* 2>/dev/null | head -n 1)"
    [ -n "$core" ] && command -v gdb >/dev/null || return 1
    gdb -q -batch -ex bt "$ardour_binary" "$core" 2>/dev/null | grep '^#' >"$saved"
    rm -f "$core"
  fi
  bt="$(cat "$saved")"
  ! grep -qiE 'torvexel|juce' <<<"$bt" \
    && grep -qE 'ARDOUR::(ExportHandler|ExportProfileManager|PortExportChannel|ExportGraphBuilder|ExportFormat|SimpleExport)' <<<"$bt"
}

# ended CODE LOG: why a run that exited with CODE failed as a process ("" when it did not): a
# signal (a crash, an abort: with the first line of the log that tells why) unless its backtrace
# shows Ardour's own export fault (then counted and reported), no end within the time, or errors
# the wrapper found.
ended() {
  local code="$1" log="$2"
  if [ "$code" -gt 128 ] && host_own "$log"; then
    if ! grep -qx "$(basename "$log" .log) signal $((code - 128))" "$work/host-faults" 2>/dev/null; then
      echo "$(basename "$log" .log) signal $((code - 128))" >>"$work/host-faults"
      echo "note: Ardour's own export crashed (signal $((code - 128))) in $(basename "$log" .log)" >&2
    fi
  elif [ "$code" -gt 128 ] || [ -f "${log%.log}.asan" ]; then
    local why="Ardour ended on signal $((code - 128))"
    [ "$code" -gt 128 ] || why="AddressSanitizer reported errors (exit $code)"
    echo "$why$(grep -m1 -E 'free\(\)|corrupted|double free|malloc|Assertion|terminate called|ERROR: AddressSanitizer|runtime error|Segmentation' "$log" | sed 's/^/: /')"
    # The backtrace that did not excuse it, for the report.
    if [ -s "${log%.log}.asan" ]; then
      echo "AddressSanitizer's report in $(basename "$log" .log):" >&2
      head -n 60 "${log%.log}.asan" | sed 's/^/    /' >&2
    elif [ -s "${log%.log}.backtrace" ]; then
      echo "backtrace of $(basename "$log" .log):" >&2
      head -n 30 "${log%.log}.backtrace" | sed 's/^/    /' >&2
    fi
  elif [ "$code" = 124 ]; then
    echo "Ardour did not finish in time"
  elif [ "$code" -ge 100 ] && [ "$code" -le 127 ] && [ "${#wrapper[@]}" -gt 0 ]; then
    # Only the wrapped runs can end so (Ardour's own statuses are 0 and 1); the check comes
    # after the run, when wrapped is already back to 0.
    echo "${wrapper[0]##*/} found errors (exit $code)"
  fi
}
field() { sed -n "s/^@$1 //p" "$2" | tail -n 1; }  # field NAME LOG: the last "@NAME ..." line's value
field_all() { sed -n "s/^@$1 //p" "$2"; }           # every "@NAME ..." line's value

# Debian's ardour7-lua is a shell script that sets Ardour's environment and runs its program: a
# wrapper is put around the program, in that environment.
ardour_environment=""
ardour_program="$(command -v ardour7-lua)"
ardour_binary="$ardour_program"   # what a core belongs to
if head -c 2 "$ardour_program" | grep -q '^#!'; then
  ardour_binary="$(sed -n 's/^exec \([^ ]*\) "\$@"$/\1/p' "$ardour_program" | tail -n 1)"
fi
if [ "${#wrapper[@]}" -gt 0 ] && [ "$ardour_binary" != "$ardour_program" ]; then
  ardour_environment="$(grep '^export ' "$ardour_program")"
  ardour_program="$ardour_binary"
  [ -x "$ardour_program" ] || { echo "FAIL: cannot find the program that ardour7-lua starts"; exit 1; }
fi

# Ardour finds VST3 plug-ins through its scanner's cache only.
mapfile -t scan_env < <(asan_env vst3-scan)
env "${scan_env[@]}" LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/TorVexel.vst3" \
  >"$work/logs/vst3-scan.log" 2>&1
asan_collect "$work/logs/vst3-scan.log"
[ -f "$work/logs/vst3-scan.asan" ] && { fail "AddressSanitizer reported errors in the VST3 scan"; cat "$work/logs/vst3-scan.log"; exit 1; }
grep -rqs "module=\"$HOME/.vst3/TorVexel.vst3" "$HOME/.cache/ardour7/vst/" \
  || { fail "Ardour's VST3 scanner did not index the plug-in"; cat "$work/logs/vst3-scan.log"; exit 1; }

# run_status LOG CODE WHAT: a run that ended on a signal, did not finish or that the wrapper
# found errors in is a problem (printed with the end of its log), wherever it happened.
run_status() {
  local log="$1" code="$2" what="$3" why
  why="$(ended "$code" "$log")"
  [ -z "$why" ] && return 0
  problems="$problems; $what: $why"
  echo "--- end of $log"; tail -n 25 "$log"
  return 1
}

# export_session SESSION FILE: one export of the session in folder SESSION into out/FILE.wav, in a
# fresh Ardour; fails when the export did not finish. Ardour not ending normally after a finished
# export is a problem too, but the file is still compared.
export_session() {
  local session="$1" file="$2" log code attempt faults
  # Ardour stops about one export in six on a busy machine on its own (see the README): up to
  # five tries keep a long run from failing on it, none of them excuses any other crash.
  for attempt in 1 2 3 4 5; do
    log="$work/logs/$file.log"
    [ "$attempt" -gt 1 ] && log="$work/logs/$file-try$attempt.log"
    faults="$(cat "$work/host-faults" 2>/dev/null | wc -l)"
    wrapped=1
    ardour "$log" render "$session" tv "$export_preset" "$work/out" "$frames" "$file"
    code=$?
    wrapped=0
    last_log="$log"
    grep -q "^@exported $file\$" "$log" && break
    # Tried again only when Ardour's own export fault stopped it.
    [ "$code" -gt 128 ] && [ -z "$(ended "$code" "$log")" ] || break
    [ "$(cat "$work/host-faults" 2>/dev/null | wc -l)" -gt "$faults" ] || break
    notes="$notes, export $file tried again after Ardour's own crash"
  done
  if ! grep -q "^@exported $file\$" "$log" || [ "$(helper info "$work/out/$file.wav" 2>/dev/null)" != "2 $frames" ]; then
    problems="$problems; the export $file did not finish (exit $code) $(grep -m1 '^@error' "$log")"
    run_status "$log" "$code" "export $file" || true
    return 1
  fi
  run_status "$log" "$code" "after export $file" || true
}

within_limit() { python3 -c "import sys; sys.exit(0 if float('$1') <= $limit_db else 1)"; }
