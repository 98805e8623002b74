#!/usr/bin/env bash
# Where processBlock's time goes: samples one processing benchmark with perf and sums the shares
# of the functions by part of the amplifier. Run after scripts/bench.sh has built the benchmarks.
#   benchmarks/profile.sh ['Processor/8x/no cables'] [SECONDS]
# Needs perf (Debian's linux-perf) and permission to use it (root, or kernel.perf_event_paranoid <= 1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_BUILD_DIR:-$root/build}"
filter="${1:-Processor/1x/no cables}"
seconds="${2:-5}"
data="$(mktemp)"
trap 'rm -f "$data"' EXIT

perf record -q -o "$data" "$build/benchmarks/torvexel_benchmarks" --benchmark_filter="^${filter}\$|^${filter}/" \
  --benchmark_min_time="$seconds" >/dev/null 2>&1
perf report -i "$data" --no-children --stdio --sort sym 2>/dev/null | python3 -c '
import re, sys
parts = [
    ("circuit chain (node formulas, taps)", r"CircuitNodes|CircuitChain|CircuitStage|BandLimitedChain|GainStageTable|cubicAt|tanhParts|tanhAverages|runCircuitBlock|processCircuitStage"),
    ("oversampling filters", r"Oversampler|upThrough|downThrough"),
    ("cabinet convolver", r"PartitionedConvolver|multiplyAdd|Cabinet::|Convolution|MultichannelEngine|WithMultiply|fftwf_|FFTWImpl|FloatVectorOperationsBase<float, int>::(multiply|fill|add)\b|processCabinet"),
    ("routing and limiter", r"Patchbay::"),
    ("meters and spectrum", r"measureLevels|findMinAndMax|Spectrum|takeMagnitudes"),
    ("automatic gain", r"Autogain|autogain"),
    ("copies between buffers", r"memmove|memcpy|copyFrom|copyTaps"),
    ("rest of processBlock", r"TorVexelAudioProcessor::"),
]
totals = {name: 0.0 for name, _ in parts}
for line in sys.stdin:
    m = re.match(r"\s+([0-9.]+)%\s+\[\.\]\s+(.*)", line)
    if not m:
        continue
    share, symbol = float(m.group(1)), m.group(2)
    for name, pattern in parts:
        if re.search(pattern, symbol):
            totals[name] += share
            break
counted = sum(totals.values())
print(f"{sys.argv[1]}: share of processBlock time by part")
for name, _ in parts:
    print(f"  {name:<38} {100 * totals[name] / counted:5.1f} %")
' "$filter"
