#!/usr/bin/env bash
# Long runs of the thread stress test and the random automation test on the Release build in
# ./build (built first with scripts/build.sh), then a 12-minute session of the application, the
# plug-ins in Ardour under load and the Debian package on a clean root (see the end); all print
# their figures.
#
#   scripts/long-tests.sh [STRESS_SECONDS] [AUTOMATION_BLOCKS]     defaults 300 and 200000
#
# Each run takes a fresh seed, printed with its figures; set TORVEXEL_STRESS_SEED or
# TORVEXEL_AUTOMATION_SEED to repeat one. TORVEXEL_BUILD_LOCK names a lock file to hold while
# building (for a build folder shared with others).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_BUILD_DIR:-$root/build}"
seconds="${1:-300}"
blocks="${2:-200000}"

randomSeed() { od -An -N4 -tu4 /dev/urandom | tr -d ' '; }

if [ -n "${TORVEXEL_BUILD_LOCK:-}" ]; then
  flock "$TORVEXEL_BUILD_LOCK" bash "$root/scripts/build.sh" --target torvexel_tests
else
  bash "$root/scripts/build.sh" --target torvexel_tests
fi

tests="$build/tests/torvexel_tests"
status=0

TORVEXEL_STRESS_SECONDS="$seconds" TORVEXEL_STRESS_SEED="${TORVEXEL_STRESS_SEED:-$(randomSeed)}" \
  "$tests" --gtest_filter='ThreadStress.*' || status=1

start=$(date +%s)
TORVEXEL_AUTOMATION_BLOCKS="$blocks" TORVEXEL_AUTOMATION_SEED="${TORVEXEL_AUTOMATION_SEED:-$(randomSeed)}" \
  "$tests" --gtest_filter='RandomAutomation.*' || status=1
echo "long-tests: random automation, $blocks blocks in $(( $(date +%s) - start )) s"

if [ -n "${TORVEXEL_BUILD_LOCK:-}" ]; then
  flock "$TORVEXEL_BUILD_LOCK" bash "$root/scripts/build.sh" --target TorVexel_Standalone
else
  bash "$root/scripts/build.sh" --target TorVexel_Standalone
fi
# The application started and quit 50 times (TORVEXEL_START_QUIT_CYCLES), SIGTERM at random
# moments (a fresh seed, printed; TORVEXEL_START_QUIT_SEED repeats a run).
bash "$root/tests/app/app_start_quit_test.sh" "$build/TorVexel_artefacts/Release/Standalone/TorVexel" \
  "${TORVEXEL_START_QUIT_CYCLES:-50}" || status=1
# A long session of the application, short form: 12 minutes with a click track playing and the
# page open; anonymous memory of the application and its web view processes must not grow by more
# than 2 MB between the two minutes after a 4-minute settling time and the last two (a leak of
# 0.4 MB a minute or more fails). The hour: bash tests/app/long_session_test.sh 60 session.csv
TORVEXEL_APP="$build/TorVexel_artefacts/Release/Standalone/TorVexel" TORVEXEL_SETTLE_MINUTES=4 TORVEXEL_GROWTH_MB=2 \
  nice -n 5 bash "$root/tests/app/long_session_test.sh" "${TORVEXEL_SESSION_MINUTES:-12}" || status=1

# The plug-ins in Ardour under load: every session exported TORVEXEL_ARDOUR_EXPORTS times (default
# 20) with a busy loop on each core and each Ardour run held to one core; all exports of a session
# must be identical to the bit. Needs the plug-ins and torvexel-render built.
if [ -n "${TORVEXEL_BUILD_LOCK:-}" ]; then
  flock "$TORVEXEL_BUILD_LOCK" bash "$root/scripts/build.sh" --target TorVexel_LV2 TorVexel_VST3 torvexel-render
else
  bash "$root/scripts/build.sh" --target TorVexel_LV2 TorVexel_VST3 torvexel-render
fi
start=$(date +%s)
TORVEXEL_ARDOUR_EXPORTS="${TORVEXEL_ARDOUR_EXPORTS:-20}" TORVEXEL_ARDOUR_LOAD="${TORVEXEL_ARDOUR_LOAD:-$(nproc)}" \
  bash "$root/tests/hosts/ardour_render_test.sh" "$build" || status=1
echo "long-tests: Ardour exports under load in $(( $(date +%s) - start )) s"

# The Debian package on a clean Debian 12 root: made with debootstrap from the machine's apt source
# (kept in /var/cache/torvexel-test-root after the first run), the package installed with apt, the
# render tool, the LV2 bundle and the application run inside it, then removed
# (tests/package/clean_root_test.sh; docs/packaging.md).
if [ -n "${TORVEXEL_BUILD_LOCK:-}" ]; then
  flock "$TORVEXEL_BUILD_LOCK" bash "$root/scripts/package.sh" || status=1
else
  bash "$root/scripts/package.sh" || status=1
fi
start=$(date +%s)
bash "$root/tests/package/clean_root_test.sh" "$build/torvexel_$(head -n1 "$root/VERSION")_$(dpkg --print-architecture).deb" || status=1
echo "long-tests: the package on a clean root in $(( $(date +%s) - start )) s"

exit "$status"
