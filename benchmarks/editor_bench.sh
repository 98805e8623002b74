#!/usr/bin/env bash
# The editor's two figures, measured on a virtual display with a JACK dummy server:
#   - page reveal: time from the editor's construction to the page asking to end the splash
#     (the ">>> TOTAL LOAD (JS ready): " line of the load-timing file), over several starts;
#   - idle CPU: the application plus its web view processes with the window open and no input,
#     sampled from /proc over 10 seconds, with the spectrum on (its default) and off.
#   editor_bench.sh APP [STARTS]
set -euo pipefail
app="$1"
starts="${2:-5}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tests/app/app_env.sh"
app_env_isolate "$0" "$@"
app_env_start editor-bench
timing="$config/QuarnAudio/TorVexel_timing.log"
hz="$(getconf CLK_TCK)"

cpu_ticks() {  # user + system ticks of a process and everything below it
  local total=0 p
  for p in "$1" $(descendants "$1"); do
    [ -r "/proc/$p/stat" ] || continue
    total=$(( total + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat") ))
  done
  echo "$total"
}
idle_share() {  # percent of one core over SECONDS
  local a b
  a="$(cpu_ticks "$app_pid")"; sleep "$1"; b="$(cpu_ticks "$app_pid")"
  python3 -c "print(f'{100.0 * ($b - $a) / $hz / $1:.1f}')"
}

reveals=()
for i in $(seq 1 "$starts"); do
  lines_before="$(grep -c "TOTAL LOAD (JS ready)" "$timing" 2>/dev/null || true)"
  "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  # (until the application writes its timing file, grep counts nothing: that counts as 0)
  wait_for 30 bash -c "n=\$(grep -c 'TOTAL LOAD (JS ready)' '$timing' 2>/dev/null); [ \"\${n:-0}\" -gt '${lines_before:-0}' ]" \
    || { echo "the page was never revealed"; exit 1; }
  reveals+=("$(grep "TOTAL LOAD (JS ready)" "$timing" | tail -n 1 | sed 's/.*: \([0-9.]*\)ms.*/\1/')")
  if [ "$i" -lt "$starts" ]; then
    kill -TERM "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""
  fi
done

sleep 3   # let start-up work settle
spectrum_on="$(idle_share 10)"

# Switch the spectrum off with its button, aimed from the page's layout.
node "$root/tests/app/app_layout.mjs" spectrum-toggle >"$work/layout.json"
read -r sx sy <<<"$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))["collapsed"]["spectrum-toggle"]; print(d["x"], d["y"])' "$work/layout.json")"
read -r ox oy <<<"$(editor_origin 483 578)"
xdotool mousemove "$(python3 -c "print(round($ox + $sx * 0.8))")" "$(python3 -c "print(round($oy + $sy * 0.8))")" click 1
sleep 2
spectrum_off="$(idle_share 10)"

python3 - "${reveals[@]}" <<PY
import statistics, sys
reveals = [float(v) for v in sys.argv[1:]]
print()
print("editor (483 x 578 window, Xvfb, JACK dummy 48 kHz / 256)")
print(f"  page revealed after construction: median {statistics.median(reveals):.0f} ms "
      f"(min {min(reveals):.0f}, max {max(reveals):.0f}, {len(reveals)} starts)   target < 1000 ms")
print(f"  idle CPU, spectrum on:  {float('$spectrum_on'):.1f} % of one core   target < 15 %")
print(f"  idle CPU, spectrum off: {float('$spectrum_off'):.1f} % of one core")
PY
