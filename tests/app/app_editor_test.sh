#!/usr/bin/env bash
# The application's editor end to end, as a player meets it: a virtual display, a JACK server on
# its dummy backend and a fresh home folder. The page must be served and revealed at 483 x 578;
# then the mouse (xdotool, aimed from the page's own layout) copies the product address from the
# about dialog, audio makes the meters and the spectrum move, a factory preset moves the knobs, a
# knob drag moves its parameter, the save dialog writes a preset named with quotes and a
# backslash, the patchbay opens (581 x 578) and gets a cable, and the second
# panel opens. Killing the web view's child process must leave the application running, SIGTERM
# must end it with exit status 0 and save the cable, the preset and the knob, nothing may be left
# running, and a restart must draw the saved cable again and quit the same way.
#   app_editor_test.sh APP [SCREENSHOT_DIR]
set -euo pipefail
app="$(realpath "$1")"
shots="${2:+$(realpath -m "$2")}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

source "$here/app_env.sh"
source "$here/app_page.sh"
app_env_isolate "$0" "$@"
app_env_start editor-test
[ -n "$shots" ] && mkdir -p "$shots"
timing="$config/QuarnAudio/TorVexel_timing.log"
sizefile="$config/QuarnAudio/TorVexel_windowsize.txt"
website="${TORVEXEL_WEBSITE:-https://quarnaudio.example/torvexel}"
fail() {
  echo "FAIL: $*"
  [ -f "$work/app.log" ] && { echo "--- application log (last 40 lines)"; tail -n 40 "$work/app.log"; }
  [ -f "$timing" ] && { echo "--- timing file"; cat "$timing"; }
  exit 1
}

# The page's layout in CSS pixels, measured in chromium while the application starts.
layout_ids=(right-toggle center-toggle node-3 node-6 preset-selector-toggle "preset:Crunch Classic"
            logo-btn preamp-knob bass-knob spectrum-strip save-preset-btn "viewport:about-copy-btn")
TORVEXEL_LAYOUT_VIEWPORT=483x578 node "$here/app_layout.mjs" "${layout_ids[@]}" >"$work/layout.json" 2>"$work/layout.err" &
layout_pid=$!

started=$(date +%s%N)
TORVEXEL_TEST_RUN="editor-$$-1" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

wait_for 30 grep -q ">>> TOTAL LOAD (JS ready): " "$timing" 2>/dev/null \
  || fail "the page never asked to end the splash"
echo "page revealed after $(( ($(date +%s%N) - started) / 1000000 )) ms (application start to timing line)"
grep -q "=== TorVexel Load " "$timing" || fail "no load block in the timing file"
grep -q $'\r$' "$timing" || fail "the timing file does not use CR LF"

wait_for 10 test -f "$sizefile" || fail "no window-size file"
[ "$(cat "$sizefile")" = "483x578" ] || fail "window-size file holds '$(cat "$sizefile")', not 483x578"

wait "$layout_pid" || { cat "$work/layout.err"; fail "could not measure the page layout"; }

wait_for 10 has_editor 483 578 || fail "no 483x578 editor window on the display"
read -r ox oy <<<"$(editor_origin 483 578)"
echo "editor at $ox,$oy"

scale="0.8"   # 578 / 722: the page fills the default window at this scale

sleep 1.5
shot "$work/start.png"
crop="483x578+$ox+$oy"
gold="$(gold_fraction "$work/start.png" "$crop")"
echo "gold share of the revealed page: $gold"
python3 -c "import sys; sys.exit(0 if float('$gold') > 0.15 else 1)" || fail "the revealed page shows no faceplate"
white="$(convert "$work/start.png" -crop "$crop" +repage -fuzz 3% -fill black +opaque white -fill white -opaque white -format "%[fx:mean]" info:)"
python3 -c "import sys; sys.exit(0 if float('$white') < 0.05 else 1)" || fail "the window is mostly white ($white)"
[ -n "$shots" ] && cp "$work/start.png" "$shots/app-start-full.png" && convert "$work/start.png" -crop "$crop" +repage "$shots/app-start.png"

# The about dialog: the logo opens it, the copy button puts the address on the clipboard.
read -r x y <<<"$(screen_xy $(pos collapsed logo-btn))"; click_at "$x" "$y"
sleep 0.5
read -r cx cy <<<"$(pos collapsed viewport:about-copy-btn)"
click_at "$(python3 -c "print(round($ox + $cx))")" "$(python3 -c "print(round($oy + $cy))")"
sleep 0.5
copied="$(timeout 3 xclip -o -selection clipboard 2>/dev/null || true)"
[ "$copied" = "$website" ] || fail "the clipboard holds '$copied', not the product address"
xdotool key Escape
sleep 0.4

# Audio in: the input meter and the spectrum move.
meters="$(region 0 73 60 649)"
read -r sx sy <<<"$(pos collapsed spectrum-strip)"
spectrum="$(region "$(python3 -c "print($sx - 140)")" "$(python3 -c "print($sy - 38)")" 280 76)"
shot "$work/quiet.png"
in_port="$(jack_lsp | grep -m1 '^TorVexel:.*in' || true)"
[ -n "$in_port" ] || fail "the application has no JACK input"
jack_metro -b 60 -f 330 -A 0.8 -D 950 -n metro >/dev/null 2>&1 &
app_env_track $!
wait_for 5 bash -c 'jack_lsp | grep -q "^metro:"' || fail "jack_metro did not start"
jack_connect "$(jack_lsp | grep -m1 '^metro:')" "$in_port"
declare -A moved=()
both_moved() {  # a screenshot in which the meters and the spectrum both differ from the quiet one
  shot "$work/playing.png"
  local what
  for what in meters spectrum; do
    convert "$work/quiet.png" -crop "${!what}" +repage "$work/$what-quiet.png"
    convert "$work/playing.png" -crop "${!what}" +repage "$work/$what-playing.png"
    moved[$what]="$(changed_pixels "$work/$what-quiet.png" "$work/$what-playing.png")"
  done
  [ "${moved[meters]:-0}" -gt 50 ] && [ "${moved[spectrum]:-0}" -gt 50 ]
}
wait_until 20 both_moved || true
for what in meters spectrum; do
  echo "$what: ${moved[$what]} pixels changed while audio plays"
  [ -n "$shots" ] && cp "$work/$what-playing.png" "$shots/"
  [ "${moved[$what]:-0}" -gt 50 ] || fail "the $what did not move while audio played"
done

# A factory preset from the menu: the knobs follow.
read -r kx ky <<<"$(screen_xy $(pos collapsed preamp-knob))"
before="$work/knob-before.png"; after="$work/knob-after.png"
shot "$work/s1.png"; convert "$work/s1.png" -crop "60x60+$((kx-30))+$((ky-30))" +repage "$before"
read -r x y <<<"$(screen_xy $(pos collapsed preset-selector-toggle))"; click_at "$x" "$y"
sleep 0.4
read -r x y <<<"$(screen_xy $(pos collapsed "preset:Crunch Classic"))"; click_at "$x" "$y"
wait_for 5 grep -q "loadPreset called with index: 1" "$work/app.log" || fail "choosing Crunch Classic loaded nothing"
knob_moved() {
  shot "$work/s2.png"; convert "$work/s2.png" -crop "60x60+$((kx-30))+$((ky-30))" +repage "$after"
  diff_px="$(compare -metric AE -fuzz 5% "$before" "$after" null: 2>&1 || true)"
  [ "${diff_px%%.*}" -gt 20 ] 2>/dev/null
}
wait_until 15 knob_moved || fail "the preamp knob did not move after the preset ($diff_px pixels changed)"

# A knob moves its parameter: the bass knob dragged 40 px up from Crunch Classic's 4.0.
read -r x y <<<"$(screen_xy $(pos collapsed bass-knob))"
xdotool mousemove "$x" "$y" sleep 0.2 mousedown 1 sleep 0.1 mousemove "$x" $((y - 20)) sleep 0.1 mousemove "$x" $((y - 40)) \
  sleep 0.2 mouseup 1
sleep 0.5

# Save the sound as a preset through the save dialog, under a name with quotes and a backslash.
read -r x y <<<"$(screen_xy $(pos collapsed save-preset-btn))"; click_at "$x" "$y"
dialog=""
for _ in $(seq 1 50); do
  dialog="$(xwininfo -root -tree 2>/dev/null | awk '/"Save Preset"/ { print $(NF-1), $NF; exit }')"
  [ -n "$dialog" ] && break; sleep 0.1
done
[ -n "$dialog" ] || fail "the save dialog did not open"
read -r dsize dpos <<<"$dialog"
dw="${dsize%%x*}"; dh="$(cut -dx -f2 <<<"${dsize%%+*}")"
dx="$(cut -d+ -f2 <<<"$dpos")"; dy="$(cut -d+ -f3 <<<"$dpos")"
preset_name='Lead\solo "live" it'"'"'s'
sleep 0.5
click_at $(( dx + dw / 2 )) $(( dy + dh - 63 ))      # the file name field
xdotool type --delay 30 "$preset_name"
sleep 0.2
click_at $(( dx + dw - 55 )) $(( dy + dh - 24 ))      # Save
wait_for 5 test -f "$config/TorVexel/Presets/$preset_name.TVpreset" || fail "the dialog saved no '$preset_name.TVpreset'"
grep -qF "User preset saved: $config/TorVexel/Presets/$preset_name.TVpreset" "$work/app.log" || fail "no save line in the log"
sleep 0.5

# Open the patchbay: the window widens to 581 x 578 and remembers it.
read -r x y <<<"$(screen_xy $(pos collapsed right-toggle))"; click_at "$x" "$y"
wait_for 5 bash -c "[ \"\$(cat '$sizefile')\" = 581x578 ]" || fail "opening the patchbay left the window at $(cat "$sizefile")"
wait_for 5 has_editor 581 578 || fail "no 581x578 editor window after opening the patchbay"
read -r ox oy <<<"$(editor_origin 581 578)"
sleep 1

patchbay="$(region 484 73 182 649)"
shot "$work/nocable.png"; convert "$work/nocable.png" -crop "$patchbay" +repage "$work/patchbay-empty.png"

# A cable from jack 3 to jack 6.
read -r x1 y1 <<<"$(screen_xy $(pos patchbayOpen node-3))"
read -r x2 y2 <<<"$(screen_xy $(pos patchbayOpen node-6))"
xdotool mousemove "$x1" "$y1" sleep 0.2 mousedown 1 sleep 0.1 mousemove $(( (x1 + x2) / 2 )) $(( (y1 + y2) / 2 )) \
  sleep 0.1 mousemove "$x2" "$y2" sleep 0.2 mouseup 1
wait_for 5 grep -q "ROUTING: CONNECTED" "$work/app.log" || fail "the drag made no cable"
grep "ROUTING: CONNECTED" "$work/app.log" | head -n 1
xdotool mousemove 5 5   # away from the jack and its tooltip
sleep 1
shot "$work/cable.png"; convert "$work/cable.png" -crop "$patchbay" +repage "$work/patchbay-cable.png"

# Both panels open, for the record.
read -r x y <<<"$(screen_xy $(pos patchbayOpen center-toggle))"; click_at "$x" "$y"
wait_until 10 bash -c "[ \"\$(cut -dx -f1 '$sizefile')\" -gt 581 ]" \
  || fail "opening the second panel did not widen the window ($(cat "$sizefile"))"
# The page asks for the wider window at once and then follows its panel's transition, so the
# size file passes through several widths: wait until the window and the file agree.
second_panel_window() {
  width="$(cut -dx -f1 "$sizefile")"
  [ "$width" -gt 581 ] && has_editor "$width" 578
}
wait_until 15 second_panel_window \
  || { xwininfo -root -tree | grep -E "[0-9]+x[0-9]+\+" | head -8
       fail "no editor window as wide as the size file says after opening the second panel ($(cat "$sizefile"))"; }
if [ -n "$shots" ]; then
  sleep 1   # the page's own transition, for the picture
  read -r px py <<<"$(editor_origin "$width" 578)"
  shot "$work/both.png" && convert "$work/both.png" -crop "${width}x578+$px+$py" +repage "$shots/app-panels.png"
fi

# No framework assertion on the way.
if grep -q "JUCE Assertion" "$work/app.log"; then grep "JUCE Assertion" "$work/app.log" | head; fail "framework assertions in the log"; fi

# The web view's child process dies: the application lives on and still saves.
children="$(pgrep -P "$app_pid" || true)"
[ -n "$children" ] || fail "no web view child process"
for c in $children; do kill -KILL "$c"; done
sleep 2
kill -0 "$app_pid" 2>/dev/null || fail "the application died with its web view"

app_quit "$app_pid" || fail "the application did not quit cleanly after its web view died"
app_env_no_leftovers "editor-$$-1" || fail "processes of the application outlived it"

settings="$config/TorVexel.settings"
[ -f "$settings" ] || fail "no settings file after SIGTERM"
python3 "$here/decode_state.py" "$settings" >"$work/state.xml" || fail "could not read the saved state"
[ -n "$shots" ] && cp "$work/state.xml" "$shots/state.xml"
grep -q '<Connection src="2" dst="5"' "$work/state.xml" || fail "the saved state lacks the cable 3 -> 6"
python3 - "$work/state.xml" <<'PY' || fail "the saved state lacks Crunch Classic's preamp gain (6.6)"
import re, sys
m = re.search(r'id="preamp_gain" value="([^"]+)"', open(sys.argv[1]).read())
sys.exit(0 if m and abs(float(m.group(1)) - 6.6) < 1e-3 else 1)
PY
python3 - "$work/state.xml" <<'PY' || fail "the bass knob's drag did not reach the parameter"
import re, sys
m = re.search(r'id="bass" value="([^"]+)"', open(sys.argv[1]).read())
print("bass after the drag: " + (m.group(1) if m else "none"))
sys.exit(0 if m and float(m.group(1)) > 5.0 else 1)
PY
# A restart shows the session as it was saved: the cable is drawn again when the patchbay opens.
TORVEXEL_TEST_RUN="editor-$$-2" "$app" >"$work/app2.log" 2>&1 &
app_pid=$!
wait_for 30 bash -c "[ \"\$(grep -c 'TOTAL LOAD (JS ready)' '$timing')\" -ge 2 ]" || fail "the page was not revealed after a restart"
wait_for 10 has_editor 483 578 || { xwininfo -root -tree | grep -E "[0-9]+x[0-9]+\+" | head -8; grep -E "resized|TOTAL" "$work/app2.log"; fail "no 483x578 editor window after the restart (size file: $(cat "$sizefile"))"; }
read -r ox oy <<<"$(editor_origin 483 578)"
sleep 1
read -r x y <<<"$(screen_xy $(pos collapsed right-toggle))"; click_at "$x" "$y"
wait_for 5 has_editor 581 578 || fail "the patchbay did not open after the restart"
read -r ox oy <<<"$(editor_origin 581 578)"
sleep 1.5
patchbay="$(region 484 73 182 649)"
shot "$work/restored.png"; convert "$work/restored.png" -crop "$patchbay" +repage "$work/patchbay-restored.png"
[ -n "$shots" ] && cp "$work"/patchbay-*.png "$shots/"
# The cable from jack 3 to jack 6 passes through (106.1, 236.7) of the patchbay (the middle of its
# curve): dark where a cable is drawn, the panel's light chrome where none is.
read -r cx cy <<<"$(python3 -c "print(round(106.1 * $scale), round(236.7 * $scale))")"
luma() { convert "$1" -crop "3x3+$((cx - 1))+$((cy - 1))" +repage -colorspace Gray -format "%[fx:mean]" info:; }
empty="$(luma "$work/patchbay-empty.png")"; drawn="$(luma "$work/patchbay-cable.png")"; restored="$(luma "$work/patchbay-restored.png")"
echo "middle of the cable: $empty without it, $drawn as drawn, $restored after the restart"
python3 -c "import sys; sys.exit(0 if $empty > 0.5 and $drawn < 0.3 else 1)" || fail "the drawn cable is not where it should be"
python3 -c "import sys; sys.exit(0 if $restored < 0.3 else 1)" || fail "the restored patchbay does not show the saved cable"
app_quit "$app_pid" || fail "the restarted application did not quit cleanly"
app_env_no_leftovers "editor-$$-2" || fail "processes of the restarted application outlived it"
echo "PASS"
