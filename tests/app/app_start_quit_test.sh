#!/usr/bin/env bash
# The application started and quit over and over on a virtual display with a JACK server (dummy
# backend), SIGTERM coming at a random moment of one of five kinds:
#   starting   0-1.5 s after the application handles SIGTERM (audio device and web view starting)
#   loading    0-0.3 s after its window appears, mostly before the page is revealed
#   revealed   0-1.5 s after the page is revealed
#   playing    0-1 s after a click track reaches its input, while audio plays
#   killed     the web view's process killed first (before or after the reveal), then 0-0.8 s
# Each cycle starts at a window size a last session may have left (483, 581 or 678 x 578) and
# must end with exit status 0, the settings file in place, parseable and holding the
# sound (the same from cycle to cycle), and no process of that run left. A crash prints its
# signal and, when a core file was written (see app_env.sh), gdb's backtraces.
#   app_start_quit_test.sh APP [CYCLES]          (default 10)
# The random times come from a seed that is printed; TORVEXEL_START_QUIT_SEED=N replays a run.
# APP may be an instrumented build (run with ASAN_OPTIONS=detect_leaks=0: GTK keeps its caches).
set -euo pipefail
app="$(realpath "$1")"
cycles="${2:-10}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

source "$here/app_env.sh"
app_env_isolate "$0" "$@"
app_env_start start-quit
settings="$config/TorVexel.settings"
timing="$config/QuarnAudio/TorVexel_timing.log"

seed="${TORVEXEL_START_QUIT_SEED:-$(( $(od -An -N2 -tu2 /dev/urandom) ))}"
echo "start/quit: $cycles cycles, seed $seed (TORVEXEL_START_QUIT_SEED=$seed repeats them)"
RANDOM=$seed

cycle=0
fail() {
  echo "FAIL (cycle $cycle, seed $seed): $*"
  [ -n "$app_pid" ] && app_env_stacks "$app_pid"
  [ -f "$cdir/app.log" ] && { echo "--- application log (last 30 lines)"; tail -n 30 "$cdir/app.log"; }
  exit 1
}

handles_sigterm() {  # the application has replaced its program image and installed its handler
  [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$app" ] || return 1
  local caught
  caught="$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null)"
  [ -n "$caught" ] && (( (0x$caught >> 14) & 1 ))
}
reveal_count() { grep -c 'TOTAL LOAD (JS ready)' "$timing" 2>/dev/null || true; }
revealed() { local n; n="$(reveal_count)"; [ "${n:-0}" -gt "$reveals" ]; }
random_ms() { echo $(( RANDOM % ($1 + 1) )); }
pause_ms() { sleep "$(printf '%d.%03d' $(( $1 / 1000 )) $(( $1 % 1000 )))"; }

check_settings() {  # check_settings -> prints the sound's state XML
  python3 - "$settings" "$here/decode_state.py" <<'PY'
import importlib.util, sys, xml.etree.ElementTree as ET
path, decoder = sys.argv[1], sys.argv[2]
root = ET.parse(path).getroot()                       # the whole file is well-formed XML
values = {v.get("name"): v.get("val") for v in root.iter("VALUE")}
for key in ("filterState", "shouldMuteInput"):
    if key not in values:
        sys.exit("settings lack " + key)
spec = importlib.util.spec_from_file_location("decode_state", decoder)
module = importlib.util.module_from_spec(spec); spec.loader.exec_module(module)
block = module.decode(values["filterState"])
length = int.from_bytes(block[4:8], "little")
state = ET.fromstring(block[8:8 + length].decode("utf-8"))   # the sound itself is well-formed XML
ids = [p.get("id") for p in state.iter("PARAM")]
if "preamp_gain" not in ids or len(ids) < 19:
    sys.exit("the saved sound holds %d parameters" % len(ids))
print(ET.tostring(state, encoding="unicode"))
PY
}

modes=(starting loading revealed playing killed)
declare -A count=()
loading_unrevealed=0
first_state=""
start_all=$(date +%s)

for cycle in $(seq 1 "$cycles"); do
  mode="${modes[$(( (cycle - 1) % ${#modes[@]} ))]}"
  mark="$$-$cycle"
  cdir="$work/cycle-$cycle"
  mkdir -p "$cdir"
  reveals="$(reveal_count)"; reveals="${reveals:-0}"
  # The size the last session ended at, as a player leaves it: one panel open, both or none (the
  # page then resizes the window while it starts).
  sizes=(483x578 581x578 678x578)
  mkdir -p "$config/QuarnAudio"
  echo "${sizes[$(( RANDOM % 3 ))]}" >"$config/QuarnAudio/TorVexel_windowsize.txt"
  metro_pid=""

  TORVEXEL_TEST_RUN="$mark" "$app" >"$cdir/app.log" 2>&1 &
  app_pid=$!
  wait_for 90 handles_sigterm "$app_pid" || fail "the application did not come up (no SIGTERM handler)"

  case "$mode" in
    starting)
      delay=$(random_ms 1500) ;;
    loading)
      timeout 90 xdotool search --sync --onlyvisible --name '^TorVexel$' >/dev/null \
        || fail "no application window appeared"
      delay=$(random_ms 300) ;;
    revealed)
      wait_for 90 revealed || fail "the page was not revealed"
      delay=$(random_ms 1500) ;;
    playing)
      wait_for 90 revealed || fail "the page was not revealed"
      wait_for 10 bash -c 'jack_lsp | grep -q "^TorVexel:.*in"' || fail "the application has no JACK input"
      jack_metro -b 240 -f 330 -A 0.5 -D 40 -n "metro$cycle" >/dev/null 2>&1 &
      metro_pid=$!
      wait_for 10 bash -c "jack_lsp | grep -q '^metro$cycle:'" || fail "jack_metro did not start"
      jack_connect "$(jack_lsp | grep -m1 "^metro$cycle:")" "$(jack_lsp | grep -m1 '^TorVexel:.*in')" \
        || fail "could not connect the click track"
      delay=$(random_ms 1000) ;;
    killed)
      # The web view's process: the application's child (with at most the framework's short
      # gsettings query beside it; xdotool and JACK run elsewhere).
      [ $(( RANDOM % 2 )) -eq 0 ] && { wait_for 90 revealed || fail "the page was not revealed"; }
      wait_for 10 bash -c "pgrep -P $app_pid >/dev/null" || fail "no web view process"
      for child in $(pgrep -P "$app_pid"); do kill -KILL "$child" 2>/dev/null || true; done
      delay=$(random_ms 800) ;;
  esac

  pause_ms "$delay"
  shown=no; revealed && shown=yes
  [ "$mode" = loading ] && [ "$shown" = no ] && loading_unrevealed=$(( loading_unrevealed + 1 ))
  kill -TERM "$app_pid"
  quit_start=$(date +%s%N)
  wait_until 60 all_ended "$app_pid" || fail "SIGTERM did not end the application ($mode)"
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
  quit_ms=$(( ($(date +%s%N) - quit_start) / 1000000 ))
  [ -n "$metro_pid" ] && { kill "$metro_pid" 2>/dev/null || true; wait "$metro_pid" 2>/dev/null || true; }
  count[$mode]=$(( ${count[$mode]:-0} + 1 ))
  echo "cycle $cycle: $mode, SIGTERM after $delay ms (page revealed: $shown), exit $status after $quit_ms ms"

  if [ "$status" -ne 0 ]; then
    [ "$status" -gt 128 ] && echo "the application ended by signal $(kill -l $(( status - 128 )) 2>/dev/null || echo $(( status - 128 )))"
    app_env_backtraces
    fail "exit status $status after SIGTERM ($mode)"
  fi

  # Nothing of this run may be left (WebKit's processes notice the end of theirs and go).
  app_env_no_leftovers "$mark" || fail "processes outlived the application ($mode)"
  # Nor may any of them have crashed on the way (the web view's process included).
  if compgen -G "$work/core*" >/dev/null; then app_env_backtraces; fail "a process of the run crashed ($mode)"; fi

  [ -f "$settings" ] || fail "no settings file after quitting"
  state="$(check_settings)" || fail "the settings file is damaged"
  if [ -z "$first_state" ]; then
    first_state="$state"
  elif [ "$state" != "$first_state" ]; then
    fail "the saved sound changed although nothing changed it"
  fi
  rm -rf "$cdir"
done

summary=""
for m in "${modes[@]}"; do summary+="${summary:+, }$m ${count[$m]:-0}"; done
echo "start/quit: $cycles of $cycles cycles quit cleanly in $(( $(date +%s) - start_all )) s ($summary;" \
     "$loading_unrevealed of the loading ones before the reveal)"
echo "PASS"
