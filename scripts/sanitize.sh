#!/usr/bin/env bash
# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer (gcc), in build-asan:
# the engine's tests, torvexel-render in process and as a program, and the fuzz targets replaying
# their corpus and kept reproducers. The page, the application and the benchmarks are not built.
# JUCE is compiled again with the same flags (ccache keeps it for the next run).
#
# Any report stops the program that made it (halt on error, with its stack) and fails its test.
# Options after the script go to ctest, e.g. "scripts/sanitize.sh -R fuzz_replay".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_ASAN_BUILD_DIR:-$root/build-asan}"
supp="$root/scripts/sanitizer-suppressions"

bash "$root/scripts/setup.sh"

# The asan preset builds at -O1: a quarter less compile time than -O2 under the sanitizers, and
# the tests still run quickly.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" --preset asan -B "$build"
fi

# Paths relative to the project in the cache's keys: a fresh clone in another folder (as CI
# makes) finds the objects an earlier run compiled.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

start=$(date +%s)
nice -n 10 cmake --build "$build" -j"$(nproc)" --target \
  torvexel_tests torvexel_editor_tests torvexel_render_tests torvexel-render torvexel_fuzz_targets
echo "sanitize: built in $(( $(date +%s) - start )) s"

# halt_on_error/abort_on_error: the first report ends the program with a failing status;
# detect_leaks: leaks are reported at exit (LeakSanitizer); print_stacktrace: UBSan reports
# carry their stack. Suppressions (for the framework's code only) are in scripts/sanitizer-suppressions.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1:print_summary=1:symbolize=1:suppressions=$supp/asan.supp"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:print_summary=1:suppressions=$supp/ubsan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"

# Instrumented programs are slower and larger: the bad-file table gets more room for each case.
export TORVEXEL_BAD_FILE_SECONDS="${TORVEXEL_BAD_FILE_SECONDS:-60}"
export TORVEXEL_BAD_FILE_KB="${TORVEXEL_BAD_FILE_KB:-4000000}"

start=$(date +%s)
cd "$build"
status=0
ctest --output-on-failure -j1 -E '^(page_browser|app_.*|plugin_.*)$' "$@" || status=$?
echo "sanitize: tests ran in $(( $(date +%s) - start )) s"
exit "$status"
