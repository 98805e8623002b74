#!/usr/bin/env bash
# Builds the Release benchmarks and torvexel-render, runs them and prints the table.
#   scripts/bench.sh                       everything
#   scripts/bench.sh --benchmark_filter=Processor/8x    Google Benchmark options pass through
# The build goes to $TORVEXEL_BUILD_DIR (default ./build, as for scripts/build.sh), in Release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_BUILD_DIR:-$root/build}"

if [ ! -f "$root/third_party/juce/CMakeLists.txt" ]; then
  bash "$root/scripts/setup.sh"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVEXEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target torvexel_benchmarks torvexel-render TorVexel_Standalone

cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo
echo "CPU: ${cpu:-unknown}, $(nproc) cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Targets (full processBlock, 48 kHz, blocks of 256): >= 200x real time at 1x, >= 30x at 8x"
echo

results="$build/benchmarks/results.json"
"$build/benchmarks/torvexel_benchmarks" --benchmark_counters_tabular=true \
  --benchmark_out="$results" --benchmark_out_format=json "$@"

# A compact summary: one line per benchmark.
python3 - "$results" <<'PY'
import json, re, sys
data = json.load(open(sys.argv[1]))
label = lambda b: re.sub(r"/(manual_time|min_warmup_time:[0-9.]+)", "", b["name"])
rows = [b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration" and "x_realtime" in b]
if rows:
    width = max(len(label(b)) for b in rows)
    print()
    print(f"{'benchmark':<{width}}  {'ns/sample':>10}  {'x real time':>11}")
    for b in rows:
        print(f"{label(b):<{width}}  {b['ns_per_sample']:>10.1f}  {b['x_realtime']:>11.1f}")
PY

# The editor: page reveal time and idle CPU of the running application (skipped with a
# benchmark filter, which selects processing benchmarks only).
if [ "$#" -eq 0 ]; then
  bash "$root/benchmarks/editor_bench.sh" "$build/TorVexel_artefacts/Release/Standalone/TorVexel"
fi
