#!/usr/bin/env bash
# The LV2 plug-in's MIDI input in a real host: jalv (its GTK 3 front end) on a virtual display,
# with a JACK server on its dummy backend. The plug-in's description must offer an event input
# that takes MIDI, jalv must give it a JACK MIDI port, and a footswitch stand-in (a JACK MIDI
# client, tests/app/jack_midi_send.py) connected to it must reach the plug-in: GATE right-clicked in
# the plug-in's page learns control change 20, and its values then move GATE's readout (before
# the learn they do not).
#   jalv_midi_test.sh BUILD_DIR [SCREENSHOT_DIR]
set -euo pipefail
build="$(cd "$1" && pwd)"
shots="${2:+$(realpath -m "$2")}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../app" && pwd)"
bundle_dir="$build/TorVexel_artefacts/Release/LV2"
uri="urn:quarnaudio:torvexel"

source "$here/app_env.sh"
# Debian's own Python, which has the JACK client module (python3-jack-client), whatever python3
# the PATH finds first.
debian_python=/usr/bin/python3
[ -x "$debian_python" ] || debian_python=python3
source "$here/app_page.sh"
app_env_isolate "$0" "$@"
app_env_start jalv-midi-test
[ -n "$shots" ] && mkdir -p "$shots"
fail() {
  echo "FAIL: $*"
  [ -n "$shots" ] && cp "$work"/*.png "$shots/" 2>/dev/null
  for log in "$work/jalv.log" "$work/sender.log"; do
    [ -f "$log" ] && { echo "--- $(basename "$log") (last 40 lines)"; tail -n 40 "$log"; }
  done
  exit 1
}
[ -f "$bundle_dir/TorVexel.lv2/manifest.ttl" ] || fail "no LV2 bundle in $bundle_dir"
export LV2_PATH="$bundle_dir"

# The description: an atom input port that supports MIDI events.
lv2info "$uri" >"$work/lv2info.txt" 2>&1 || fail "lv2info does not know $uri"
grep -q "midi:MidiEvent" "$bundle_dir/TorVexel.lv2/dsp.ttl" \
  || fail "the plug-in's description has no port that takes MIDI events"

node "$here/app_layout.mjs" gate-knob gate-value >"$work/layout.json" 2>"$work/layout.err" &
layout_pid=$!
jalv.gtk3 -n torvexel "$uri" >"$work/jalv.log" 2>&1 &
app_pid=$!
wait_for 40 has_editor 483 578 || fail "no 483x578 editor inside jalv's window"
wait "$layout_pid" || { cat "$work/layout.err"; fail "could not measure the page layout"; }
read -r ox oy <<<"$(editor_origin 483 578)"
scale="0.8"
shown() { shot "$work/shot.png" && above "$(gold_fraction "$work/shot.png" "483x578+$ox+$oy")" 0.15; }
above() { python3 -c "import sys; sys.exit(0 if float('$1') > float('$2') else 1)"; }
wait_for 30 shown || fail "the page never showed in jalv"

midi_in="$(jack_lsp -t | awk '/^torvexel:/ { port = $0; next } /midi/ && port { print port; exit } { port = "" }')"
[ -n "$midi_in" ] || fail "jalv gave the plug-in no JACK MIDI port: $(jack_lsp | tr '\n' ' ')"
echo "the plug-in's MIDI input in JACK: $midi_in"
mkfifo "$work/to-sender"
"$debian_python" "$here/jack_midi_send.py" "$midi_in" <"$work/to-sender" >"$work/sender.log" 2>&1 &
app_env_track $!
exec 7>"$work/to-sender"
wait_for 10 grep -q "^connected" "$work/sender.log" || fail "the footswitch client did not connect to $midi_in"
sent=0
send() {
  echo "$*" >&7
  sent=$(( sent + 1 ))
  wait_for 10 grep -q "^sent $sent\$" "$work/sender.log" || fail "the footswitch did not send '$*'"
}
differs() {  # differs BEFORE AFTER GEOMETRY MIN_PIXELS
  convert "$1" -crop "$3" +repage "$work/a.png"
  convert "$2" -crop "$3" +repage "$work/b.png"
  changed="$(changed_pixels "$work/a.png" "$work/b.png")"
  [ "${changed:-0}" -gt "$4" ]
}
read -r w h <<<"$(box_size collapsed gate-value)"; read -r x y <<<"$(pos collapsed gate-value)"
gate_text="$(region "$(python3 -c "print($x - $w / 2)")" "$(python3 -c "print($y - $h / 2)")" "$w" "$h")"

# Unbound, control change 20 changes nothing.
shot "$work/before.png"
send cc 1 20 127
sleep 1
shot "$work/unbound.png"
differs "$work/before.png" "$work/unbound.png" "$gate_text" 20 && fail "an unbound control change moved GATE"

# Learn: right-click GATE, "MIDI Learn", then control change 20.
read -r gx gy <<<"$(screen_xy $(pos collapsed gate-knob))"
xdotool mousemove "$gx" "$gy" sleep 0.15 click 3 sleep 0.4
xdotool mousemove $(( gx + 30 )) $(( gy + 14 )) sleep 0.15 click 1 sleep 0.3
xdotool mousemove 5 5
send cc 1 20 0
sleep 0.5
shot "$work/off.png"
send cc 1 20 127
moved() { shot "$work/on.png"; differs "$work/off.png" "$work/on.png" "$gate_text" 20; }
wait_until 10 moved || fail "after learning, control change 20 did not move GATE's readout ($changed pixels changed)"
echo "GATE's readout: $changed pixels changed by control change 20"
[ -n "$shots" ] && convert "$work/on.png" -crop "483x578+$ox+$oy" +repage "$shots/jalv-midi.png"

exec 7>&-
kill -TERM "$app_pid"
wait_for 15 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "jalv did not end on SIGTERM"
app_pid=""
echo "PASS: the LV2 plug-in takes MIDI in jalv and a learnt control change moves its parameter"
