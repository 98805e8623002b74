#!/usr/bin/env bash
# A long session as a player has it: the application with its window open on a virtual display, a
# JACK dummy server, a click track (jack_metro) playing through its input and the spectrum on (its
# default). Every 10 s the memory of the application and of every process below it (the web view's
# child process and the WebKit processes that child starts) is read from /proc/PID/smaps_rollup
# together with their CPU ticks, into a CSV:
#   - anonymous memory (heaps, JavaScript heaps, stacks; plus swap): what a leak makes grow, and
#     what other programs on the machine cannot change; the growth bound applies to it;
#   - RSS, summed (shared libraries count once per process), the figure a process monitor shows;
#   - PSS, summed (shared pages divided among the processes that map them): it drops when other
#     programs map the same libraries (another WebKit view, a second copy of the application).
#
# At the end it prints memory at start, after the settling minutes, after 10, 30 and 60 minutes
# when the run lasts that long, and at the end, each process's share, the growth after settling
# and the CPU share. Growth is the lowest sample of the last two minutes against the lowest of the
# two minutes after settling: the JavaScript heap and the allocators swing by several megabytes
# (for minutes when the machine is overloaded and collection lags), while what leaks cannot be
# given back and raises the lowest level. The peak and the slope of a straight line through every
# sample after settling are printed beside it. It fails when anonymous memory grew by more than the
# bound after settling, when a process of the web view died or was replaced during the run (a
# restarted web process would hide a leak), or when the page stopped drawing.
#
#   long_session_test.sh MINUTES [CSV]
#     TORVEXEL_APP             the application (default build/TorVexel_artefacts/Release/Standalone/TorVexel)
#     TORVEXEL_SETTLE_MINUTES  minutes before growth is counted (default 5, a third of shorter runs)
#     TORVEXEL_GROWTH_MB       allowed growth of anonymous memory after settling (default 4 MB)
#     TORVEXEL_SAMPLE_SECONDS  sampling period (default 10)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
minutes="${1:?usage: long_session_test.sh MINUTES [CSV]}"
csv_out="${2:-}"
app="${TORVEXEL_APP:-$root/build/TorVexel_artefacts/Release/Standalone/TorVexel}"
period="${TORVEXEL_SAMPLE_SECONDS:-10}"
bound_mb="${TORVEXEL_GROWTH_MB:-4}"
settle="${TORVEXEL_SETTLE_MINUTES:-$(python3 -c "print(min(5.0, $minutes / 3.0))")}"
[ -x "$app" ] || { echo "FAIL: no application at $app"; exit 1; }
case "$csv_out" in ""|/*) ;; *) csv_out="$PWD/$csv_out" ;; esac

source "$root/tests/app/app_env.sh"
app_env_isolate "$0" "$@"
app_env_start long-session
hz="$(getconf CLK_TCK)"
csv="$work/memory.csv"
fail() {
  echo "FAIL: $*"
  [ -f "$work/app.log" ] && { echo "--- application log (last 30 lines)"; tail -n 30 "$work/app.log"; }
  [ -n "$csv_out" ] && [ -f "$csv" ] && cp "$csv" "$csv_out"
  exit 1
}

# The kind of each process: the application itself, the web view's child (a fork of the
# application, with its name), WebKit's web and network processes, and anything else WebKit starts.
kind_of() {  # kind_of PID
  local comm
  comm="$(cat "/proc/$1/comm" 2>/dev/null || true)"
  if [ "$1" = "$app_pid" ]; then echo app
  else case "$comm" in
    WebKitWebProces*) echo web ;;
    WebKitNetworkPr*) echo network ;;
    "$(basename "$app" | cut -c1-15)") echo child ;;
    *) echo other ;;
  esac; fi
}

# One line of the CSV: seconds; anonymous memory + swap, RSS and PSS in kB summed over every
# process; anonymous memory + swap of each kind; the number of processes; CPU ticks summed over
# every process; and "kind:pid" of each process.
sample() {  # sample SECONDS
  local p kind anon rss pss ticks
  local -A by_kind=([app]=0 [child]=0 [web]=0 [network]=0 [other]=0)
  local total_anon=0 total_rss=0 total_pss=0 total_ticks=0 count=0 pids=""
  for p in "$app_pid" $(descendants "$app_pid"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    read -r anon rss pss < <(awk '/^Anonymous:|^Swap:/ { anon += $2 } /^Rss:/ { rss = $2 } /^Pss:/ { pss = $2 }
                                  END { print anon + 0, rss + 0, pss + 0 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo "0 0 0")
    ticks="$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat" 2>/dev/null || echo 0)"
    kind="$(kind_of "$p")"
    by_kind[$kind]=$(( by_kind[$kind] + anon ))
    total_anon=$(( total_anon + anon )); total_rss=$(( total_rss + rss )); total_pss=$(( total_pss + pss ))
    total_ticks=$(( total_ticks + ticks )); count=$(( count + 1 ))
    pids="$pids $kind:$p"
  done
  echo "$1,$total_anon,$total_rss,$total_pss,${by_kind[app]},${by_kind[child]},${by_kind[web]},${by_kind[network]},${by_kind[other]},$count,$total_ticks,${pids# }"
}

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for 30 grep -q ">>> TOTAL LOAD (JS ready): " "$config/QuarnAudio/TorVexel_timing.log" 2>/dev/null \
  || fail "the page was never revealed"
wait_for 10 has_editor 483 578 || fail "no editor window on the display"
read -r ox oy <<<"$(editor_origin 483 578)"

in_port="$(jack_lsp | grep -m1 '^TorVexel:.*in' || true)"
[ -n "$in_port" ] || fail "the application has no JACK input"
# A click track: a 1 kHz click of 30 ms at 120 beats a minute.
jack_metro -b 120 -f 1000 -A 0.5 -D 30 -n click >/dev/null 2>&1 &
app_env_track $!
wait_for 10 bash -c 'jack_lsp | grep -q "^click:"' || fail "jack_metro did not start"
jack_connect "$(jack_lsp | grep -m1 '^click:')" "$in_port"

# The page draws: two pictures of the window a moment apart differ while the click plays (the
# meters and the spectrum move).
page_draws() {
  local i moved
  for i in 1 2 3 4 5 6; do
    import -window root -crop "483x578+$ox+$oy" +repage "$work/a.png" 2>/dev/null
    sleep 0.17
    import -window root -crop "483x578+$ox+$oy" +repage "$work/b.png" 2>/dev/null
    moved="$({ compare -metric AE -fuzz 8% "$work/a.png" "$work/b.png" null: 2>&1 || true; } | cut -d' ' -f1 | cut -d. -f1)"
    [ "${moved:-0}" -gt 50 ] && return 0
  done
  return 1
}
page_draws || fail "the page does not move while the click track plays"

echo "seconds,anon_kb,rss_kb,pss_kb,app_anon_kb,child_anon_kb,web_anon_kb,network_anon_kb,other_anon_kb,processes,cpu_ticks,processes_by_kind" >"$csv"
total_seconds="$(python3 -c "print(round($minutes * 60))")"
first_pids=""
t0="$(date +%s%N)"
next=0
while :; do
  now=$(( ($(date +%s%N) - t0) / 1000000000 ))
  kill -0 "$app_pid" 2>/dev/null || fail "the application ended during the run"
  line="$(sample "$now")"
  echo "$line" >>"$csv"
  pids="$(tr ' ' '\n' <<<"${line##*,}" | grep -v '^other:' | sort | tr '\n' ' ')"
  [ -n "$first_pids" ] || first_pids="$pids"
  [ "$pids" = "$first_pids" ] || fail "the processes changed during the run: '$first_pids' became '$pids'"
  [ "$now" -ge "$total_seconds" ] && break
  next=$(( next + period ))
  wait_secs=$(( next - ($(date +%s%N) - t0) / 1000000000 ))
  [ "$wait_secs" -gt 0 ] && sleep "$wait_secs"
done
page_draws || fail "the page stopped moving during the run"
grep -q "^web:" <<<"$(tr ' ' '\n' <<<"$first_pids")" || fail "no WebKit web process below the application"

kill -TERM "$app_pid"
wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "SIGTERM did not end the application"
wait "$app_pid" 2>/dev/null || true
app_pid=""
[ -n "$csv_out" ] && cp "$csv" "$csv_out"

status=0
python3 - "$csv" "$settle" "$bound_mb" "$hz" <<'PY' || status=$?
import csv, statistics, sys
path, settle, bound, hz = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
rows = list(csv.DictReader(open(path)))
for r in rows:
    for k in r:
        if k != "processes_by_kind":
            r[k] = float(r[k])
mb = lambda kb: kb / 1024.0
kinds = ["app", "child", "web", "network", "other"]
present = [k for k in kinds if rows[0][k + "_anon_kb"] > 0]
end = rows[-1]["seconds"]
s0 = settle * 60
def at(seconds):
    return min(rows, key=lambda r: abs(r["seconds"] - seconds))
def lowest(column, lo, hi):
    return min(r[column] for r in rows if lo <= r["seconds"] <= hi)
def show(label, r):
    parts = ", ".join(f"{k} {mb(r[k + '_anon_kb']):.1f}" for k in present)
    print(f"  {label:<20} anonymous {mb(r['anon_kb']):6.1f} MB ({parts})   RSS {mb(r['rss_kb']):6.1f} MB   PSS {mb(r['pss_kb']):6.1f} MB")
print()
print(f"long session: {end / 60:.1f} min, click track through the input, spectrum on; "
      f"{int(rows[0]['processes'])} processes ({rows[0]['processes_by_kind']})")
show("start", rows[0])
show(f"after {settle:g} min (settled)", at(s0))
for m in (10, 30, 60):
    if m * 60 != s0 and m * 60 < end - 5:
        show(f"after {m} min", at(m * 60))
show(f"end ({end / 60:.1f} min)", rows[-1])
w = max(1.0, min(120.0, (end - s0) / 2))   # two minutes, or half of what follows settling
def growth(column):
    return mb(lowest(column, end - w, end) - lowest(column, s0, s0 + w))
after = [r for r in rows if r["seconds"] >= s0]
def trend(column):  # MB an hour
    if len(after) < 3:
        return 0.0
    return statistics.linear_regression([r["seconds"] / 3600.0 for r in after], [mb(r[column]) for r in after]).slope
total = growth("anon_kb")
print(f"  growth after settling (lowest sample of the last {w / 60:g} min against the {w / 60:g} min after settling):")
print(f"    anonymous {total:+.2f} MB (bound {bound:g} MB), trend {trend('anon_kb'):+.1f} MB an hour; "
      + ", ".join(f"{k} {growth(k + '_anon_kb'):+.2f}" for k in present))
print(f"    RSS {growth('rss_kb'):+.2f} MB, trend {trend('rss_kb'):+.1f} MB an hour")
peak = max(after, key=lambda r: r["anon_kb"])
print(f"  peak after settling: anonymous {mb(peak['anon_kb']):.1f} MB at {peak['seconds'] / 60:.1f} min")
cpu = 100.0 * (rows[-1]["cpu_ticks"] - rows[0]["cpu_ticks"]) / hz / max(1.0, end)
print(f"  CPU share: {cpu:.1f} % of one core (the application and its web view processes, whole run)")
sys.exit(0 if total <= bound else 1)
PY
[ "$status" -eq 0 ] && echo "PASS: memory settled (anonymous memory grew by at most ${bound_mb} MB after settling)" \
                    || echo "FAIL: anonymous memory grew by more than ${bound_mb} MB after settling"
exit "$status"
