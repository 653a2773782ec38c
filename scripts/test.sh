#!/usr/bin/env bash
# Builds quvo and runs every test: the whole suite in the default (g++) and asan (clang,
# AddressSanitizer + UndefinedBehaviorSanitizer) builds, the threaded tests under tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
for preset in default asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$jobs"
done
echo "all tests passed"
