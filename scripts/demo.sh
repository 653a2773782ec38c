#!/usr/bin/env bash
# Builds quvo and runs the example of what the library does so far.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quvo_runtime_example
./build/default/examples/quvo_runtime_example
