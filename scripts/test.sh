#!/usr/bin/env bash
# Builds quvo and runs every test: the whole suite in the default (g++) and asan (clang,
# AddressSanitizer + UndefinedBehaviorSanitizer) builds, the threaded tests under tsan, and
# every fuzz target of the asan build for 30 s.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
for preset in default asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$jobs"
  # The asan preset also builds the fuzz targets: each runs for a bounded time.
  if [ "$preset" = asan ]; then
    scripts/fuzz.sh 30
  fi
done
echo "all tests passed"
