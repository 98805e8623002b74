#!/usr/bin/env bash
# MIDI in the running application, as a player with a footswitch meets it: a virtual display, a
# JACK server on its dummy backend, a fresh home folder and a JACK MIDI client (a footswitch
# stand-in, tests/app/jack_midi_send.py) connected to the application's port "midi_in". The mouse
# (xdotool, aimed from the page's own layout) right-clicks GATE and chooses "MIDI Learn"; control
# change 20 then binds to it (the log says so), and its values move the GATE readout. Program
# change 2 loads the third factory preset, whose name the page then shows. SIGTERM must end the
# application with exit status 0 and save the binding; after a restart it still acts and the MIDI
# panel lists it.
#   app_midi_test.sh APP [SCREENSHOT_DIR]
set -euo pipefail
app="$(realpath "$1")"
shots="${2:+$(realpath -m "$2")}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

source "$here/app_env.sh"
# Debian's own Python, which has the JACK client module (python3-jack-client), whatever python3
# the PATH finds first.
debian_python=/usr/bin/python3
[ -x "$debian_python" ] || debian_python=python3
source "$here/app_page.sh"
app_env_isolate "$0" "$@"
app_env_start midi-test
[ -n "$shots" ] && mkdir -p "$shots"
timing="$config/QuarnAudio/TorVexel_timing.log"
fail() {
  echo "FAIL: $*"
  [ -n "$shots" ] && cp "$work"/*.png "$shots/" 2>/dev/null
  local log
  for log in "$work"/app*.log "$work"/sender*.log "$work"/jackd.log; do
    [ -f "$log" ] && { echo "--- $(basename "$log") (last 40 lines)"; tail -n 40 "$log"; }
  done
  exit 1
}

TORVEXEL_LAYOUT_VIEWPORT=483x578 node "$here/app_layout.mjs" gate-knob gate-value preset-selector-toggle midi-btn right-toggle \
  node-3 node-6 cable:node-3:node-6 \
  >"$work/layout.json" 2>"$work/layout.err" &
layout_pid=$!
scale="0.8"   # 578 / 722: the page fills the window at this scale

run=0
start_app() {  # start_app: a run of the application, revealed, with its footswitch connected
  run=$(( run + 1 ))
  TORVEXEL_TEST_RUN="midi-$$-$run" "$app" >"$work/app$run.log" 2>&1 &
  app_pid=$!
  wait_for 30 bash -c "[ \"\$(cat '$timing' 2>/dev/null | grep -c 'TOTAL LOAD (JS ready)')\" -ge $run ]" \
    || fail "the page was not revealed (run $run)"
  wait_for 10 has_editor 483 578 || fail "no 483x578 editor window (run $run)"
  if [ -n "$layout_pid" ]; then
    wait "$layout_pid" || { cat "$work/layout.err"; fail "could not measure the page layout"; }
    layout_pid=""
  fi
  read -r ox oy <<<"$(editor_origin 483 578)"

  wait_for 15 bash -c 'jack_lsp | grep -q ":midi_in$"' || fail "the application has no JACK MIDI port midi_in (run $run)"
  midi_port="$(jack_lsp | grep -m1 ':midi_in$')"
  rm -f "$work/to-sender"; mkfifo "$work/to-sender"
  "$debian_python" "$here/jack_midi_send.py" "$midi_port" <"$work/to-sender" >"$work/sender$run.log" 2>&1 &
  app_env_track $!
  exec 7>"$work/to-sender"
  wait_for 10 grep -q "^connected" "$work/sender$run.log" || fail "the footswitch client did not connect to $midi_port"
  sent=0
  echo "run $run: editor at $ox,$oy; footswitch connected to $midi_port"
}
send() {  # send cc CH CC VALUE | pc CH PROGRAM: waits until it has left the footswitch
  echo "$*" >&7
  sent=$(( sent + 1 ))
  wait_for 10 grep -q "^sent $sent\$" "$work/sender$run.log" || fail "the footswitch did not send '$*'"
}
log_has() { grep -qF -- "$1" "$work/app$run.log"; }
right_click_at() { xdotool mousemove "$1" "$2" sleep 0.15 click 3; }
# The menu opens at the click, its first item ("MIDI Learn") just below and right of it.
choose_learn() { xdotool mousemove $(( $1 + 30 )) $(( $2 + 14 )) sleep 0.15 click 1; }
crop_page() { convert "$1" -crop "483x578+$ox+$oy" +repage "$2"; }
picture() { [ -n "$shots" ] && crop_page "$1" "$shots/$2"; return 0; }
# The share of pixels that differ in an element's box between two screenshots.
box_of() {  # box_of STATE ID -> geometry on the screen
  local w h x y
  read -r w h <<<"$(box_size "$1" "$2")"; read -r x y <<<"$(pos "$1" "$2")"
  region "$(python3 -c "print($x - $w / 2)")" "$(python3 -c "print($y - $h / 2)")" "$w" "$h"
}
differs() {  # differs BEFORE AFTER GEOMETRY MIN_PIXELS
  convert "$1" -crop "$3" +repage "$work/a.png"
  convert "$2" -crop "$3" +repage "$work/b.png"
  changed="$(changed_pixels "$work/a.png" "$work/b.png")"
  [ "${changed:-0}" -gt "$4" ]
}

start_app

# Right-click GATE: the learn menu; "MIDI Learn" puts the knob into waiting.
read -r gx gy <<<"$(screen_xy $(pos collapsed gate-knob))"
shot "$work/before-menu.png"
right_click_at "$gx" "$gy"
menu_open() { shot "$work/menu.png"; differs "$work/before-menu.png" "$work/menu.png" "150x40+$gx+$gy" 400; }
wait_until 10 menu_open || fail "a right-click on GATE opened no menu ($changed pixels changed)"
picture "$work/menu.png" midi-learn-menu.png
choose_learn "$gx" "$gy"
# The mark is drawn around the knob: its box grown by a few pixels on every side.
read -r kw kh <<<"$(box_size collapsed gate-knob)"; read -r kx ky <<<"$(pos collapsed gate-knob)"
knob_surround="$(region "$(python3 -c "print($kx - $kw / 2 - 12)")" "$(python3 -c "print($ky - $kh / 2 - 12)")" \
  "$(python3 -c "print($kw + 24)")" "$(python3 -c "print($kh + 24)")")"
waiting_shown() { shot "$work/waiting.png"; differs "$work/before-menu.png" "$work/waiting.png" "$knob_surround" 40; }
wait_until 10 waiting_shown || fail "GATE shows no waiting mark after MIDI Learn ($changed pixels changed)"
picture "$work/waiting.png" midi-learn-waiting.png
xdotool mousemove 5 5
send cc 1 20 64
wait_until 20 log_has "MIDI learn: CC 20 · ch 1 -> gate_threshold" || fail "control change 20 did not bind to GATE"
echo "learnt: CC 20 on channel 1 drives GATE"

# Control change 20 moves the GATE readout: from "Off" (0) to -20 dB (127).
gate_text="$(box_of collapsed gate-value)"
gate_follows() {  # gate_follows NAME: the readout at 0, settled, then moved by 127 (NAME-on.png)
  local name="$1"
  send cc 1 20 0
  # The readout at the controller's bottom: the same in two screenshots in a row (a busy machine
  # may take a while to draw the move).
  shot "$work/$name-off.png"
  still() { cp "$work/$name-off.png" "$work/$name-before.png"; shot "$work/$name-off.png"; ! differs "$work/$name-before.png" "$work/$name-off.png" "$gate_text" 0; }
  wait_until 20 still || fail "the GATE readout did not settle after control change 20 at 0 ($name)"
  send cc 1 20 127
  moved() { shot "$work/$name-on.png"; differs "$work/$name-off.png" "$work/$name-on.png" "$gate_text" 20; }
  wait_until 30 moved || fail "control change 20 did not move the GATE readout ($name, $changed pixels changed)"
}
gate_follows gate
echo "GATE readout: $changed pixels changed by control change 20"

# The menu now shows the binding and Forget.
right_click_at "$gx" "$gy"
bound_menu() { shot "$work/menu-bound.png"; differs "$work/gate-on.png" "$work/menu-bound.png" "150x80+$gx+$gy" 400; }
wait_until 10 bound_menu || fail "a right-click on GATE after the learn opened no menu ($changed pixels changed)"
picture "$work/menu-bound.png" midi-menu-bound.png
xdotool key Escape

# Program change 2: the third factory preset, its name on the page.
preset_box="$(box_of collapsed preset-selector-toggle)"
shot "$work/preset-before.png"
send pc 1 2
wait_until 10 log_has "MIDI program 2: High Gain Lead" || fail "program change 2 did not load High Gain Lead"
preset_shown() { shot "$work/preset-after.png"; differs "$work/preset-before.png" "$work/preset-after.png" "$preset_box" 30; }
wait_until 10 preset_shown || fail "the page does not show the preset program change 2 loaded ($changed pixels changed)"
echo "program change 2 loaded High Gain Lead; the preset menu changed by $changed pixels"
picture "$work/preset-after.png" midi-program-change.png

# The MIDI panel lists the binding.
# The panel stands over the faceplate, 80 pixels below the window's top.
panel_area="300x100+$(( ox + 92 ))+$(( oy + 90 ))"
shot "$work/no-panel.png"
read -r x y <<<"$(screen_xy $(pos collapsed midi-btn))"; click_at "$x" "$y"
panel_open() { shot "$work/panel.png"; differs "$work/no-panel.png" "$work/panel.png" "$panel_area" 3000; }
wait_until 10 panel_open || fail "the MIDI button opened no panel ($changed pixels changed)"
picture "$work/panel.png" midi-panel.png
xdotool key Escape

# A footswitch on a patch cable: a cable from jack 3 to jack 6 drawn in the patchbay, its arrow's
# menu learns control change 21, and each press then unplugs or plugs it again.
read -r x y <<<"$(screen_xy $(pos collapsed right-toggle))"; click_at "$x" "$y"
wait_until 10 has_editor 581 578 || fail "the patchbay did not open"
read -r ox oy <<<"$(editor_origin 581 578)"
read -r x1 y1 <<<"$(screen_xy $(pos patchbayOpen node-3))"
read -r x2 y2 <<<"$(screen_xy $(pos patchbayOpen node-6))"
xdotool mousemove "$x1" "$y1" sleep 0.2 mousedown 1 sleep 0.1 mousemove $(( (x1 + x2) / 2 )) $(( (y1 + y2) / 2 )) \
  sleep 0.1 mousemove "$x2" "$y2" sleep 0.2 mouseup 1
wait_until 10 log_has "ROUTING: CONNECTED 2 -> 5" || fail "the drag made no cable from jack 3 to jack 6"
xdotool mousemove 5 5
read -r aw ah <<<"$(box_size patchbayOpen cable:node-3:node-6)"; read -r axc ayc <<<"$(pos patchbayOpen cable:node-3:node-6)"
arrow_box="$(region "$(python3 -c "print($axc - $aw / 2)")" "$(python3 -c "print($ayc - $ah / 2)")" "$aw" "$ah")"
read -r arx ary <<<"$(screen_xy $(layout_value patchbayOpen cable:node-3:node-6 ix iy))"
shot "$work/cable-plugged.png"
right_click_at "$arx" "$ary"
cable_menu() { shot "$work/cable-menu.png"; differs "$work/cable-plugged.png" "$work/cable-menu.png" "150x40+$arx+$ary" 400; }
wait_until 10 cable_menu || fail "a right-click on the cable's arrow opened no menu ($changed pixels changed)"
choose_learn "$arx" "$ary"
xdotool mousemove 5 5
# The page marks the arrow once the amplifier waits; a control change before that is not learnt.
cable_waiting() { shot "$work/cable-waiting.png"; differs "$work/cable-plugged.png" "$work/cable-waiting.png" "$arrow_box" 3; }
wait_until 10 cable_waiting || fail "the cable's arrow shows no waiting mark after MIDI Learn"
send cc 1 21 64
wait_until 20 log_has "MIDI learn: CC 21 · ch 1 -> cable:2:5" || fail "control change 21 did not bind to the cable"
send cc 1 21 0
shot "$work/cable-plugged.png"
send cc 1 21 127
wait_until 20 log_has "ROUTING: DISCONNECTED 2 -> 5" || fail "a press of the footswitch did not unplug the cable"
cable_gone() { shot "$work/cable-unplugged.png"; differs "$work/cable-plugged.png" "$work/cable-unplugged.png" "$arrow_box" 3; }
wait_until 20 cable_gone || fail "the patchbay still shows the cable after the footswitch unplugged it ($changed pixels changed)"
send cc 1 21 0
send cc 1 21 127
plugged_again() { [ "$(grep -c "ROUTING: CONNECTED 2 -> 5" "$work/app$run.log")" -ge 2 ]; }
wait_until 20 plugged_again || fail "a second press did not plug the cable again"
cable_back() { shot "$work/cable-replugged.png"; differs "$work/cable-unplugged.png" "$work/cable-replugged.png" "$arrow_box" 3; }
wait_until 20 cable_back || fail "the patchbay does not show the cable plugged again ($changed pixels changed)"
echo "cable 3 > 6: learnt on control change 21, unplugged and plugged again by two presses"

if grep -q "JUCE Assertion" "$work/app$run.log"; then grep "JUCE Assertion" "$work/app$run.log" | head; fail "framework assertions in the log"; fi
exec 7>&-
app_quit "$app_pid" || fail "the application did not quit cleanly"
app_env_no_leftovers "midi-$$-1" || fail "processes of the application outlived it"

python3 "$here/decode_state.py" "$config/TorVexel.settings" >"$work/state.xml" || fail "could not read the saved state"
grep -o '<MidiMap.*</MidiMap>' "$work/state.xml" || true
grep -q '<Binding channel="1" cc="20" target="gate_threshold" mode="continuous"/>' "$work/state.xml" \
  || fail "the saved state lacks the GATE binding"
grep -q '<Binding channel="1" cc="21" target="cable:2:5" mode="toggle"/>' "$work/state.xml" \
  || fail "the saved state lacks the cable's binding"

# After a restart the bindings still act, and the panel lists them.
start_app

gate_follows restart
panel_area="300x100+$(( ox + 92 ))+$(( oy + 90 ))"
read -r x y <<<"$(screen_xy $(pos collapsed midi-btn))"; click_at "$x" "$y"
restart_panel() { shot "$work/panel-restart.png"; differs "$work/restart-on.png" "$work/panel-restart.png" "$panel_area" 3000; }
wait_until 10 restart_panel || fail "the MIDI panel did not open after the restart ($changed pixels changed)"
picture "$work/panel-restart.png" midi-panel-restart.png
exec 7>&-
app_quit "$app_pid" || fail "the restarted application did not quit cleanly"
app_env_no_leftovers "midi-$$-2" || fail "processes of the restarted application outlived it"
echo "PASS"
