#!/usr/bin/env bash
# Builds the quvo tool and runs `quvo demo`: a whole capture session against a simulated
# suit over loopback (no hardware, the channel announcement off), writing demo.qvm,
# demo.bvh and demo.png into build/demo (QUVO_DEMO_OUT names another directory). Further
# arguments go to `quvo demo` (see `quvo demo --help`).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quvo_tool
./build/default/tools/quvo/quvo demo --out "${QUVO_DEMO_OUT:-build/demo}" "$@"
