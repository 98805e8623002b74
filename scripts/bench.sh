#!/usr/bin/env bash
# Builds the Release benchmarks and torvexel-render, runs them and prints the speed table and
# the aliasing table.
#   scripts/bench.sh                       everything
#   scripts/bench.sh --benchmark_filter=Processor/8x    Google Benchmark options pass through
# The build goes to $TORVEXEL_BUILD_DIR (default ./build, as for scripts/build.sh), in Release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_BUILD_DIR:-$root/build}"

if [ ! -f "$root/third_party/juce/CMakeLists.txt" ]; then
  bash "$root/scripts/setup.sh"
fi

cmake -S "$root" --preset release -B "$build" -DTORVEXEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target torvexel_benchmarks torvexel_aliasing torvexel-render TorVexel_Standalone

cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo
echo "CPU: ${cpu:-unknown}, $(nproc) cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Targets (full processBlock, 48 kHz, blocks of 256, one core): 1x >= 600x real time, 2x >= 400x,"
echo "4x >= 250x, 8x >= 150x, with no cables and with cables; torvexel-render on a 60 s file >= 400x at 1x"
echo

# Each benchmark runs several times; the table shows the median of the repetitions.
repetitions="${TORVEXEL_BENCH_REPETITIONS:-5}"
results="$build/benchmarks/results.json"
"$build/benchmarks/torvexel_benchmarks" --benchmark_counters_tabular=true \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_out="$results" --benchmark_out_format=json "$@"

# A compact summary: one line per benchmark, with its target where it has one.
python3 - "$results" <<'PY'
import json, re, sys
data = json.load(open(sys.argv[1]))
label = lambda b: re.sub(r"/(manual_time|min_warmup_time:[0-9.]+|iterations:[0-9]+|repeats:[0-9]+)", "", b["run_name"])
rows = [b for b in data["benchmarks"]
        if "x_realtime" in b and (b.get("run_type") == "iteration" or b.get("aggregate_name") == "median")]
targets = [(r"^Processor/1x/", 600), (r"^Processor/2x/", 400), (r"^Processor/4x/", 250),
           (r"^Processor/8x/", 150), (r"^RenderTool/60s/1x$", 400)]
if rows:
    width = max(len(label(b)) for b in rows)
    print()
    print(f"{'benchmark (median)':<{width}}  {'ns/sample':>10}  {'x real time':>11}  target")
    missed = 0
    for b in rows:
        target = next((t for pattern, t in targets if re.search(pattern, label(b))), None)
        verdict = ""
        if target is not None:
            met = b["x_realtime"] >= target
            missed += 0 if met else 1
            verdict = f">= {target}x {'met' if met else 'MISSED'}"
        print(f"{label(b):<{width}}  {b['ns_per_sample']:>10.1f}  {b['x_realtime']:>11.1f}  {verdict}")
    print()
    print("every target met" if missed == 0 else f"{missed} target(s) missed")
PY

# How clean the drive is: the aliasing of a pure tone at each factor, against its target.
echo
"$build/benchmarks/torvexel_aliasing"

# The editor: page reveal time and idle CPU of the running application (skipped with a
# benchmark filter, which selects processing benchmarks only).
if [ "$#" -eq 0 ]; then
  bash "$root/benchmarks/editor_bench.sh" "$build/TorVexel_artefacts/Release/Standalone/TorVexel"
fi
