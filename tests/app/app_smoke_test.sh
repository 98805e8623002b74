#!/usr/bin/env bash
# End to end: the standalone application starts on a virtual display with a JACK server (dummy
# backend), a click from jack_metro goes into its input, and what comes out of it is recorded
# and must not be silent. Then SIGTERM must end it with exit status 0 and its settings saved.
set -euo pipefail
app="$(realpath "$1")"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/app_env.sh"
app_env_isolate "$0" "$@"
app_env_start smoke-test
fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && tail -n 30 "$work/app.log"; exit 1; }

"$app" >"$work/app.log" 2>&1 &
app_pid=$!

in_port=""; out_port=""
ports_registered() {
  local ports
  ports="$(jack_lsp 2>/dev/null || true)"
  in_port="$(grep -m1 '^TorVexel:.*in' <<<"$ports" || true)"
  out_port="$(grep -m1 '^TorVexel:.*out' <<<"$ports" || true)"
  [ -n "$in_port" ] && [ -n "$out_port" ] && return 0
  kill -0 "$app_pid" 2>/dev/null || fail "the application exited early"
  return 1
}
# The deadline is on the clock and generous: only an application that never opens its device
# (or hangs) should meet it, not a slow start on a loaded machine.
if ! wait_until 90 ports_registered; then
  app_env_stacks "$app_pid"
  fail "the application registered no JACK ports within 90 s"
fi
echo "ports: $in_port -> $out_port"

jack_metro -b 600 -f 440 -D 20 -n metro >/dev/null 2>&1 &
app_env_track $!
wait_until 60 bash -c "jack_lsp 2>/dev/null | grep -q '^metro:'" || fail "jack_metro did not start"
metro_port="$(jack_lsp | grep -m1 '^metro:')"
jack_connect "$metro_port" "$in_port"

jack_rec -f "$work/out.wav" -d 2 -b 16 "$out_port" >/dev/null 2>&1 || fail "jack_rec failed"

python3 - "$work/out.wav" <<'PY' || fail "the application's output is silent"
import struct, sys, wave
with wave.open(sys.argv[1]) as w:
    frames = w.readframes(w.getnframes())
samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
peak = max(abs(s) for s in samples) / 32768.0 if samples else 0.0
print("recorded %d samples, peak %.4f" % (len(samples), peak))
sys.exit(0 if peak > 0.001 else 1)
PY

app_quit "$app_pid" || fail "the application did not quit cleanly"
settings="$config/TorVexel.settings"
[ -f "$settings" ] || fail "no settings file after SIGTERM"
grep -q 'filterState' "$settings" || fail "the plugin state was not saved"
grep -q 'name="shouldMuteInput" val="0"' "$settings" || fail "the input starts muted"
echo "PASS: application processed audio and quit cleanly on SIGTERM"
