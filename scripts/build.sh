#!/usr/bin/env bash
# Configures (once) and builds TorVexel in ./build. Extra arguments go to the build step,
# e.g. "scripts/build.sh --target TorVexel_Standalone".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TORVEXEL_BUILD_DIR:-$root/build}"

# Paths relative to the project in the compiler cache's keys: a fresh clone in another folder
# finds the objects an earlier build compiled.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" --preset release -B "$build"
fi
cmake --build "$build" -j"$(nproc)" "$@"
