#!/usr/bin/env bash
# The load run (not part of scripts/test.sh): 16 Transponder simulators on channels 1-16 at
# 120 Hz and a two-port Hub simulator at 120 Hz, with one host thread running all 17
# characters at 60 Hz (acquire, solve, read back) for the given time in seconds (default
# 60). It fails on a crash, a lost link or instance, a host update of any character without
# a new frame that its simulator had sent, or resident memory (in a sanitizer build: heap in
# use) at the end more than 5% off its value after 10 s; it prints the updates, the memory
# and the process CPU. Runs in a private network namespace (as root; it skips otherwise).
#
# Usage: scripts/load.sh [seconds] [build directory]   (default 60, build/default; the
# build directory is configured when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${2:-build/default}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" reliability_load_tests >/dev/null
QUVO_LOAD_SECONDS="$seconds" "$build/tests/reliability/reliability_load_tests"
