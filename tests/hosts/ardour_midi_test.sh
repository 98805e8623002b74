#!/usr/bin/env bash
# The plug-ins fed MIDI in Ardour 7, as a player who records a footswitch into a session has it:
# the DI take on an audio track and the footswitch's control changes in a region on a MIDI track
# both play into a bus (an audio and a MIDI input) that has the plug-in on it, and the plug-in's
# saved state (the session's copy of it) binds control change 20 on channel 1 to BYPASS. The
# region presses the footswitch (127) a little after a second and lets it go (0) later; the CC
# lane is set to discrete steps, as a footswitch's lane is in Ardour (a line drawn between the
# two values would send every value in between). An offline export of the session must null to
# -100 dBFS against torvexel-render with the same MIDI file and the same binding (--midi,
# --midi-map) and the same settings (1x, autogain off, the gate at -60 dB set through the host);
# it must differ from the render without MIDI from the press on, and not before; and a second
# export, in a fresh Ardour, must be the same to the bit.
# The plug-in applies MIDI at the start of the block it arrives in (the host's cycles; the
# renderer ends a block at each event), so the presses are put where Ardour starts a block: the
# bus's blocks begin at the engine's cycle length times n plus the plug-in's latency on the
# session's timeline (Ardour plays the tracks that much ahead to make up for the latency), and
# the times are on the grid of Ardour's MIDI regions (1,920 ticks a beat: 12.5 samples at the
# session's 120 beats a minute).
# Runs headless like ardour_render_test.sh (Ardour's Lua session tool on its dummy backend, a
# home of its own), with the same handling of Ardour's own export faults.
# Usage: ardour_midi_test.sh BUILD_DIR [KEEP_DIR]   (KEEP_DIR: keep sessions, renders and logs)
# Environment: TORVEXEL_ARDOUR_KINDS, the formats to test (default "VST3 LV2").
set -uo pipefail

build="$(cd "${1:?usage: $0 BUILD_DIR [KEEP_DIR]}" && pwd)"
keep="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
artefacts="$build/TorVexel_artefacts/Release"
[ -d "$artefacts" ] || artefacts="$(dirname "$(ls -d "$build"/TorVexel_artefacts/*/LV2 2>/dev/null | head -n 1)")"
lv2_bundle="$artefacts/LV2/TorVexel.lv2"
vst3_bundle="$artefacts/VST3/TorVexel.vst3"
render="$build/tools/torvexel-render"
lua="$here/ardour_render.lua"
uri="urn:quarnaudio:torvexel"
limit_db=-100
read -r -a kinds <<<"${TORVEXEL_ARDOUR_KINDS:-VST3 LV2}"
load=0
wrapper=()
asan=0
binding="1:20:bypass:latch"

for kind in "${kinds[@]}"; do
  case "$kind" in LV2|VST3) ;; *) echo "FAIL: no plug-in format $kind"; exit 1;; esac
done
for tool in ardour7-lua python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
for path in "$lv2_bundle" "$vst3_bundle" "$render"; do
  [ -e "$path" ] || { echo "FAIL: $path is missing"; exit 1; }
done

source "$here/ardour_host.sh"

frames="$(helper di "$work/di.wav")" || { fail "could not write the DI file"; exit 1; }
settings=(--set oversampling=0 --set autogain=0 --set gate_threshold=-60)
"$render" --quiet "${settings[@]}" "$work/di.wav" "$work/out/reference.wav" \
  || { fail "torvexel-render failed"; exit 1; }

# on_grid FROM BLOCK LATENCY: the first sample from FROM on where the plug-in's block starts
# (BLOCK * n + LATENCY) that is also on the grid of Ardour's MIDI regions (25 samples).
on_grid() {
  python3 -c "
import sys
t, block, latency = (int(v) for v in sys.argv[1:])
while (t - latency) % block or t % 25:
    t += 1
print(t)" "$@"
}

for kind in "${kinds[@]}"; do
  problems=""
  notes=""
  session="$work/sessions/$kind"
  line="$kind:"
  if [ "$kind" = LV2 ]; then
    plugin="$uri"; params=(oversampling=0 autogain=0 gate_threshold=-60)
  else
    # VST3 parameters by label, normalised: 1x is the first of four choices, the gate's range
    # is -90 to -20 dB.
    plugin="TorVexel"; params=(Oversampling=0 Autogain=0 "NoiseGate=$(python3 -c "print(30 / 70)")")
  fi

  log="$work/logs/create-$kind.log"
  ardour "$log" create-midi "$session" tv "$kind" "$plugin" "${params[@]}"
  code=$?
  if ! grep -q '^@done' "$log"; then
    run_status "$log" "$code" "making the session" || true
    fail "$line could not make the session $(grep -m1 '^@error' "$log")$problems"; tail -n 15 "$log"; continue
  fi
  run_status "$log" "$code" "after making the session"
  block="$(field block "$log")"
  latency="$(field latency "$log")"
  [ "$(field feeds "$log")" = "audio=true midi=true" ] || problems="$problems; the tracks do not feed the bus ($(field feeds "$log"))"
  [ "$(field plugin-midi-in "$log")" = 1 ] || problems="$problems; Ardour gives the plug-in $(field plugin-midi-in "$log") MIDI input(s), not 1"
  [ "$latency" = 5 ] || problems="$problems; latency at 1x is $latency, not 5"
  case "$block" in ''|*[!0-9]*|0) fail "$line no cycle length from Ardour ($block)"; continue;; esac

  # The press a little after the first second (while the second note rings), the release in
  # the chord, both where a block starts.
  press="$(on_grid 52800 "$block" "$latency")"
  release="$(on_grid 120000 "$block" "$latency")"
  midi="$work/pedal-$kind.mid"
  helper midi-file "$midi" "$press:1:20:127" "$release:1:20:0"
  if ! helper add-region "$session/tv.ardour" "$work/di.wav" Take "$frames" \
      || ! helper add-midi-region "$session/tv.ardour" "$midi" Pedal "$frames" 20 \
      || ! helper add-midi-map "$session" "$binding" >/dev/null; then
    fail "$line could not put the regions and the binding into the session"; continue
  fi
  reference="$work/out/reference-$kind.wav"
  "$render" --quiet "${settings[@]}" --midi "$midi" --midi-map "$binding" "$work/di.wav" "$reference" \
    || { fail "$line torvexel-render --midi failed"; continue; }
  line="$line block $block, latency $latency, CC 20 at $press (127) and $release (0)"

  # The renderer itself: the footswitch is heard from the press on, not before.
  read -r changed changed_db <<<"$(helper first-difference "$work/out/reference.wav" "$reference")"
  notes="$notes, torvexel-render changes at $changed (by $changed_db dBFS)"
  if [ "$changed" = none ] || [ "$changed" -gt "$press" ] || [ "$changed" -lt $((press - latency)) ]; then
    problems="$problems; torvexel-render --midi does not change its output at the press"
  fi
  python3 -c "import sys; sys.exit(0 if '$changed_db' != '' and float('$changed_db') > -40 else 1)" \
    || problems="$problems; the footswitch does not change the render enough to tell"

  if export_session "$session" "$kind"; then
    read -r diff_db compared peak_db <<<"$(helper compare "$work/out/$kind.wav" "$reference" 0)"
    read -r host_changed _ <<<"$(helper first-difference "$work/out/reference.wav" "$work/out/$kind.wav")"
    line="$line, export against torvexel-render --midi $diff_db dBFS over $compared frames (peak $peak_db dBFS), changes at $host_changed"
    within_limit "$diff_db" || problems="$problems; the export differs from torvexel-render --midi by more than $limit_db dBFS"
    [ "$host_changed" = "$changed" ] || problems="$problems; the export does not change where torvexel-render does"

    if export_session "$session" "$kind-again"; then
      repeat="$(helper same "$work/out/$kind.wav" "$work/out/$kind-again.wav")"
      line="$line, exported again: $repeat"
      [ "$repeat" = identical ] || problems="$problems; the second export differs"
    fi
  fi

  if [ -z "$problems" ]; then echo "$line$notes: ok"; else fail "$line$notes$problems"; fi
done

[ -s "$work/host-faults" ] && echo "Ardour's own export crashed $(wc -l <"$work/host-faults") time(s), each backtrace in its code alone: $(cut -d' ' -f1 "$work/host-faults" | tr '\n' ' ')"
if [ "$failed" -ne 0 ]; then echo "$failed check(s) failed"; exit 1; fi
echo "all checks passed"
