#!/usr/bin/env bash
# Times the processor benchmarks of two builds side by side and prints each one's median
# nanoseconds per sample and the ratio NEW / OLD.
#   benchmarks/compare_speed.sh OLD NEW [ROUNDS] [FILTER]
# OLD and NEW are build folders (holding benchmarks/torvexel_benchmarks) or the programs
# themselves. The builds take turns, ROUNDS times (default 3), each turn 5 repetitions of the
# benchmarks matching FILTER (default "Processor"), so a change in the machine's load falls on
# both alike; the medians are over every repetition of every round.
set -euo pipefail
program() { if [ -x "$1" ] && [ ! -d "$1" ]; then echo "$1"; else echo "$1/benchmarks/torvexel_benchmarks"; fi; }
old="$(program "$1")"; new="$(program "$2")"; rounds="${3:-3}"; filter="${4:-Processor}"
for p in "$old" "$new"; do [ -x "$p" ] || { echo "compare_speed: $p is missing" >&2; exit 2; }; done
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT

for round in $(seq 1 "$rounds"); do
  for side in old new; do
    prog="$old"; [ "$side" = new ] && prog="$new"
    "$prog" --benchmark_filter="$filter" --benchmark_repetitions=5 --benchmark_out="$work/$side-$round.json" \
      --benchmark_out_format=json >/dev/null 2>&1
  done
done

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys, os
work, rounds = sys.argv[1], int(sys.argv[2])
times = {"old": {}, "new": {}}
for side in times:
    for r in range(1, rounds + 1):
        for b in json.load(open(os.path.join(work, f"{side}-{r}.json")))["benchmarks"]:
            if b.get("run_type") != "iteration":
                continue
            name = b["run_name"].split("/min_warmup")[0]
            per_sample = b.get("ns_per_sample", b["real_time"])
            times[side].setdefault(name, []).append(per_sample)
print(f"{'benchmark':<32} {'old':>10} {'new':>10} {'new/old':>8}")
worst = 0.0
for name in times["old"]:
    o, n = statistics.median(times["old"][name]), statistics.median(times["new"].get(name, [float('nan')]))
    worst = max(worst, n / o)
    print(f"{name:<32} {o:>10.3f} {n:>10.3f} {n / o:>8.3f}")
print(f"largest ratio: {worst:.3f}")
PY
