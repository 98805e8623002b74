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
cleanup() { [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null || true; }
trap cleanup EXIT

if ! grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null && ! jack_lsp >/dev/null 2>&1; then
  echo "run: no sound card found; starting a JACK server with the dummy backend"
  jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
  jack_pid=$!
  jack_wait -w -t 10 >/dev/null
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display; starting on a virtual display (Xvfb)"
  exec_cmd=(xvfb-run -a -s "-screen 0 1600x1000x24" "$app")
else
  exec_cmd=("$app")
fi
"${exec_cmd[@]}" "$@"
