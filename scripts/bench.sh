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
echo "4x >= 250x, 8x >= 150x, with no cables and with cables; torvexel-render on a 60 s file >= 400x at 1x;"
echo "blocks of 32 at most 1.3x the cost per sample of blocks of 256 at 1x and 8x (torvexel-render: 1.4x)"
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

    # The cost of small blocks: each block size's cost per sample relative to blocks of 256.
    by_name = {label(b): b for b in rows}
    block_targets = {"1x": 1.3, "8x": 1.3}
    if any(n.startswith("Blocks/") for n in by_name):
        print()
        print(f"{'processBlock, no cables':<24}  {'32':>16}  {'64':>16}  {'256':>16}  target (32 vs 256)")
        for factor, limit in block_targets.items():
            base = by_name.get(f"Blocks/{factor}/256")
            if base is None:
                continue
            cells = []
            for size in (32, 64, 256):
                b = by_name.get(f"Blocks/{factor}/{size}")
                cells.append(f"{b['ns_per_sample']:6.1f} ns {b['ns_per_sample'] / base['ns_per_sample']:4.2f}x" if b else "-")
            small = by_name.get(f"Blocks/{factor}/32")
            verdict = ""
            if small:
                ratio = small["ns_per_sample"] / base["ns_per_sample"]
                met = ratio <= limit
                missed += 0 if met else 1
                verdict = f"<= {limit}x {'met' if met else 'MISSED'}"
            print(f"{factor:<24}  {cells[0]:>16}  {cells[1]:>16}  {cells[2]:>16}  {verdict}")
        small, base = by_name.get("RenderTool/60s/1x/block 32"), by_name.get("RenderTool/60s/1x/block 256")
        if small and base:
            ratio = small["ns_per_sample"] / base["ns_per_sample"]
            met = ratio <= 1.4
            missed += 0 if met else 1
            first = f"{small['ns_per_sample']:6.1f} ns {ratio:4.2f}x"
            last = f"{base['ns_per_sample']:6.1f} ns 1.00x"
            print(f"{'torvexel-render, 1x':<24}  {first:>16}  {'-':>16}  {last:>16}  <= 1.4x {'met' if met else 'MISSED'}")
    print()
    print("every target met" if missed == 0 else f"{missed} target(s) missed")
PY

# Against an earlier build (TORVEXEL_BENCH_BASELINE: its build folder), measured side by side:
# the speed-ups the cabinet's convolver and the displays' gating were to bring.
if [ -n "${TORVEXEL_BENCH_BASELINE:-}" ] && [ "$#" -eq 0 ]; then
  echo
  echo "Against $TORVEXEL_BENCH_BASELINE (ratio OLD / NEW, side by side):"
  bash "$root/benchmarks/compare_speed.sh" "$TORVEXEL_BENCH_BASELINE" "$build" 3 \
    '^(Processor/(1x|8x)/no cables/|RenderTool/60s/1x/iter)' | tee "$build/benchmarks/baseline.txt"
  python3 - "$build/benchmarks/baseline.txt" <<'PY'
import re, sys
targets = {"Processor/1x/no cables": 1.6, "Processor/8x/no cables": 1.3, "RenderTool/60s/1x": 1.5}
missed = 0
for line in open(sys.argv[1]):
    parts = line.split()
    name = " ".join(parts[:-3]) if len(parts) > 3 else ""
    for target_name, want in targets.items():
        if name.startswith(target_name):
            speedup = float(parts[-3]) / float(parts[-2])
            met = speedup >= want
            missed += 0 if met else 1
            print(f"{target_name:<24} {speedup:5.2f}x today's speed, target >= {want}x {'met' if met else 'MISSED'}")
print("every speed-up target met" if missed == 0 else f"{missed} speed-up target(s) missed")
PY
fi

# How clean the drive is: the aliasing of a pure tone at each factor, against its target.
echo
"$build/benchmarks/torvexel_aliasing"

# The editor: page reveal time and idle CPU of the running application (skipped with a
# benchmark filter, which selects processing benchmarks only).
if [ "$#" -eq 0 ]; then
  bash "$root/benchmarks/editor_bench.sh" "$build/TorVexel_artefacts/Release/Standalone/TorVexel"
fi
