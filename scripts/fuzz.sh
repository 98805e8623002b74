#!/usr/bin/env bash
# Fuzzes the parsers of outside input with libFuzzer (clang-14, with ASan and UBSan), in build-fuzz:
#
#   scripts/fuzz.sh [SECONDS] [TARGET[:LIMIT[,LIMIT]]...]      LIMIT: SECONDS or runs=N
#
# Each target runs until its limits: SECONDS (default 60; TARGET:SECONDS gives one target its own
# time) and/or a number of executions (TARGET:runs=N, or TORVEXEL_FUZZ_RUNS=N for every target).
# A target given a number of executions and no time runs until it has made them, e.g.
#   scripts/fuzz.sh state:runs=1000000 window_size:runs=10000000
#   TORVEXEL_FUZZ_RUNS=1000000 scripts/fuzz.sh
# It runs on a scratch copy of its committed corpus (build-fuzz/fuzz-work/TARGET/corpus; the
# committed fuzz/corpus is never written unless TORVEXEL_FUZZ_MERGE=1 asks for the new inputs
# that add coverage to be merged into it). A target runs in one process and stops at the first
# crash, timeout or out-of-memory, which is kept in build-fuzz/fuzz-work/TARGET/ (crash-*,
# timeout-*, oom-*, leak-*); TORVEXEL_FUZZ_KEEP_GOING=1 runs it in libFuzzer's fork mode instead,
# which keeps every finding and goes on (each of its jobs starts a new process and replays the
# corpus, so it executes fewer inputs). The targets run their costly checks on one input in N
# (TORVEXEL_FUZZ_FULL_EVERY=N overrides each target's own N; 1 makes every input full).
# libFuzzer looks for leaks after every input that allocated more than it freed, which runs the
# input twice and scans the heap; TORVEXEL_FUZZ_LEAKS=exit leaves that scan to the end of the run
# (the sanitizer's own leak check at exit, whose failure counts as a finding), for long runs of
# the targets whose inputs fill the framework's caches.
# Targets: state preset window_size impulse_response render_args native_functions.
# A table of seconds, executions, coverage and findings per target is printed at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
all_targets=(state preset window_size impulse_response render_args native_functions)

is_count() { [[ "$1" =~ ^[0-9]+$ ]]; }

seconds=60
seconds_given=0
if is_count "${1:-}"; then seconds="$1"; seconds_given=1; shift; fi
default_runs="${TORVEXEL_FUZZ_RUNS:-}"
[ -z "$default_runs" ] || is_count "$default_runs" || { echo "fuzz: TORVEXEL_FUZZ_RUNS='$default_runs' is not a number" >&2; exit 2; }

targets=()
declare -A target_seconds=() target_runs=()
for arg in "$@"; do
  t="${arg%%:*}"
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz: unknown target '$t' (${all_targets[*]})" >&2; exit 2; }
  targets+=("$t")
  if [[ "$arg" == *:* ]]; then
    IFS=',:' read -r -a limits <<<"${arg#*:}"
    for limit in "${limits[@]}"; do
      if is_count "$limit"; then
        target_seconds[$t]="$limit"
      elif [[ "$limit" == runs=* ]] && is_count "${limit#runs=}"; then
        target_runs[$t]="${limit#runs=}"
      else
        echo "fuzz: '$arg' is not TARGET:SECONDS, TARGET:runs=N or TARGET:SECONDS,runs=N" >&2; exit 2
      fi
    done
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

# Paths relative to the project in the compiler cache's keys: another checkout finds the objects
# an earlier build compiled (the instrumented framework takes long to compile).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" --preset fuzz -B "$build"
fi
# Only the targets to run (and the engine library they link), nothing else of the project.
nice -n 10 cmake --build "$build" -j"$(nproc)" --target $(printf 'torvexel_fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

findings() {
  find "$1" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l
}

work="$build/fuzz-work"
summary=()
for t in "${targets[@]}"; do
  dir="$work/$t"
  exe="$build/fuzz/torvexel_fuzz_$t"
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
  # All seeds run in one process first (files given by name get every check); only when that
  # fails is each run on its own to find the broken ones.
  if ! (cd "$dir" && TMPDIR="$tmp" timeout 600 "$exe" -runs=1 "$dir/corpus"/* >/dev/null 2>&1); then
    for seed in "$dir/corpus"/*; do
      if ! (cd "$dir" && TMPDIR="$tmp" timeout 120 "$exe" -runs=1 "$seed" >/dev/null 2>&1); then
        echo "fuzz: the seed $(basename "$seed") of $t fails now; left out of this run"
        rm -f "$seed"
      fi
    done
  fi

  timeout_s=10
  [ "$t" = render_args ] && timeout_s=60
  dict=()
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=("-dict=$root/fuzz/dict/$t.dict")

  # The limits: this target's own, else the ones given to all; a number of executions without
  # a time runs as long as it takes.
  run_seconds="${target_seconds[$t]:-}"
  runs="${target_runs[$t]:-$default_runs}"
  if [ -z "$run_seconds" ]; then
    if [ -n "$runs" ] && [ "$seconds_given" = 0 ]; then run_seconds=0; else run_seconds="$seconds"; fi
  fi
  limits=(-max_total_time="$run_seconds")
  [ -n "$runs" ] && limits+=(-runs="$runs")
  mode=()
  case "${TORVEXEL_FUZZ_LEAKS:-input}" in
    input) ;;
    exit) mode+=(-detect_leaks=0) ;;
    *) echo "fuzz: TORVEXEL_FUZZ_LEAKS='${TORVEXEL_FUZZ_LEAKS}' is neither input nor exit" >&2; exit 2 ;;
  esac
  [ "${TORVEXEL_FUZZ_KEEP_GOING:-0}" = 1 ] && mode=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)

  options=("${dict[@]}" "${mode[@]}" "${limits[@]}" -timeout="$timeout_s" -rss_limit_mb=2560 -max_len=65536
           -artifact_prefix="$dir/" -print_final_stats=1)
  if [ -z "$runs" ]; then limit_text="$run_seconds s"
  elif [ "$run_seconds" = 0 ]; then limit_text="$runs executions"
  else limit_text="$runs executions, at most $run_seconds s"; fi
  echo "fuzz: $t for $limit_text (log: $dir/fuzz.log)"
  echo "fuzz: $t: $exe ${options[*]} $dir/corpus" >"$dir/command.txt"
  before=$(findings "$dir")
  # Paths are absolute: the targets work in a current folder of their own, to see writes there.
  started=$(date +%s)
  status=0
  (cd "$dir" && TMPDIR="$tmp" "$exe" "${options[@]}" "$dir/corpus" >"$dir/fuzz.log" 2>&1) || status=$?
  elapsed=$(( $(date +%s) - started ))
  after=$(findings "$dir")
  # A failure that left no input behind (the leak check at exit) is a finding too, kept as the
  # end of the log.
  # (A run stopped with Ctrl-C, which libFuzzer reports as interrupted, is not one.)
  if [ "$status" != 0 ] && [ "$after" = "$before" ] && ! grep -q 'libFuzzer: run interrupted' "$dir/fuzz.log"; then
    tail -n 60 "$dir/fuzz.log" >"$dir/leak-at-exit-status-$status-$started.txt"
    after=$(findings "$dir")
  fi

  # The last status line: "#EXECS  DONE cov: C ft: F corp: N/SIZE ..." (in fork mode
  # "#EXECS: cov: C ft: F corp: N ... oom/timeout/crash: O/T/C ...").
  line="$(grep -E '^#[0-9]+:?[[:space:]]' "$dir/fuzz.log" | tail -1 || true)"
  execs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$dir/fuzz.log" | tail -1)"
  [ -n "$execs" ] || execs="$(sed -E 's/^#([0-9]+).*/\1/' <<<"$line")"
  rate=""
  [ -n "$execs" ] && [ "$elapsed" -gt 0 ] && rate=$((execs / elapsed))
  cov="$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$line")"
  ft="$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$line")"
  corp="$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$line")"
  otc="$(sed -nE 's/.* oom\/timeout\/crash: ([0-9\/]+).*/\1/p' <<<"$line")"
  summary+=("$(printf '%-18s %8s %12s %8s %7s %7s %7s %10s %6s' "$t" "$elapsed" "${execs:-?}" "${rate:-?}" \
                "${cov:-?}" "${ft:-?}" "${corp:-?}" "${otc:--}" "$((after - before))")")

  if [ "${TORVEXEL_FUZZ_MERGE:-0}" = 1 ]; then
    (cd "$dir" && TMPDIR="$tmp" "$exe" -merge=1 -timeout="$timeout_s" -rss_limit_mb=2560 -max_len=65536 \
       "$root/fuzz/corpus/$t" "$dir/corpus" >>"$dir/fuzz.log" 2>&1) || true
  fi
  rm -rf "$tmp"
done

echo
printf '%-18s %8s %12s %8s %7s %7s %7s %10s %6s\n' target seconds executions exec/s cov ft corpus 'o/t/c' found
for s in "${summary[@]}"; do echo "$s"; done
echo "cov: code edges reached, ft: libFuzzer's features (edges with hit counts), corpus: inputs kept;"
echo "o/t/c: out-of-memory/timeout/crash counts in fork mode. The command of each run is in $work/TARGET/command.txt."
echo "Kept inputs are in $work/TARGET/; reproduce one with: $build/fuzz/torvexel_fuzz_TARGET FILE"
