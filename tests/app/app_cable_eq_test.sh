#!/usr/bin/env bash
# A cable's equaliser in the application, as a player meets it: a virtual display, a JACK server
# on its dummy backend and a fresh home folder. The mouse (xdotool, aimed from the page's own
# layout) draws a cable from jack 3 to jack 6 in the patchbay; resting on the cable's arrow opens
# its "Cable EQ" popup with LOW in the middle, a click on the arrow pins it, a click on LOW and the
# Up key raise LOW to +12, and the arrow turns gold. SIGTERM must end the application with exit
# status 0, leave nothing running and save LOW on the cable's connection; after a restart the
# arrow must be gold again and its popup must show LOW at the top.
#   app_cable_eq_test.sh APP [SCREENSHOT_DIR]
set -euo pipefail
app="$(realpath "$1")"
shots="${2:+$(realpath -m "$2")}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

source "$here/app_env.sh"
source "$here/app_page.sh"
app_env_isolate "$0" "$@"
app_env_start cable-eq-test
[ -n "$shots" ] && mkdir -p "$shots"
timing="$config/QuarnAudio/TorVexel_timing.log"
fail() {
  echo "FAIL: $*"
  [ -n "$shots" ] && cp "$work"/*.png "$shots/" 2>/dev/null
  local log
  for log in "$work"/app*.log; do
    [ -f "$log" ] && { echo "--- $(basename "$log") (last 40 lines)"; tail -n 40 "$log"; }
  done
  exit 1
}

# The page's layout in CSS pixels, measured in chromium while the application starts: the jacks,
# the arrow of a cable dragged from jack 3 to jack 6, and its popup.
TORVEXEL_LAYOUT_VIEWPORT=483x578 node "$here/app_layout.mjs" right-toggle node-3 node-6 cable:node-3:node-6 \
  eq:cable-eq-popup eq:cable-eq-low >"$work/layout.json" 2>"$work/layout.err" &
layout_pid=$!
scale="0.8"   # 578 / 722: the page fills the window at this scale, with or without the patchbay

run=0
start_app() {  # start_app: a run of the application, revealed, with its patchbay open
  run=$(( run + 1 ))
  TORVEXEL_TEST_RUN="cable-eq-$$-$run" "$app" >"$work/app$run.log" 2>&1 &
  app_pid=$!
  wait_for 30 bash -c "[ \"\$(cat '$timing' 2>/dev/null | grep -c 'TOTAL LOAD (JS ready)')\" -ge $run ]" \
    || fail "the page was not revealed (run $run)"
  wait_for 10 has_editor 483 578 || fail "no 483x578 editor window (run $run)"
  if [ -n "$layout_pid" ]; then
    wait "$layout_pid" || { cat "$work/layout.err"; fail "could not measure the page layout"; }
    layout_pid=""
  fi
  read -r ox oy <<<"$(editor_origin 483 578)"
  read -r x y <<<"$(screen_xy $(pos collapsed right-toggle))"; click_at "$x" "$y"
  wait_for 5 has_editor 581 578 || fail "the patchbay did not open (run $run)"
  read -r ox oy <<<"$(editor_origin 581 578)"
  xdotool mousemove 5 5
}

# What the test reads on the screen, all placed from the layout.
box_region() {  # box_region ID: the region of an element of the open patchbay
  local w h x y
  read -r w h <<<"$(box_size patchbayOpen "$1")"; read -r x y <<<"$(pos patchbayOpen "$1")"
  region "$(python3 -c "print($x - $w / 2)")" "$(python3 -c "print($y - $h / 2)")" "$w" "$h"
}
arrow_region() { box_region cable:node-3:node-6; }
# Where LOW's gold thumb sits in its track: 0 at the bottom (-12), 1 at the top (+12), the middle
# for 0 dB; "none" when no thumb is seen.
thumb_height() {  # thumb_height IMAGE
  local g; g="$(box_region eq:cable-eq-low)"
  convert "$1" -crop "$g" +repage -fuzz 14% -fill black +opaque "#D4AF37" -fill white -opaque "#D4AF37" -depth 8 gray:- \
    | python3 -c '
import sys
w = int(sys.argv[1].split("x")[0]); px = sys.stdin.buffer.read(); rows = len(px) // w
lit = [(r, sum(px[r * w:(r + 1) * w]) / 255) for r in range(rows)]
total = sum(n for _, n in lit)
print("none" if total < 4 else "%.2f" % (1 - (sum(r * n for r, n in lit) / total + 0.5) / rows))' "$g"
}
above() { python3 -c "import sys; sys.exit(0 if float('$1') > float('$2') else 1)"; }
thumb_between() {  # thumb_between IMAGE LOW HIGH
  thumb="$(thumb_height "$1")"
  [ "$thumb" != none ] && above "$thumb" "$2" && above "$3" "$thumb"
}
arrow_gold() { gold="$(gold_fraction "$1" "$(arrow_region)")"; }
# box_changed BEFORE AFTER ID DIVISOR: how many pixels of an element's box differ between two
# screenshots (in $box_pixels), and whether that is more than 1/DIVISOR of the box.
box_changed() {
  convert "$1" -crop "$(box_region "$3")" +repage "$work/box-a.png"
  convert "$2" -crop "$(box_region "$3")" +repage "$work/box-b.png"
  box_pixels="$(changed_pixels "$work/box-a.png" "$work/box-b.png")"
  local w h
  read -r w h <<<"$(box_size patchbayOpen "$3")"
  above "$box_pixels" "$(python3 -c "print($w * $h * $scale * $scale / $4)")"
}
popup_shown() {  # popup_shown BEFORE AFTER: the popup's box changed over most of its area
  local status=0
  box_changed "$1" "$2" eq:cable-eq-popup 2 || status=1
  popup_changed="$box_pixels"
  return "$status"
}
rest_on_arrow() {  # the mouse comes up onto the arrow from below (clear of the jacks), as a hand
  # does; again on each try, as the page may draw its cables anew under a resting mouse at start
  local i
  for i in 4 3 2 1 0; do xdotool mousemove "$arx" $(( ary + 6 * i )); sleep 0.05; done
}
popup_steady() {  # popup_steady IMAGE: the popup's box shows the same as in the previous screenshot
  # given here (its fade-in is over)
  convert "$1" -crop "$(box_region eq:cable-eq-popup)" +repage "$work/popup-now.png"
  local changed=999999
  [ -f "$work/popup-last.png" ] && changed="$(changed_pixels "$work/popup-last.png" "$work/popup-now.png")"
  mv "$work/popup-now.png" "$work/popup-last.png"
  [ "$changed" -lt 10 ]
}
picture() {  # picture IMAGE NAME: the patchbay's upper part, with the popup and the cable
  [ -n "$shots" ] && convert "$1" -crop "$(region 484 73 182 340)" +repage "$shots/$2"
  return 0
}

start_app
read -r arx ary <<<"$(screen_xy $(layout_value patchbayOpen cable:node-3:node-6 ix iy))"
echo "editor at $ox,$oy; the cable's arrow at $arx,$ary ($(arrow_region))"
sleep 0.5   # the panel's opening transition, before the picture without a cable
shot "$work/nocable.png"

# A cable from jack 3 to jack 6, dragged as app_editor_test.sh does.
read -r x1 y1 <<<"$(screen_xy $(pos patchbayOpen node-3))"
read -r x2 y2 <<<"$(screen_xy $(pos patchbayOpen node-6))"
xdotool mousemove "$x1" "$y1" sleep 0.2 mousedown 1 sleep 0.1 mousemove $(( (x1 + x2) / 2 )) $(( (y1 + y2) / 2 )) \
  sleep 0.1 mousemove "$x2" "$y2" sleep 0.2 mouseup 1
wait_for 5 grep -q "ROUTING: CONNECTED" "$work/app1.log" || fail "the drag made no cable"
xdotool mousemove 5 5
# The flat cable's arrow: drawn where the layout puts it (that region changed), not gold.
arrow_drawn() {
  shot "$work/cable.png"
  local status=0
  box_changed "$work/nocable.png" "$work/cable.png" cable:node-3:node-6 3 || status=1
  arrow_changed="$box_pixels"
  return "$status"
}
wait_until 10 arrow_drawn || fail "no cable drawn where its arrow should be ($arrow_changed pixels changed)"
arrow_gold "$work/cable.png"
echo "flat cable's arrow: gold share $gold"
above 0.05 "$gold" || fail "the flat cable's arrow is gold ($gold)"

# Resting on the arrow opens the popup, LOW in the middle of its track.
# (The popup is read once its fade-in is over.)
thumb="none"; rm -f "$work/popup-last.png"
hover_popup() { rest_on_arrow; shot "$work/hover.png"; popup_shown "$work/cable.png" "$work/hover.png"; }
wait_until 10 hover_popup || fail "resting on the arrow opened no popup ($popup_changed pixels changed)"
flat_popup() { shot "$work/hover.png"; popup_steady "$work/hover.png" && thumb_between "$work/hover.png" 0.35 0.65; }
wait_until 10 flat_popup || fail "the flat cable's popup shows LOW at $thumb of its track, not in the middle"
echo "flat cable's popup: LOW at $thumb of its track"
picture "$work/hover.png" cable-eq-flat.png

# A click on the arrow pins the popup; a click on LOW focuses it, and Up raises it one step at a
# time (24 steps reach +12 from anywhere in the track).
click_at "$arx" "$ary"
read -r x y <<<"$(screen_xy $(pos patchbayOpen eq:cable-eq-low))"; click_at "$x" "$y"
for _ in $(seq 1 24); do xdotool key Up; sleep 0.03; done
xdotool mousemove 5 5   # the pinned popup stays open with the mouse gone
raised() { shot "$work/raised.png"; thumb_between "$work/raised.png" 0.8 1.01 && arrow_gold "$work/raised.png" && above "$gold" 0.08; }
wait_until 10 raised || fail "LOW did not rise to the top (thumb at $thumb) or the arrow did not turn gold ($gold)"
popup_shown "$work/cable.png" "$work/raised.png" || fail "the pinned popup closed"
echo "after raising LOW: thumb at $thumb of its track, arrow's gold share $gold"
picture "$work/raised.png" cable-eq-raised.png

if grep -q "JUCE Assertion" "$work/app1.log"; then grep "JUCE Assertion" "$work/app1.log" | head; fail "framework assertions in the log"; fi
app_quit "$app_pid" || fail "the application did not quit cleanly"
app_env_no_leftovers "cable-eq-$$-1" || fail "processes of the application outlived it"

# The saved state: the connection from jack 3 to jack 6 (indices 2 and 5) with LOW at +12 and the
# other settings at their defaults (not written).
python3 "$here/decode_state.py" "$config/TorVexel.settings" >"$work/state.xml" || fail "could not read the saved state"
[ -n "$shots" ] && cp "$work/state.xml" "$shots/state.xml"
connection="$(grep -o '<Connection src="2" dst="5"[^>]*>' "$work/state.xml" || true)"
echo "saved: $connection"
[ -n "$connection" ] || { grep '<Connection' "$work/state.xml"; fail "the saved state lacks the cable 3 -> 6"; }
python3 - "$connection" <<'PY' || fail "the saved connection does not hold LOW at +12 and the rest flat"
import re, sys
attrs = dict(re.findall(r'(\w+)="([^"]*)"', sys.argv[1]))
sys.exit(0 if attrs.get("low") == "12" and not {"mid", "high", "mix", "phase"} & attrs.keys() else 1)
PY

# A restart: the cable comes back with a gold arrow, and its popup shows LOW at the top.
start_app
restored() { shot "$work/restored.png"; arrow_gold "$work/restored.png" && above "$gold" 0.08; }
wait_until 15 restored || fail "after the restart the cable's arrow is not gold ($gold)"
echo "after the restart: arrow's gold share $gold"
thumb="none"; rm -f "$work/popup-last.png"
restored_popup() { rest_on_arrow; shot "$work/restored-popup.png"; popup_shown "$work/restored.png" "$work/restored-popup.png"; }
wait_until 10 restored_popup || fail "resting on the restored arrow opened no popup ($popup_changed pixels changed)"
restored_low() { shot "$work/restored-popup.png"; popup_steady "$work/restored-popup.png" && thumb_between "$work/restored-popup.png" 0.8 1.01; }
wait_until 10 restored_low || fail "the restored popup shows LOW at $thumb of its track, not at the top"
echo "restored popup: LOW at $thumb of its track"
picture "$work/restored-popup.png" cable-eq.png
xdotool mousemove 5 5
if grep -q "JUCE Assertion" "$work/app2.log"; then grep "JUCE Assertion" "$work/app2.log" | head; fail "framework assertions in the log"; fi
app_quit "$app_pid" || fail "the restarted application did not quit cleanly"
app_env_no_leftovers "cable-eq-$$-2" || fail "processes of the restarted application outlived it"
echo "PASS"
