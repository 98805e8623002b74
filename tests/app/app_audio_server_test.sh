#!/usr/bin/env bash
# The application through what a JACK server does on a desktop, on a virtual display with the
# server on its dummy backend and a steady 300 Hz tone from a JACK client (tests/app/jack_test_clients.py,
# which asks for its server again when it goes) playing through the application:
#   - the server stopped by its PID: the page shows "NO AUDIO" and the meters fall to rest, and the
#     application lives on;
#   - the server started again: the application's ports are back within a few seconds, connected
#     as they were (the tone into in_1, a MIDI footswitch client into midi_in, the outputs to the
#     speakers), the meters move, the mark goes;
#   - the server started again at 44.1 kHz: the same, and the output's level of the tone is its
#     level at 48 kHz within 0.5 dB;
#   - the server's buffer size set to 16, 32, 64, 1024, 4096 and 128 samples while it plays: each
#     is taken up by the application and its output keeps flowing;
#   - SIGTERM: exit status 0, the settings saved (with the JACK device), nothing left running;
#   - the application started while no server runs: the mark shows, and a server started later is
#     joined without a restart; then it quits cleanly as well.
# Levels are measured on the application's output port with a JACK client; what the page shows
# is read from screenshots (the mark's dark red over the display strip, the output meter's lit
# share).
# On a busy machine (CI shares two cores with builds) one look at the page can take 15 s or more
# and an overloaded JACK server runs only part of its cycles, every client late. So each step
# first waits for what the application itself says (its log) and then gives the page at least a
# few looks that start after it; levels count only audio that came through a live connection,
# and a failure prints the tone's level, the output's and how many blocks the server skipped, to
# tell an overloaded server from a fault of the application.
#   app_audio_server_test.sh APP [SCREENSHOT_DIR]
set -euo pipefail
app="$(realpath "$1")"
shots="${2:+$(realpath -m "$2")}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
clients="$here/jack_test_clients.py"
py=/usr/bin/python3   # Debian's, with its JACK module

source "$here/app_env.sh"
source "$here/app_page.sh"
app_env_isolate "$0" "$@"
"$py" -c 'import jack' 2>/dev/null || { echo "FAIL: python3-jack-client is not installed (scripts/setup.sh installs it)"; exit 1; }
app_env_start audio-server
[ -n "$shots" ] && mkdir -p "$shots"
timing="$config/QuarnAudio/TorVexel_timing.log"
settings="$config/TorVexel.settings"
start_all=$SECONDS
say() { echo "[$(( SECONDS - start_all )) s] $*"; }
fail() {
  echo "FAIL: $*"
  [ -n "$app_pid" ] && app_env_stacks "$app_pid"
  [ -f "$work/app.log" ] && { echo "--- application log (last 40 lines)"; grep -v '^WEBVIEW_TIMING' "$work/app.log" | tail -n 40; }
  [ -f "$work/jackd.log" ] && { echo "--- JACK server log (last 15 lines)"; tail -n 15 "$work/jackd.log"; }
  echo "--- JACK ports and connections"; jack_lsp -c 2>&1 | head -40
  exit 1
}

node "$here/app_layout.mjs" output-meter-container input-meter-container spectrum-strip \
  >"$work/layout.json" 2>"$work/layout.err" &
layout_pid=$!

jack_pid="${app_env_pids[0]}"
start_server() {  # start_server RATE
  jackd --no-realtime -d dummy -r "$1" -p 256 >>"$work/jackd.log" 2>&1 &
  jack_pid=$!
  app_env_track "$jack_pid"
  jack_wait -w -t 10 >/dev/null 2>&1 || fail "the JACK server did not start at $1 Hz"
  server_up=$SECONDS
}
stop_server() {
  kill -TERM "$jack_pid"
  wait_until 20 all_ended "$jack_pid" || fail "the JACK server did not stop"
  wait "$jack_pid" 2>/dev/null || true
}

# ---- what the application shows and plays
box() {  # box ID -> the element's box on the screen ("WxH+X+Y")
  python3 -c 'import json,sys
b = json.load(open(sys.argv[1]))["collapsed"][sys.argv[2]]
s, left, top = map(float, sys.argv[3:])
print("%dx%d+%d+%d" % (round(b["w"] * s), round(b["h"] * s), round(left + (b["x"] - b["w"] / 2) * s), round(top + (b["y"] - b["h"] / 2) * s)))' \
    "$work/layout.json" "$1" "$scale" "$ox" "$oy"
}
# tries SECONDS TIMES COMMAND...: like wait_until, but never gives up before TIMES tries (one look
# at the page can outlast the whole deadline on a busy machine)
tries() {
  local deadline=$(( SECONDS + $1 )) least="$2" n=0; shift 2
  while :; do
    "$@" && return 0
    n=$(( n + 1 ))
    [ "$SECONDS" -lt "$deadline" ] || [ "$n" -lt "$least" ] || return 1
    sleep 0.1
  done
}
above() { python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' "$1" "$2"; }
lit=0; red=0
look() {  # a screenshot: the output meter's share of lit pixels, the dark red over the strip
  shot "$work/screen.png"
  lit="$(convert "$work/screen.png" -crop "$(box output-meter-container)" +repage -fuzz 12% -fill black -opaque "#0a0a0a" \
        -fill white +opaque black -format "%[fx:mean]" info:)"
  red="$(convert "$work/screen.png" -crop "$(box spectrum-strip)" +repage -fuzz 15% -fill black +opaque "#8B0000" \
        -fill white -opaque "#8B0000" -format "%[fx:mean]" info:)"
}
mark_shown_meters_rest() { look; above "$red" 0.04 && ! above "$lit" 0.03; }
playing_no_mark() { look; ! above "$red" 0.01 && above "$lit" 0.15; }
keep_shot() { [ -n "$shots" ] && cp "$work/screen.png" "$shots/$1.png"; cp "$work/screen.png" "$work/$1.png"; }

has_port() { jack_lsp 2>/dev/null | grep -qx "$1"; }
connected() {  # connected PORT OTHER: PORT is connected to OTHER
  jack_lsp -c "$1" 2>/dev/null | grep -qx "   $2"
}
ports_back() {
  connected TorVexel:in_1 tone:out && connected TorVexel:in_1 system:capture_1 \
    && connected TorVexel:out_1 system:playback_1 && connected TorVexel:out_2 system:playback_2 \
    && connected TorVexel:midi_in pedal:out
}
level_db=""
measure() {  # measure SECONDS [TIMES]: the output's RMS in dBFS into $level_db, the median of TIMES
  # windows of SECONDS of audio each
  local out levels=()
  for _ in $(seq 1 "${2:-1}"); do
    out="$("$py" "$clients" level TorVexel:out_1 "$1" 2>>"$work/level.err")" || fail "could not listen to TorVexel:out_1"
    levels+=("${out%% *}")
  done
  level_db="$(printf '%s\n' "${levels[@]}" | sort -g | sed -n "$(( (${#levels[@]} + 1) / 2 ))p")"
}
# What went through the server when the page shows no sound: the tone's level and the output's,
# each "dBFS blocks frames skipped unconnected" (skipped: cycles the overloaded server ran
# without the listener; unconnected: blocks before its connection was live), and the
# application's last word on its device.
levels_now() {
  echo "tone: $("$py" "$clients" level tone:out 0.3 2>&1 | tr '\n' ' ')| output: $("$py" "$clients" level TorVexel:out_1 0.3 2>&1 | tr '\n' ' ')"
  grep 'TorVexel: \(no audio\|audio device open\|JACK now\)' "$work/app.log" | tail -n 2
}
# said PATTERN COUNT: the application's log has more than COUNT lines matching PATTERN
said() { [ "$(grep -c "$1" "$work/app.log" || true)" -gt "$2" ]; }
alive() { kill -0 "$app_pid" 2>/dev/null || fail "the application ended ($1)"; }

start_app() {  # start_app MARK: starts the application and waits for its page and window
  local reveals
  reveals="$(grep -c "TOTAL LOAD (JS ready)" "$timing" 2>/dev/null || true)"; reveals="${reveals:-0}"
  TORVEXEL_TEST_RUN="$1" "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  revealed() { local n; n="$(grep -c 'TOTAL LOAD (JS ready)' "$timing" 2>/dev/null || true)"; [ "${n:-0}" -gt "$reveals" ]; }
  wait_until 90 revealed || fail "the page was not revealed"
  wait_until 10 has_editor 483 578 || fail "no 483x578 editor window on the display"
  read -r ox oy <<<"$(editor_origin 483 578)"
  scale="0.8"   # 578 / 722: the page fills the default window at this scale
}

# ---- playing at 48 kHz
start_app "audio-$$-1"
wait "$layout_pid" || { cat "$work/layout.err"; fail "could not measure the page layout"; }
wait_until 30 has_port TorVexel:in_1 || fail "the application registered no JACK ports"
"$py" "$clients" tone tone 300 0.5 >/dev/null 2>&1 &
tone_pid=$!
app_env_track "$tone_pid"
wait_until 20 has_port tone:out || fail "the tone client did not start"
"$py" "$clients" pedal pedal >/dev/null 2>&1 &
app_env_track $!
wait_until 20 has_port pedal:out || fail "the footswitch client did not start"
has_port TorVexel:midi_in || fail "the application has no JACK MIDI port"
jack_connect tone:out TorVexel:in_1
jack_connect pedal:out TorVexel:midi_in
ports_back || fail "the application is not connected to the physical ports, the tone and the footswitch at the start"
# The application remembers its connections a second or two after they are made, and says so.
wait_until 20 grep -q 'JACK connections kept:.*in_1 from tone:out.*midi_in from pedal:out' "$work/app.log" \
  || fail "the application did not take note of the tone's connection"
tries 20 3 playing_no_mark || fail "the meters do not move while the tone plays (lit $lit, red $red)"
measure 0.5 3; level48="$level_db"
say "48 kHz: output $level48 dBFS, meter lit $lit"

# ---- the server stopped, then started again at each rate
for rate in 48000 44100; do
  gone_before="$(grep -c 'no audio: The JACK server stopped' "$work/app.log" || true)"
  stop_server
  wait_until 20 said 'no audio: The JACK server stopped' "$gone_before" \
    || fail "the application did not notice within 20 s that the server stopped"
  tries 15 3 mark_shown_meters_rest || { keep_shot "stopped-$rate-fail"; fail "no NO AUDIO mark or the meters still lit after the server stopped (red $red, lit $lit)"; }
  keep_shot "no-audio-$rate"
  alive "server stopped"
  say "server stopped: NO AUDIO shown (red $red), meter at rest (lit $lit)"

  opened_before="$(grep -c 'audio device open: JACK' "$work/app.log" || true)"
  start_server "$rate"
  wait_until 20 said 'audio device open: JACK' "$opened_before" || fail "the application did not reopen its device within 20 s of the server's return at $rate Hz"
  wait_until 20 has_port TorVexel:in_1 || fail "no TorVexel ports within 20 s of the server's return at $rate Hz"
  ports_in=$(( SECONDS - server_up ))
  wait_until 20 ports_back || { jack_lsp -c >&2; fail "the connections were not restored at $rate Hz"; }
  connected_in=$(( SECONDS - server_up ))
  [ "$ports_in" -le 5 ] || fail "the ports came back $ports_in s after the server (a few seconds at most)"
  if ! tries 30 3 playing_no_mark; then
    keep_shot "back-$rate-fail"
    levels_now
    fail "after the return at $rate Hz: mark or silent meters (red $red, lit $lit)"
  fi
  keep_shot "back-$rate"
  alive "server back"
  measure 0.5 3
  say "server back at $rate Hz: ports after $ports_in s, connected as before after $connected_in s, output $level_db dBFS"
done
level44="$level_db"
python3 -c 'import sys; a, b = map(float, sys.argv[1:]); print("44.1 kHz against 48 kHz: %+.2f dB" % (b - a)); sys.exit(0 if abs(b - a) <= 0.5 else 1)' \
  "$level48" "$level44" || fail "the tone's output level at 44.1 kHz differs from 48 kHz by more than 0.5 dB"

# ---- buffer sizes changed while playing
for size in 16 32 64 1024 4096 128; do
  taken_before="$(grep -c "JACK now runs at 44100 Hz, $size samples" "$work/app.log" || true)"
  jack_bufsize "$size" >/dev/null 2>&1 || fail "jack_bufsize $size failed"
  taken() { [ "$(grep -c "JACK now runs at 44100 Hz, $size samples" "$work/app.log" || true)" -gt "$taken_before" ]; }
  wait_until 15 taken || fail "the application did not take up the buffer size $size"
  # At 16 samples a block the busy machine can make the server throw the tone's client out; it
  # comes back and the application connects it again, so the output is waited for.
  flowing() { measure 0.3; above "$level_db" -40; }
  wait_until 15 flowing || fail "no output after the buffer size became $size ($level_db dBFS)"
  alive "buffer size $size"
  say "buffer size $size: output $level_db dBFS"
done

# ---- quit
app_quit "$app_pid" || fail "the application did not quit cleanly"
app_env_no_leftovers "audio-$$-1" || fail "processes outlived the application"
grep -q 'name="filterState"' "$settings" || fail "the sound was not saved"

# ---- a start without a server, then the server
stop_server
start_app "audio-$$-2"
wait_until 20 said 'no audio: No' 0 || fail "the log does not say that there is no device"
tries 20 3 mark_shown_meters_rest || { keep_shot "no-server-fail"; fail "no NO AUDIO mark at a start without a server (red $red, lit $lit)"; }
keep_shot "no-server"
why="$(grep -m1 'no audio: No' "$work/app.log")" || fail "the log does not say that there is no device"
say "started without a server: NO AUDIO shown (red $red); ${why#*: }"
start_server 48000
wait_until 20 has_port TorVexel:in_1 || fail "the application did not join the server started after it"
ports_in=$(( SECONDS - server_up ))
[ "$ports_in" -le 5 ] || fail "the ports appeared $ports_in s after the server (a few seconds at most)"
wait_until 20 has_port tone:out || fail "the tone client did not come back"
wait_until 10 connected TorVexel:out_1 system:playback_1 || fail "the joined application is not connected to the speakers"
jack_connect tone:out TorVexel:in_1
if ! tries 30 3 playing_no_mark; then
  keep_shot "joined-fail"
  levels_now
  fail "after joining the server: mark or silent meters (red $red, lit $lit)"
fi
say "joined the server $ports_in s after it started; meters move, mark gone"
app_quit "$app_pid" || fail "the application did not quit cleanly after joining the server"
app_env_no_leftovers "audio-$$-2" || fail "processes outlived the application"
grep -q 'name="filterState"' "$settings" || fail "the sound was not saved after joining the server"
if compgen -G "$work/core*" >/dev/null; then app_env_backtraces; fail "a process crashed"; fi
if grep -q 'JUCE Assertion failure in juce_\(JackAudio\|AudioDeviceManager\|ALSA\)' "$work/app.log"; then
  grep 'JUCE Assertion failure' "$work/app.log"; fail "the framework's audio device code asserted"
fi

echo "PASS: the application lived through the server's stops, restarts, new rate and buffer sizes in $(( SECONDS - start_all )) s"
