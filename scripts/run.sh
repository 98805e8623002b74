#!/usr/bin/env bash
# Sets up the machine, builds the application and starts it.
# Without a display it runs on a virtual one (Xvfb); without a sound card and no JACK server
# running, it starts a JACK server with the dummy backend so the amplifier still processes audio.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" --target TorVexel_Standalone
app="$build/TorVexel_artefacts/Release/Standalone/TorVexel"

jack_pid=""
xvfb_pid=""
app_pid=""
cleanup() {
  # The application saves its settings when it quits on SIGTERM; give it the time to.
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null && ! jack_lsp >/dev/null 2>&1; then
  echo "run: no sound card found; starting a JACK server with the dummy backend"
  # Own sessions: a Ctrl-C meant for the application must not stop them before it has quit.
  setsid jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
  jack_pid=$!
  jack_wait -w -t 10 >/dev/null 2>&1 || true
fi

if [ -z "${DISPLAY:-}" ]; then
  display=99
  while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  echo "run: no display; starting on a virtual display (Xvfb :$display)"
  setsid Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
fi

"$app" "$@" &
app_pid=$!
# The application quits cleanly on SIGTERM or SIGINT; this script passes them on (see cleanup).
wait "$app_pid"
status=$?
app_pid=""
exit "$status"
