#!/usr/bin/env bash
# The noise gate's knob and the tuner in the running application, as a player meets them: a
# virtual display, a JACK server on its dummy backend and a fresh home folder. The mouse (xdotool,
# aimed from the page's own layout) drags the GATE knob up, and its readout must change; the TUNER
# button opens the tuner, a steady 110 Hz tone from a JACK client goes into the application's
# input, and the screenshot must show the note A (told from A# and G# by comparing it with the page
# rendered in chromium for each of the three) and the MUTE mark; a second press must close the
# display and its mark. SIGTERM must end the application with exit status 0, nothing may be left
# running, and the saved state must hold the threshold set by the drag.
#   app_tuner_test.sh APP [SCREENSHOT_DIR]
set -euo pipefail
app="$(realpath "$1")"
shots="${2:+$(realpath -m "$2")}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

source "$here/app_env.sh"
source "$here/app_page.sh"
app_env_isolate "$0" "$@"
app_env_start tuner-test
[ -n "$shots" ] && mkdir -p "$shots"
timing="$config/QuarnAudio/TorVexel_timing.log"
fail() {
  echo "FAIL: $*"
  [ -f "$work/app.log" ] && { echo "--- application log (last 40 lines)"; tail -n 40 "$work/app.log"; }
  exit 1
}

# The page's layout in CSS pixels, measured in chromium while the application starts.
layout_ids=(gate-knob gate-value tuner-btn tuner:tuner-display tuner:tuner-note tuner:tuner-mute)
node "$here/app_layout.mjs" "${layout_ids[@]}" >"$work/layout.json" 2>"$work/layout.err" &
layout_pid=$!

TORVEXEL_TEST_RUN="tuner-$$" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

wait_for 30 grep -q ">>> TOTAL LOAD (JS ready): " "$timing" 2>/dev/null \
  || fail "the page never asked to end the splash"
wait "$layout_pid" || { cat "$work/layout.err"; fail "could not measure the page layout"; }
wait_for 10 has_editor 483 578 || fail "no 483x578 editor window on the display"
read -r ox oy <<<"$(editor_origin 483 578)"
echo "editor at $ox,$oy"
scale="0.8"   # 578 / 722: the page fills the default window at this scale

# The page with the tuner reading A2, A#2 and G#2, rendered in chromium at the window's size while
# the knob is dragged.
mkdir "$work/notes"
node "$here/app_tuner_render.mjs" "$work/notes" A:2 A#:2 G#:2 >"$work/render.log" 2>&1 &
render_pid=$!

box() {  # box [tuner:]ID MARGIN LEFT TOP -> the element's box on the screen, grown by MARGIN
  # pixels on every side, for an editor whose top-left corner is at LEFT,TOP ("WxH+X+Y")
  python3 -c 'import json,sys
b = json.load(open(sys.argv[1]))["collapsed"][sys.argv[2]]
s, m, left, top = map(float, sys.argv[3:])
x, y = left + (b["x"] - b["w"] / 2) * s - m, top + (b["y"] - b["h"] / 2) * s - m
print("%dx%d+%d+%d" % (round(b["w"] * s + 2 * m), round(b["h"] * s + 2 * m), round(x), round(y)))' \
    "$work/layout.json" "$1" "$scale" "$2" "$3" "$4"
}
share() {  # share IMAGE GEOMETRY COLOUR FUZZ -> the share of the region's pixels near the colour
  convert "$1" -crop "$2" +repage -fuzz "$4" -fill black +opaque "$3" -fill white -opaque "$3" -format "%[fx:mean]" info:
}
above() { python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' "$1" "$2"; }

# The GATE knob dragged 40 px up from "Off": its readout changes at once.
gate_text="$(box gate-value 14 "$ox" "$oy")"
shot "$work/gate-before.png"
convert "$work/gate-before.png" -crop "$gate_text" +repage "$work/gate-value-before.png"
read -r x y <<<"$(screen_xy $(pos collapsed gate-knob))"
xdotool mousemove "$x" "$y" sleep 0.2 mousedown 1 sleep 0.1 mousemove "$x" $((y - 20)) sleep 0.1 mousemove "$x" $((y - 40)) \
  sleep 0.2 mouseup 1
gate_shown=0
gate_moved() {
  shot "$work/gate-after.png"
  convert "$work/gate-after.png" -crop "$gate_text" +repage "$work/gate-value-after.png"
  gate_shown="$(changed_pixels "$work/gate-value-before.png" "$work/gate-value-after.png")"
  [ "${gate_shown:-0}" -gt 20 ]
}
wait_until 15 gate_moved || fail "the GATE readout did not change after the drag ($gate_shown pixels changed)"
echo "GATE readout: $gate_shown pixels changed by the drag"
[ -n "$shots" ] && cp "$work"/gate-value-*.png "$shots/"

# The TUNER button opens the display in the place of the spectrum, with the MUTE mark lit (the
# mark's dark red fills most of its box; the display's text and scale are bright green).
display="$(box tuner:tuner-display 0 "$ox" "$oy")"
mute="$(box tuner:tuner-mute 0 "$ox" "$oy")"
red=0; green=0
look_at_tuner() {
  shot "$work/tuner.png"
  red="$(share "$work/tuner.png" "$mute" "#8B0000" 15%)"
  green="$(share "$work/tuner.png" "$display" "#00FF00" 25%)"
}
tuner_open() { look_at_tuner; above "$red" 0.4 && above "$green" 0.002; }
tuner_closed() { look_at_tuner; ! above "$red" 0.02 && ! above "$green" 0.001; }
tuner_closed || fail "a tuner shows before the TUNER button is pressed (MUTE red $red, green $green)"
echo "tuner closed: MUTE box $red dark red, display box $green green"
read -r bx by <<<"$(screen_xy $(pos collapsed tuner-btn))"; click_at "$bx" "$by"
wait_until 10 tuner_open || fail "pressing TUNER opened no tuner display with its MUTE mark (MUTE red $red, green $green)"
echo "tuner open: MUTE box $red dark red, display $green green"

# A steady 110 Hz tone (a beat of 990 ms a second) into the application's input.
in_port="$(jack_lsp | grep -m1 '^TorVexel:.*in' || true)"
[ -n "$in_port" ] || fail "the application has no JACK input"
jack_metro -n tone -b 60 -f 110 -A 0.5 -D 990 -a 1 -d 1 >/dev/null 2>&1 &
app_env_track $!
wait_for 5 bash -c 'jack_lsp | grep -q "^tone:"' || fail "jack_metro did not start"
jack_connect "$(jack_lsp | grep -m1 '^tone:')" "$in_port"

# The note shown is the rendered one nearest to the screenshot's note box. The renders are cropped
# a little tighter and searched for in the screenshot's box, so that a pixel's difference in
# where the two browsers put the box does not count.
wait "$render_pid" || { cat "$work/render.log"; fail "could not render the tuner's notes in chromium"; }
candidates=(A As Gs)
for n in "${candidates[@]}"; do
  convert "$work/notes/$n.png" -crop "$(box tuner:tuner-note 2 0 0)" +repage "$work/note-$n.png"
done
declare -A distance=()
nearest=""
reads_A() {
  look_at_tuner
  convert "$work/tuner.png" -crop "$(box tuner:tuner-note 6 "$ox" "$oy")" +repage "$work/note-app.png"
  local n
  for n in "${candidates[@]}"; do
    distance[$n]="$({ compare -metric RMSE -subimage-search "$work/note-app.png" "$work/note-$n.png" null: 2>&1 || true; } \
      | sed -n 's/^[^(]*(\([0-9.e+-]*\)).*/\1/p')"
  done
  nearest="$(python3 -c 'import sys
d = {n: float(v) for n, v in (a.split("=") for a in sys.argv[1:])}
best = min(d, key=d.get)
# A clear margin: every other note at least three times as far.
print(best if all(v >= 3 * d[best] for n, v in d.items() if n != best) else "")' \
    "A=${distance[A]:-9}" "A#=${distance[As]:-9}" "G#=${distance[Gs]:-9}")"
  [ "$nearest" = A ] && above "$red" 0.4
}
wait_until 30 reads_A \
  || { [ -n "$shots" ] && cp "$work/tuner.png" "$work"/note-*.png "$shots/"
       fail "the tuner does not show A with its MUTE mark (distances A ${distance[A]:-?}, A# ${distance[As]:-?}, G# ${distance[Gs]:-?}: nearest '${nearest}'; MUTE red $red)"; }
echo "tuner reads A: distance to A ${distance[A]}, to A# ${distance[As]}, to G# ${distance[Gs]}; MUTE box $red dark red"
if [ -n "$shots" ]; then
  convert "$work/tuner.png" -crop "483x578+$ox+$oy" +repage "$shots/tuner.png"
  cp "$work/note-app.png" "$shots/note-app.png"
  for n in "${candidates[@]}"; do cp "$work/note-$n.png" "$shots/note-render-$n.png"; done
fi

# A second press closes the tuner: no display, no MUTE mark.
click_at "$bx" "$by"
wait_until 10 tuner_closed || fail "a second press on TUNER left the tuner shown (MUTE red $red, green $green)"
echo "tuner closed: MUTE box $red dark red, display box $green green"
[ -n "$shots" ] && convert "$work/tuner.png" -crop "483x578+$ox+$oy" +repage "$shots/tuner-closed.png"

if grep -q "JUCE Assertion" "$work/app.log"; then grep "JUCE Assertion" "$work/app.log" | head; fail "framework assertions in the log"; fi
app_quit "$app_pid" || fail "the application did not quit cleanly"
app_env_no_leftovers "tuner-$$" || fail "processes of the application outlived it"

settings="$config/TorVexel.settings"
[ -f "$settings" ] || fail "no settings file after SIGTERM"
python3 "$here/decode_state.py" "$settings" >"$work/state.xml" || fail "could not read the saved state"
python3 - "$work/state.xml" <<'PY' || fail "the GATE knob's drag did not reach gate_threshold"
import re, sys
m = re.search(r'id="gate_threshold" value="([^"]+)"', open(sys.argv[1]).read())
print("gate_threshold after the drag: " + (m.group(1) if m else "none"))
sys.exit(0 if m and float(m.group(1)) > -90.0 else 1)
PY
echo "PASS"
