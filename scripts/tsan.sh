#!/usr/bin/env bash
# The thread stress test and the random automation test under ThreadSanitizer (gcc), in
# build-tsan. Only the test program is built; JUCE is compiled again with the same flags (about
# a quarter of an hour the first time, on two cores; ccache keeps it for the next run).
#
#   scripts/tsan.sh [SECONDS]     the stress test runs SECONDS (default 60)
#
# The first report ends the program with a failing status (halt on error) and prints both
# stacks. Suppressions, for races inside JUCE that are its own design only, are in
# scripts/sanitizer-suppressions/tsan.supp. Environment: TORVEXEL_AUTOMATION_BLOCKS (default
# 4000 under the sanitizer), TORVEXEL_STRESS_SEED, TORVEXEL_AUTOMATION_SEED and
# TORVEXEL_STRESS_SKIP pass through to the tests; TORVEXEL_TSAN_BUILD_DIR moves the build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_TSAN_BUILD_DIR:-$root/build-tsan}"
seconds="${1:-60}"
supp="$root/scripts/sanitizer-suppressions/tsan.supp"

if [ ! -f "$root/third_party/juce/CMakeLists.txt" ]; then
  bash "$root/scripts/setup.sh"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" --preset tsan -B "$build"
fi

start=$(date +%s)
nice -n 10 cmake --build "$build" -j2 --target torvexel_tests
echo "tsan: built in $(( $(date +%s) - start )) s"

# halt_on_error: the first report fails the run; second_deadlock_stack: lock-order reports show
# where both locks were taken.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$supp ${TSAN_OPTIONS:-}"
tests="$build/tests/torvexel_tests"

start=$(date +%s)
TORVEXEL_STRESS_SECONDS="$seconds" "$tests" --gtest_filter='ThreadStress.*'
TORVEXEL_AUTOMATION_BLOCKS="${TORVEXEL_AUTOMATION_BLOCKS:-4000}" "$tests" --gtest_filter='RandomAutomation.*'
echo "tsan: no report; the tests ran in $(( $(date +%s) - start )) s"
