#!/usr/bin/env bash
# The LV2 and VST3 plug-ins in Ardour 7, as a user meets them there: a DI take on a mono track
# with the plug-in on it, the session saved and opened again, then exported offline to a float
# WAV (no dither, no normalising) and the track bounced with processing. Both must null against
# torvexel-render with the same settings (built-in cabinet, autogain off, the noise gate set to
# -60 dB through the host like any automatable parameter) to -100 dBFS or
# better, for each oversampling factor, sample for sample (Ardour compensates the latency the
# plug-in reports, torvexel-render takes the same latency out). Also:
# the plug-in's I/O (one input, a stereo output), its latency being the real delay (each
# factor's export lines up with the 1x one), and the same export made again in a fresh Ardour
# being bit-identical. One more session per format (at 2x) has a patch cable with its own
# equaliser written into the plug-in's saved state, as a player who drew and shaped it would
# have saved it: reopened, its export and bounce must null against torvexel-render --cable.
# Ardour ending on a signal (a crash or an abort) is a failure wherever it
# happens, also after a finished export.
# Runs headless: Ardour's Lua session tool on its dummy audio backend, no display, no JACK, with
# its own home folder.
# Usage: ardour_render_test.sh BUILD_DIR [KEEP_DIR]   (KEEP_DIR: keep sessions, renders and logs)
# Environment (the long form in scripts/long-tests.sh sets them):
#   TORVEXEL_ARDOUR_EXPORTS=N   exports of each session, all identical to the first (default 2)
#   TORVEXEL_ARDOUR_LOAD=N      N busy loops (niced) run beside Ardour for the whole test, and
#                               every Ardour run is held to one core, which its threads then share
#                               with them (default 0: no load, Ardour on any core)
#   TORVEXEL_ARDOUR_KINDS       the formats to test (default "LV2 VST3"); "none" is the same
#                               session with no plug-in on the track, exported as often, to
#                               tell Ardour's own faults from the plug-in's
#   TORVEXEL_ARDOUR_FACTORS     the oversampling factors to test (default "1 2 4 8")
#   TORVEXEL_ARDOUR_CABLE       the equalised cable of the extra session, SRC:DST:LOW:MID:HIGH:MIX:PHASE
#                               (default 0:5:-6:4:3:70:1), or "none" for no such session
#   TORVEXEL_ARDOUR_WRAPPER     a command that Ardour's export and bounce runs are started under,
#                               e.g. a memory checker; a wrapper that reports errors must exit
#                               with a status from 100 to 127 when it found any
#   TORVEXEL_ARDOUR_ASAN=1      for plug-ins built with AddressSanitizer (TORVEXEL_SANITIZE=
#                               address,undefined): its runtime is preloaded into every Ardour
#                               run and the VST3 scanner (Ardour itself stays uninstrumented,
#                               its allocator is the runtime's), the first report ends the run
#                               and is kept beside its log; a report is a failure unless it lies
#                               in Ardour's export code alone, like a crash
set -uo pipefail

build="$(cd "${1:?usage: $0 BUILD_DIR [KEEP_DIR]}" && pwd)"
keep="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
artefacts="$build/TorVexel_artefacts/Release"
[ -d "$artefacts" ] || artefacts="$(dirname "$(ls -d "$build"/TorVexel_artefacts/*/LV2 2>/dev/null | head -n 1)")"
lv2_bundle="$artefacts/LV2/TorVexel.lv2"
vst3_bundle="$artefacts/VST3/TorVexel.vst3"
render="$build/tools/torvexel-render"
lua="$here/ardour_render.lua"
uri="urn:quarnaudio:torvexel"
limit_db=-100
all_factors=(1 2 4 8)   # the oversampling choices 0-3
read -r -a kinds <<<"${TORVEXEL_ARDOUR_KINDS:-LV2 VST3}"
read -r -a factors <<<"${TORVEXEL_ARDOUR_FACTORS:-1 2 4 8}"
cable="${TORVEXEL_ARDOUR_CABLE:-0:5:-6:4:3:70:1}"
cable_factor=2
exports="${TORVEXEL_ARDOUR_EXPORTS:-2}"
load="${TORVEXEL_ARDOUR_LOAD:-0}"
read -r -a wrapper <<<"${TORVEXEL_ARDOUR_WRAPPER:-}"
asan="${TORVEXEL_ARDOUR_ASAN:-0}"
export_preset="5d1f0b3e-2c4a-4f7e-9a61-0e8b7c2d4f12"

helper() { python3 "$here/ardour_session.py" "$@"; }

case "$exports" in ''|*[!0-9]*|0) echo "FAIL: TORVEXEL_ARDOUR_EXPORTS must be 1 or more"; exit 1;; esac
case "$load" in ''|*[!0-9]*) echo "FAIL: TORVEXEL_ARDOUR_LOAD must be a count"; exit 1;; esac
for factor in "${factors[@]}"; do
  case " ${all_factors[*]} " in *" $factor "*) ;; *) echo "FAIL: no oversampling factor $factor"; exit 1;; esac
done
for kind in "${kinds[@]}"; do
  case "$kind" in LV2|VST3|none) ;; *) echo "FAIL: no plug-in format $kind"; exit 1;; esac
done
cases=("${factors[@]}")
if [ "$cable" != none ]; then
  [[ "$cable" =~ ^[0-9]+:[0-9]+(:-?[0-9]+){3}:[0-9]+:[01]$ ]] || { echo "FAIL: TORVEXEL_ARDOUR_CABLE='$cable' is not SRC:DST:LOW:MID:HIGH:MIX:PHASE"; exit 1; }
  cases+=(cable)
fi

case "$asan" in 0|1) ;; *) echo "FAIL: TORVEXEL_ARDOUR_ASAN must be 0 or 1"; exit 1;; esac
[ "$asan" = 1 ] && [ "${#wrapper[@]}" -gt 0 ] && { echo "FAIL: TORVEXEL_ARDOUR_ASAN and TORVEXEL_ARDOUR_WRAPPER do not go together"; exit 1; }

for tool in ardour7-lua lv2info python3 taskset; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
for path in "$lv2_bundle" "$vst3_bundle" "$render"; do
  [ -e "$path" ] || { echo "FAIL: $path is missing"; exit 1; }
done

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

# Ardour lists its dummy backend only when told to.
cat > "$HOME/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
XML

# The export: 32-bit float WAV at the session rate, no dither, no normalising, no silence added
# or trimmed; the file is named by the export's name alone.
cat > "$HOME/.config/ardour7/export/render-test.format" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Render test float" id="5d1f0b3e-2c4a-4f7e-9a61-0e8b7c2d4f11" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
XML
cat > "$HOME/.config/ardour7/export/render-test.preset" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$export_preset" name="Render test float">
  <ExportFormat id="5d1f0b3e-2c4a-4f7e-9a61-0e8b7c2d4f11"/>
  <ExportFilename>
    <Folder relative="0" path="$work/out"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML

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

# The LV2 description: Ardour gives a track every audio port an LV2 plug-in has.
lv2info "$uri" >"$work/lv2info.txt" 2>&1 || { fail "lv2info does not know $uri"; exit 1; }
read -r lv2_in lv2_out lv2_groups <<<"$(helper lv2-ports "$work/lv2info.txt")"
line="LV2 description: $lv2_in audio input(s), $lv2_out audio output(s) in $lv2_groups group(s)"
if [ "$lv2_in" = 1 ] && [ "$lv2_out" = 2 ]; then echo "$line: ok"; else fail "$line, expected 1 input and 2 outputs"; fi

# The DI take and torvexel-render's renders of it, one per oversampling factor.
frames="$(helper di "$work/di.wav")" || { fail "could not write the DI file"; exit 1; }
choice() { local i; for i in "${!all_factors[@]}"; do [ "${all_factors[$i]}" = "$1" ] && echo "$i"; done; }
for factor in "${factors[@]}"; do
  "$render" --quiet --set "oversampling=$(choice "$factor")" --set autogain=0 --set gate_threshold=-60 \
    "$work/di.wav" "$work/out/reference-${factor}x.wav" \
    || { fail "torvexel-render failed at ${factor}x"; exit 1; }
done
if [ "$cable" != none ]; then
  "$render" --quiet --set "oversampling=$(choice "$cable_factor")" --set autogain=0 --set gate_threshold=-60 \
    --cable "$cable" "$work/di.wav" "$work/out/reference-cable.wav" \
    || { fail "torvexel-render failed with --cable $cable"; exit 1; }
fi

# The load: busy loops on every core for as long as Ardour runs (stopped by cleanup). A user's
# machine bounces while other programs run; the host's threads and the plug-in's then start and
# finish their work in other orders than on an idle machine.
for ((n = 0; n < load; n++)); do
  nice -n 10 bash -c 'while :; do :; done' &
  load_pids+=($!)
done
[ "$load" -gt 0 ] && echo "load: $load busy loop(s), each Ardour run on one core"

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

# export_session KIND FACTOR FILE: one export of the case's session into out/FILE.wav, in a fresh
# Ardour; fails when the export did not finish. Ardour not ending normally after a finished export
# is a problem too, but the file is still compared.
export_session() {
  local kind="$1" factor="$2" file="$3" log code attempt faults
  # Ardour stops about one export in six on a busy machine on its own (see the README): up to
  # five tries keep a long run from failing on it, none of them excuses any other crash.
  for attempt in 1 2 3 4 5; do
    log="$work/logs/$file.log"
    [ "$attempt" -gt 1 ] && log="$work/logs/$file-try$attempt.log"
    faults="$(cat "$work/host-faults" 2>/dev/null | wc -l)"
    wrapped=1
    ardour "$log" render "$work/sessions/$kind-$factor" tv "$export_preset" "$work/out" "$frames" "$file" \
      $([ "$kind" = none ] && echo none)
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

# export_bare FACTOR: the session without a plug-in, exported as often as the plug-in's: what
# Ardour does on its own. Its crashes are counted and their backtraces kept, none of it fails.
export_bare() {
  local session="$work/sessions/none-$1" log="$work/logs/create-none-$1.log" n done_=0 crashed=0
  ardour "$log" create "$session" tv none none
  if ! grep -q '^@done' "$log" || ! helper add-region "$session/tv.ardour" "$work/di.wav" DI "$frames"; then
    fail "no plug-in: could not make the session $(grep -m1 '^@error' "$log")"; return
  fi
  for ((n = 1; n <= exports; n++)); do
    log="$work/logs/none-$1-$n.log"
    wrapped=1
    ardour "$log" render "$session" tv "$export_preset" "$work/out" "$frames" "none-$1-$n" none
    local code=$?
    wrapped=0
    grep -q "^@exported none-$1-$n\$" "$log" && done_=$((done_ + 1))
    if [ "$code" -gt 128 ]; then
      crashed=$((crashed + 1))
      host_own "$log" >/dev/null 2>&1 || true   # keeps the backtrace beside the log
      echo "  no plug-in, export $n: Ardour ended on signal $((code - 128))$(grep -m1 -E 'free\(\)|corrupted|double free|malloc|ERROR: AddressSanitizer' "$log" | sed 's/^/: /')"
    fi
    rm -f "$work/out/none-$1-$n.wav"
  done
  echo "no plug-in: $exports export(s), $done_ finished, Ardour crashed in $crashed"
}

for kind in "${kinds[@]}"; do
  if [ "$kind" = none ]; then export_bare "${factors[0]}"; continue; fi
  plugin="$uri"; [ "$kind" = VST3 ] && plugin="TorVexel"
  for factor in "${cases[@]}"; do
    # The cable case: its own session at cable_factor, compared with its own reference.
    if [ "$factor" = cable ]; then
      i="$(choice "$cable_factor")"
      reference="$work/out/reference-cable.wav"
      line="$kind ${cable_factor}x with the cable $cable in its saved state:"
    else
      i="$(choice "$factor")"
      reference="$work/out/reference-${factor}x.wav"
      line="$kind ${factor}x:"
    fi
    session="$work/sessions/$kind-$factor"
    notes=""
    problems=""
    # The host's value of the choice: LV2 takes the plain index, VST3 the normalised value.
    # The noise gate at -60 dB closes on the take's tails: LV2 takes decibels, VST3 the
    # normalised value of "Noise Gate" (-90 to -20 dB).
    if [ "$kind" = LV2 ]; then
      value="$i"; gate="gate_threshold=-60"
    else
      value="$(python3 -c "print($i / 3)")"; gate="NoiseGate=$(python3 -c "print(30 / 70)")"
    fi

    log="$work/logs/create-$kind-$factor.log"
    ardour "$log" create "$session" tv "$kind" "$plugin" "oversampling=$value" autogain=0 "$gate"
    code=$?
    if ! grep -q '^@done' "$log" || ! helper add-region "$session/tv.ardour" "$work/di.wav" DI "$frames"; then
      run_status "$log" "$code" "making the session" || true
      fail "$line could not make the session $(grep -m1 '^@error' "$log")$problems"; tail -n 15 "$log"; continue
    fi
    run_status "$log" "$code" "after making the session"
    if [ "$factor" = cable ]; then
      # Drawn into the saved state; the reference without it shows that the cable is heard.
      helper add-cable "$session" "$cable" >/dev/null || { fail "$line could not write the cable into the saved state"; continue; }
      [ -f "$work/out/reference-${cable_factor}x.wav" ] || "$render" --quiet --set "oversampling=$i" --set autogain=0 \
        --set gate_threshold=-60 "$work/di.wav" "$work/out/reference-${cable_factor}x.wav"
      read -r cable_db _ <<<"$(helper compare "$reference" "$work/out/reference-${cable_factor}x.wav" 0)"
      notes="$notes, the cable changes the render by $cable_db dBFS"
      python3 -c "import sys; sys.exit(0 if float('$cable_db') > -40 else 1)" \
        || problems="$problems; the cable does not change the render enough to tell"
    fi
    [ "$kind" = LV2 ] && notes="$notes, saved state $(helper lv2-state "$session" oversampling autogain gate_threshold)"

    # The export: Ardour has compensated the reported latency, as torvexel-render does.
    if export_session "$kind" "$factor" "$kind-$factor"; then
      [ "$kind" = VST3 ] && notes="$notes, reopened with $(sed -n 's/^@param \(Oversampling\|Autogain\|Noise Gate\)=/\1=/p' "$last_log" | tr '\n' ' ' | sed 's/ $//')"
      read -r io_in io_out <<<"$(field io "$last_log")"
      latency="$(field latency "$last_log")"
      read -r diff_db compared peak_db <<<"$(helper compare "$work/out/$kind-$factor.wav" "$reference" 0)"
      line="$line latency $latency, I/O $io_in in $io_out out, export difference $diff_db dBFS over $compared frames (peak $peak_db dBFS)"
      io_ok=no; [ "$io_in" = 1 ] && [ "$io_out" = 2 ] && io_ok=yes
      [ "$io_ok" = yes ] || problems="$problems; the plug-in's I/O is not 1 in, 2 out"
      # At 1x: the band-limited chain's sample and the treble filter's four.
      [ "$factor" = 1 ] && [ "$latency" != 5 ] && problems="$problems; latency at 1x is not 5"
      within_limit "$diff_db" || problems="$problems; the export differs by more than $limit_db dBFS"

      # The reported latency is the real delay rounded to a sample: after Ardour's compensation
      # each factor's export lines up with the 1x one to within half a sample (and a little for
      # the estimate). A mix of other outputs would hide that.
      if [ "$factor" != 1 ] && [ "$factor" != cable ] && [ "$io_ok" = yes ] && [ -f "$work/out/$kind-1.wav" ]; then
        offset="$(helper lag "$work/out/$kind-1.wav" "$work/out/$kind-$factor.wav" 16)"
        line="$line, offset against 1x $offset samples"
        python3 -c "import sys; sys.exit(0 if abs(float('$offset')) < 0.6 else 1)" \
          || problems="$problems; the reported latency is not the delay"
      fi

      # The same export again, each in a fresh Ardour, gives the same samples every time.
      if [ "$exports" -gt 1 ] && [ "$factor" != cable ]; then
        identical=0
        for ((n = 2; n <= exports; n++)); do
          again="$kind-$factor-again-$n"
          export_session "$kind" "$factor" "$again" || continue
          repeat="$(helper same "$work/out/$kind-$factor.wav" "$work/out/$again.wav")"
          if [ "$repeat" = identical ]; then
            identical=$((identical + 1))
            rm -f "$work/out/$again.wav"   # the differing ones stay for a look
          else
            problems="$problems; export $n: $repeat (latency $(field latency "$last_log"))"
          fi
        done
        line="$line, exported again $((exports - 1)) time(s): $identical identical"
        [ "$identical" = $((exports - 1)) ] || problems="$problems; a repeated export differs or failed"
      fi
    fi

    # The editor's bounce with processing: the track's signal ahead of its panner, a file per
    # channel, also lined up by Ardour.
    log="$work/logs/bounce-$kind-$factor.log"
    wrapped=1
    ardour "$log" bounce "$session" tv "$frames" bounce
    code=$?
    wrapped=0
    mapfile -t channels < <(field_all bounced "$log")
    if grep -q '^@error' "$log" || [ "${#channels[@]}" -eq 0 ]; then
      problems="$problems; the bounce failed $(grep -m1 '^@error' "$log")"
    elif [ "${#channels[@]}" -ne 2 ]; then
      line="$line, bounce of ${#channels[@]} channels"
      problems="$problems; the bounce is not stereo"
    else
      helper join "$work/out/$kind-$factor-bounce.wav" "${channels[@]}"
      read -r diff_db _ <<<"$(helper compare "$work/out/$kind-$factor-bounce.wav" "$reference" 0)"
      line="$line, bounce difference $diff_db dBFS"
      within_limit "$diff_db" || problems="$problems; the bounce differs by more than $limit_db dBFS"
    fi
    run_status "$log" "$code" "bounce"

    if [ -z "$problems" ]; then echo "$line$notes: ok"; else fail "$line$notes$problems"; fi
  done
done

if [ "$asan" = 1 ]; then
  reports=("$work"/logs/*.asan)
  [ -f "${reports[0]}" ] || reports=()
  echo "AddressSanitizer: $runs_all Ardour run(s), ${#reports[@]} report(s)$([ "${#reports[@]}" -gt 0 ] && printf ' (%s)' "$(basename -a "${reports[@]}" | tr '\n' ' ' | sed 's/ $//')")"
fi
[ -s "$work/host-faults" ] && echo "Ardour's own export crashed $(wc -l <"$work/host-faults") time(s), each backtrace in its code alone (see the README): $(cut -d' ' -f1 "$work/host-faults" | tr '\n' ' ')"
if [ "$failed" -ne 0 ]; then echo "$failed check(s) failed"; exit 1; fi
echo "all checks passed"
