#!/usr/bin/env bash
# Fuzzes the parsers of outside input with libFuzzer (clang-14, with ASan and UBSan), in build-fuzz:
#
#   scripts/fuzz.sh [SECONDS] [TARGET[:SECONDS]...]
#
# Each target runs SECONDS (default 60; TARGET:SECONDS gives one target its own time) on a
# scratch copy of its committed corpus (build-fuzz/fuzz-work/TARGET/corpus; the committed
# fuzz/corpus is never written unless TORVEXEL_FUZZ_MERGE=1 asks for the new inputs to be merged
# into it). A target runs in one process and stops at the first crash, timeout or out-of-memory,
# which is kept in build-fuzz/fuzz-work/TARGET/ (crash-*, timeout-*, oom-*, leak-*);
# TORVEXEL_FUZZ_KEEP_GOING=1 runs it in libFuzzer's fork mode instead, which keeps every finding
# and goes on (each of its jobs starts a new process and replays the corpus, so it executes
# fewer inputs). Targets: state preset window_size impulse_response render_args native_functions.
# A table of executions and findings per target is printed at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
all_targets=(state preset window_size impulse_response render_args native_functions)

seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds="$1"; shift; fi
targets=()
declare -A target_seconds=()
for arg in "$@"; do
  t="${arg%%:*}"
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz: unknown target '$t' (${all_targets[*]})" >&2; exit 2; }
  targets+=("$t")
  if [[ "$arg" == *:* ]]; then
    [[ "${arg#*:}" =~ ^[0-9]+$ ]] || { echo "fuzz: '$arg' is not TARGET:SECONDS" >&2; exit 2; }
    target_seconds[$t]="${arg#*:}"
  fi
done
[ "${#targets[@]}" -gt 0 ] || targets=("${all_targets[@]}")

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# clang-14 and its runtime libraries (libFuzzer, ASan, UBSan) from the system's archive.
missing=()
command -v clang++-14 >/dev/null 2>&1 || missing+=(clang-14)
ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || missing+=(libclang-rt-14-dev)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "fuzz: installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash "$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DTORVEXEL_SANITIZE=fuzzer \
    -DTORVEXEL_BUILD_TESTS=OFF \
    -DTORVEXEL_BUILD_BENCHMARKS=OFF \
    -DTORVEXEL_PLUGINS=OFF
fi
nice -n 10 cmake --build "$build" -j"$(nproc)" --target $(printf 'torvexel_fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

work="$build/fuzz-work"
summary=()
for t in "${targets[@]}"; do
  dir="$work/$t"
  # The targets' workspaces (and libFuzzer's own files) go to a private temporary folder, in
  # memory when the machine has /dev/shm: the loaders' safe writes sync their files, which on a
  # disk costs more than the rest of an input.
  tmp="$dir/tmp"
  [ -d /dev/shm ] && [ -w /dev/shm ] && tmp="/dev/shm/torvexel-fuzz-$t-$$"
  rm -rf "$dir/corpus" "$tmp"
  mkdir -p "$dir/corpus" "$tmp"
  cp "$root/fuzz/corpus/$t"/* "$dir/corpus/"
  # A seed that already breaks a rule would stop every run at its start: it is named and left
  # out (the replay tests report it too). The kept reproducers in fuzz/regressions are not seeds.
  for seed in "$dir/corpus"/*; do
    if ! (cd "$dir" && TMPDIR="$tmp" timeout 120 "$build/fuzz/torvexel_fuzz_$t" -runs=1 "$seed" >/dev/null 2>&1); then
      echo "fuzz: the seed $(basename "$seed") of $t fails now; left out of this run"
      rm -f "$seed"
    fi
  done

  timeout_s=10
  [ "$t" = render_args ] && timeout_s=60
  dict=()
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=("-dict=$root/fuzz/dict/$t.dict")

  run_seconds="${target_seconds[$t]:-$seconds}"
  mode=()
  [ "${TORVEXEL_FUZZ_KEEP_GOING:-0}" = 1 ] && mode=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)

  echo "fuzz: $t for $run_seconds s (log: $dir/fuzz.log)"
  before=$(find "$dir" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' -o -maxdepth 1 -name 'leak-*' | wc -l)
  # Paths are absolute: the targets work in a current folder of their own, to see writes there.
  started=$(date +%s)
  (cd "$dir" && TMPDIR="$tmp" "$build/fuzz/torvexel_fuzz_$t" "${dict[@]}" "${mode[@]}" \
     -max_total_time="$run_seconds" -timeout="$timeout_s" -rss_limit_mb=2560 -max_len=65536 \
     -artifact_prefix="$dir/" -print_final_stats=1 "$dir/corpus" >"$dir/fuzz.log" 2>&1) || true
  elapsed=$(( $(date +%s) - started ))
  rm -rf "$tmp"
  after=$(find "$dir" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' -o -maxdepth 1 -name 'leak-*' | wc -l)

  # The last status line: "#EXECS  DONE cov: C ft: F corp: N ..." (in fork mode
  # "#EXECS: cov: C ... oom/timeout/crash: O/T/C ...").
  line="$(grep -E '^#[0-9]+:?[[:space:]]' "$dir/fuzz.log" | tail -1 || true)"
  execs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$dir/fuzz.log" | tail -1)"
  [ -n "$execs" ] || execs="$(sed -E 's/^#([0-9]+).*/\1/' <<<"$line")"
  rate=""
  [ -n "$execs" ] && [ "$elapsed" -gt 0 ] && rate=$((execs / elapsed))
  cov="$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$line")"
  otc="$(sed -nE 's/.* oom\/timeout\/crash: ([0-9\/]+).*/\1/p' <<<"$line")"
  summary+=("$(printf '%-18s %8s %12s %8s %8s %16s %6s' "$t" "$elapsed" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${otc:--}" "$((after - before))")")

  if [ "${TORVEXEL_FUZZ_MERGE:-0}" = 1 ]; then
    "$build/fuzz/torvexel_fuzz_$t" -merge=1 "$root/fuzz/corpus/$t" "$dir/corpus" >>"$dir/fuzz.log" 2>&1 || true
  fi
done

echo
printf '%-18s %8s %12s %8s %8s %16s %6s\n' target seconds executions exec/s cov oom/timeout/crash found
for s in "${summary[@]}"; do echo "$s"; done
echo "Kept inputs are in $work/TARGET/; reproduce one with: $build/fuzz/torvexel_fuzz_TARGET FILE"
