#!/usr/bin/env bash
# Checks that no source folder includes a layer above it, then builds quvo and runs every
# test: the whole suite in the default (g++) and asan (clang,
# AddressSanitizer + UndefinedBehaviorSanitizer) builds, the threaded tests under tsan, and
# every fuzz target of the asan build for 30 s; the default build is also installed into a
# temporary prefix and the examples are built against it (scripts/check-install.sh).
# QUVO_JOBS bounds the parallel build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== layers"
python3 scripts/check-layers.py || { echo "an include looks up the layer stack (scripts/check-layers.py)"; exit 1; }

jobs=${QUVO_JOBS:-$(nproc)}
for preset in default asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  # The default build is also installed and used from outside, as a host project would.
  if [ "$preset" = default ]; then
    scripts/check-install.sh
  fi
  # The asan preset also builds the fuzz targets: each runs for a bounded time.
  if [ "$preset" = asan ]; then
    scripts/fuzz.sh 30
  fi
done
echo "all tests passed"
