#!/usr/bin/env bash
# The LV2 and VST3 plug-ins in Ardour 7, as a user meets them there: a DI take on a mono track
# with the plug-in on it, the session saved and opened again, then exported offline to a float
# WAV (no dither, no normalising) and the track bounced with processing. Both must null against
# torvexel-render with the same settings (built-in cabinet, autogain off, the noise gate set to
# -60 dB through the host like any automatable parameter) to -100 dBFS or
# better, for each oversampling factor, sample for sample (Ardour compensates the latency the
# plug-in reports, torvexel-render takes the same latency out). Also:
# the plug-in's I/O (one input, a stereo output), its latency being the real delay (each
# factor's export lines up with the 1x one), and the same export made again in a fresh Ardour
# being bit-identical. One more session per format (at 2x) has a patch cable with its own
# equaliser written into the plug-in's saved state, as a player who drew and shaped it would
# have saved it: reopened, its export and bounce must null against torvexel-render --cable.
# Ardour ending on a signal (a crash or an abort) is a failure wherever it
# happens, also after a finished export.
# Runs headless: Ardour's Lua session tool on its dummy audio backend, no display, no JACK, with
# its own home folder.
# Usage: ardour_render_test.sh BUILD_DIR [KEEP_DIR]   (KEEP_DIR: keep sessions, renders and logs)
# Environment (the long form in scripts/long-tests.sh sets them):
#   TORVEXEL_ARDOUR_EXPORTS=N   exports of each session, all identical to the first (default 2)
#   TORVEXEL_ARDOUR_LOAD=N      N busy loops (niced) run beside Ardour for the whole test, and
#                               every Ardour run is held to one core, which its threads then share
#                               with them (default 0: no load, Ardour on any core)
#   TORVEXEL_ARDOUR_KINDS       the formats to test (default "LV2 VST3"); "none" is the same
#                               session with no plug-in on the track, exported as often, to
#                               tell Ardour's own faults from the plug-in's
#   TORVEXEL_ARDOUR_FACTORS     the oversampling factors to test (default "1 2 4 8")
#   TORVEXEL_ARDOUR_CABLE       the equalised cable of the extra session, SRC:DST:LOW:MID:HIGH:MIX:PHASE
#                               (default 0:5:-6:4:3:70:1), or "none" for no such session
#   TORVEXEL_ARDOUR_WRAPPER     a command that Ardour's export and bounce runs are started under,
#                               e.g. a memory checker; a wrapper that reports errors must exit
#                               with a status from 100 to 127 when it found any
#   TORVEXEL_ARDOUR_ASAN=1      for plug-ins built with AddressSanitizer (TORVEXEL_SANITIZE=
#                               address,undefined): its runtime is preloaded into every Ardour
#                               run and the VST3 scanner (Ardour itself stays uninstrumented,
#                               its allocator is the runtime's), the first report ends the run
#                               and is kept beside its log; a report is a failure unless it lies
#                               in Ardour's export code alone, like a crash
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
all_factors=(1 2 4 8)   # the oversampling choices 0-3
read -r -a kinds <<<"${TORVEXEL_ARDOUR_KINDS:-LV2 VST3}"
read -r -a factors <<<"${TORVEXEL_ARDOUR_FACTORS:-1 2 4 8}"
cable="${TORVEXEL_ARDOUR_CABLE:-0:5:-6:4:3:70:1}"
cable_factor=2
exports="${TORVEXEL_ARDOUR_EXPORTS:-2}"
load="${TORVEXEL_ARDOUR_LOAD:-0}"
read -r -a wrapper <<<"${TORVEXEL_ARDOUR_WRAPPER:-}"
asan="${TORVEXEL_ARDOUR_ASAN:-0}"

case "$exports" in ''|*[!0-9]*|0) echo "FAIL: TORVEXEL_ARDOUR_EXPORTS must be 1 or more"; exit 1;; esac
case "$load" in ''|*[!0-9]*) echo "FAIL: TORVEXEL_ARDOUR_LOAD must be a count"; exit 1;; esac
for factor in "${factors[@]}"; do
  case " ${all_factors[*]} " in *" $factor "*) ;; *) echo "FAIL: no oversampling factor $factor"; exit 1;; esac
done
for kind in "${kinds[@]}"; do
  case "$kind" in LV2|VST3|none) ;; *) echo "FAIL: no plug-in format $kind"; exit 1;; esac
done
cases=("${factors[@]}")
if [ "$cable" != none ]; then
  [[ "$cable" =~ ^[0-9]+:[0-9]+(:-?[0-9]+){3}:[0-9]+:[01]$ ]] || { echo "FAIL: TORVEXEL_ARDOUR_CABLE='$cable' is not SRC:DST:LOW:MID:HIGH:MIX:PHASE"; exit 1; }
  cases+=(cable)
fi

case "$asan" in 0|1) ;; *) echo "FAIL: TORVEXEL_ARDOUR_ASAN must be 0 or 1"; exit 1;; esac
[ "$asan" = 1 ] && [ "${#wrapper[@]}" -gt 0 ] && { echo "FAIL: TORVEXEL_ARDOUR_ASAN and TORVEXEL_ARDOUR_WRAPPER do not go together"; exit 1; }

for tool in ardour7-lua lv2info python3 taskset; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
for path in "$lv2_bundle" "$vst3_bundle" "$render"; do
  [ -e "$path" ] || { echo "FAIL: $path is missing"; exit 1; }
done

source "$here/ardour_host.sh"

# The LV2 description: Ardour gives a track every audio port an LV2 plug-in has.
lv2info "$uri" >"$work/lv2info.txt" 2>&1 || { fail "lv2info does not know $uri"; exit 1; }
read -r lv2_in lv2_out lv2_groups <<<"$(helper lv2-ports "$work/lv2info.txt")"
line="LV2 description: $lv2_in audio input(s), $lv2_out audio output(s) in $lv2_groups group(s)"
if [ "$lv2_in" = 1 ] && [ "$lv2_out" = 2 ]; then echo "$line: ok"; else fail "$line, expected 1 input and 2 outputs"; fi

# The DI take and torvexel-render's renders of it, one per oversampling factor.
frames="$(helper di "$work/di.wav")" || { fail "could not write the DI file"; exit 1; }
choice() { local i; for i in "${!all_factors[@]}"; do [ "${all_factors[$i]}" = "$1" ] && echo "$i"; done; }
for factor in "${factors[@]}"; do
  "$render" --quiet --set "oversampling=$(choice "$factor")" --set autogain=0 --set gate_threshold=-60 \
    "$work/di.wav" "$work/out/reference-${factor}x.wav" \
    || { fail "torvexel-render failed at ${factor}x"; exit 1; }
done
if [ "$cable" != none ]; then
  "$render" --quiet --set "oversampling=$(choice "$cable_factor")" --set autogain=0 --set gate_threshold=-60 \
    --cable "$cable" "$work/di.wav" "$work/out/reference-cable.wav" \
    || { fail "torvexel-render failed with --cable $cable"; exit 1; }
fi

# The load: busy loops on every core for as long as Ardour runs (stopped by cleanup). A user's
# machine bounces while other programs run; the host's threads and the plug-in's then start and
# finish their work in other orders than on an idle machine.
for ((n = 0; n < load; n++)); do
  nice -n 10 bash -c 'while :; do :; done' &
  load_pids+=($!)
done
[ "$load" -gt 0 ] && echo "load: $load busy loop(s), each Ardour run on one core"


# export_bare FACTOR: the session without a plug-in, exported as often as the plug-in's: what
# Ardour does on its own. Its crashes are counted and their backtraces kept, none of it fails.
export_bare() {
  local session="$work/sessions/none-$1" log="$work/logs/create-none-$1.log" n done_=0 crashed=0
  ardour "$log" create "$session" tv none none
  if ! grep -q '^@done' "$log" || ! helper add-region "$session/tv.ardour" "$work/di.wav" DI "$frames"; then
    fail "no plug-in: could not make the session $(grep -m1 '^@error' "$log")"; return
  fi
  for ((n = 1; n <= exports; n++)); do
    log="$work/logs/none-$1-$n.log"
    wrapped=1
    ardour "$log" render "$session" tv "$export_preset" "$work/out" "$frames" "none-$1-$n" none
    local code=$?
    wrapped=0
    grep -q "^@exported none-$1-$n\$" "$log" && done_=$((done_ + 1))
    if [ "$code" -gt 128 ]; then
      crashed=$((crashed + 1))
      host_own "$log" >/dev/null 2>&1 || true   # keeps the backtrace beside the log
      echo "  no plug-in, export $n: Ardour ended on signal $((code - 128))$(grep -m1 -E 'free\(\)|corrupted|double free|malloc|ERROR: AddressSanitizer' "$log" | sed 's/^/: /')"
    fi
    rm -f "$work/out/none-$1-$n.wav"
  done
  echo "no plug-in: $exports export(s), $done_ finished, Ardour crashed in $crashed"
}

for kind in "${kinds[@]}"; do
  if [ "$kind" = none ]; then export_bare "${factors[0]}"; continue; fi
  plugin="$uri"; [ "$kind" = VST3 ] && plugin="TorVexel"
  for factor in "${cases[@]}"; do
    # The cable case: its own session at cable_factor, compared with its own reference.
    if [ "$factor" = cable ]; then
      i="$(choice "$cable_factor")"
      reference="$work/out/reference-cable.wav"
      line="$kind ${cable_factor}x with the cable $cable in its saved state:"
    else
      i="$(choice "$factor")"
      reference="$work/out/reference-${factor}x.wav"
      line="$kind ${factor}x:"
    fi
    session="$work/sessions/$kind-$factor"
    notes=""
    problems=""
    # The host's value of the choice: LV2 takes the plain index, VST3 the normalised value.
    # The noise gate at -60 dB closes on the take's tails: LV2 takes decibels, VST3 the
    # normalised value of "Noise Gate" (-90 to -20 dB).
    if [ "$kind" = LV2 ]; then
      value="$i"; gate="gate_threshold=-60"
    else
      value="$(python3 -c "print($i / 3)")"; gate="NoiseGate=$(python3 -c "print(30 / 70)")"
    fi

    log="$work/logs/create-$kind-$factor.log"
    ardour "$log" create "$session" tv "$kind" "$plugin" "oversampling=$value" autogain=0 "$gate"
    code=$?
    if ! grep -q '^@done' "$log" || ! helper add-region "$session/tv.ardour" "$work/di.wav" DI "$frames"; then
      run_status "$log" "$code" "making the session" || true
      fail "$line could not make the session $(grep -m1 '^@error' "$log")$problems"; tail -n 15 "$log"; continue
    fi
    run_status "$log" "$code" "after making the session"
    if [ "$factor" = cable ]; then
      # Drawn into the saved state; the reference without it shows that the cable is heard.
      helper add-cable "$session" "$cable" >/dev/null || { fail "$line could not write the cable into the saved state"; continue; }
      [ -f "$work/out/reference-${cable_factor}x.wav" ] || "$render" --quiet --set "oversampling=$i" --set autogain=0 \
        --set gate_threshold=-60 "$work/di.wav" "$work/out/reference-${cable_factor}x.wav"
      read -r cable_db _ <<<"$(helper compare "$reference" "$work/out/reference-${cable_factor}x.wav" 0)"
      notes="$notes, the cable changes the render by $cable_db dBFS"
      python3 -c "import sys; sys.exit(0 if float('$cable_db') > -40 else 1)" \
        || problems="$problems; the cable does not change the render enough to tell"
    fi
    [ "$kind" = LV2 ] && notes="$notes, saved state $(helper lv2-state "$session" oversampling autogain gate_threshold)"

    # The export: Ardour has compensated the reported latency, as torvexel-render does.
    if export_session "$session" "$kind-$factor"; then
      [ "$kind" = VST3 ] && notes="$notes, reopened with $(sed -n 's/^@param \(Oversampling\|Autogain\|Noise Gate\)=/\1=/p' "$last_log" | tr '\n' ' ' | sed 's/ $//')"
      read -r io_in io_out <<<"$(field io "$last_log")"
      latency="$(field latency "$last_log")"
      read -r diff_db compared peak_db <<<"$(helper compare "$work/out/$kind-$factor.wav" "$reference" 0)"
      line="$line latency $latency, I/O $io_in in $io_out out, export difference $diff_db dBFS over $compared frames (peak $peak_db dBFS)"
      io_ok=no; [ "$io_in" = 1 ] && [ "$io_out" = 2 ] && io_ok=yes
      [ "$io_ok" = yes ] || problems="$problems; the plug-in's I/O is not 1 in, 2 out"
      # At 1x: the band-limited chain's sample and the treble filter's four.
      [ "$factor" = 1 ] && [ "$latency" != 5 ] && problems="$problems; latency at 1x is not 5"
      within_limit "$diff_db" || problems="$problems; the export differs by more than $limit_db dBFS"

      # The reported latency is the real delay rounded to a sample: after Ardour's compensation
      # each factor's export lines up with the 1x one to within half a sample (and a little for
      # the estimate). A mix of other outputs would hide that.
      if [ "$factor" != 1 ] && [ "$factor" != cable ] && [ "$io_ok" = yes ] && [ -f "$work/out/$kind-1.wav" ]; then
        offset="$(helper lag "$work/out/$kind-1.wav" "$work/out/$kind-$factor.wav" 16)"
        line="$line, offset against 1x $offset samples"
        python3 -c "import sys; sys.exit(0 if abs(float('$offset')) < 0.6 else 1)" \
          || problems="$problems; the reported latency is not the delay"
      fi

      # The same export again, each in a fresh Ardour, gives the same samples every time.
      if [ "$exports" -gt 1 ] && [ "$factor" != cable ]; then
        identical=0
        for ((n = 2; n <= exports; n++)); do
          again="$kind-$factor-again-$n"
          export_session "$session" "$again" || continue
          repeat="$(helper same "$work/out/$kind-$factor.wav" "$work/out/$again.wav")"
          if [ "$repeat" = identical ]; then
            identical=$((identical + 1))
            rm -f "$work/out/$again.wav"   # the differing ones stay for a look
          else
            problems="$problems; export $n: $repeat (latency $(field latency "$last_log"))"
          fi
        done
        line="$line, exported again $((exports - 1)) time(s): $identical identical"
        [ "$identical" = $((exports - 1)) ] || problems="$problems; a repeated export differs or failed"
      fi
    fi

    # The editor's bounce with processing: the track's signal ahead of its panner, a file per
    # channel, also lined up by Ardour.
    log="$work/logs/bounce-$kind-$factor.log"
    wrapped=1
    ardour "$log" bounce "$session" tv "$frames" bounce
    code=$?
    wrapped=0
    mapfile -t channels < <(field_all bounced "$log")
    if grep -q '^@error' "$log" || [ "${#channels[@]}" -eq 0 ]; then
      problems="$problems; the bounce failed $(grep -m1 '^@error' "$log")"
    elif [ "${#channels[@]}" -ne 2 ]; then
      line="$line, bounce of ${#channels[@]} channels"
      problems="$problems; the bounce is not stereo"
    else
      helper join "$work/out/$kind-$factor-bounce.wav" "${channels[@]}"
      read -r diff_db _ <<<"$(helper compare "$work/out/$kind-$factor-bounce.wav" "$reference" 0)"
      line="$line, bounce difference $diff_db dBFS"
      within_limit "$diff_db" || problems="$problems; the bounce differs by more than $limit_db dBFS"
    fi
    run_status "$log" "$code" "bounce"

    if [ -z "$problems" ]; then echo "$line$notes: ok"; else fail "$line$notes$problems"; fi
  done
done

if [ "$asan" = 1 ]; then
  reports=("$work"/logs/*.asan)
  [ -f "${reports[0]}" ] || reports=()
  echo "AddressSanitizer: $runs_all Ardour run(s), ${#reports[@]} report(s)$([ "${#reports[@]}" -gt 0 ] && printf ' (%s)' "$(basename -a "${reports[@]}" | tr '\n' ' ' | sed 's/ $//')")"
fi
[ -s "$work/host-faults" ] && echo "Ardour's own export crashed $(wc -l <"$work/host-faults") time(s), each backtrace in its code alone (see the README): $(cut -d' ' -f1 "$work/host-faults" | tr '\n' ' ')"
if [ "$failed" -ne 0 ]; then echo "$failed check(s) failed"; exit 1; fi
echo "all checks passed"
