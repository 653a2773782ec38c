#!/usr/bin/env bash
# Runs every libFuzzer program of the asan build (build/asan/fuzz/*_fuzz) for the given time
# in seconds (default 30; e.g. `scripts/fuzz.sh 300` for a longer run), all at once, each on
# a fresh copy of its committed corpus (fuzz/corpus/<program name without _fuzz>/), and
# prints per program the inputs executed (in all, per second of wall time as libFuzzer counts
# them, and per second of the CPU time the program used, which stays honest on a loaded
# machine) and the coverage reached (cov: edges, ft: features). Fails when any program finds a crash, a leak, a broken
# invariant or a sanitizer report; the input that did it is kept and its path printed.
# QUVO_FUZZ_BUILD_DIR names another build directory (default build/asan).
# The run stays bounded: an input that takes longer than QUVO_FUZZ_INPUT_SECONDS (default 25)
# is a finding (libFuzzer's -timeout), and a program still running 60 s past its time is
# stopped and counts as failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
input_seconds=${QUVO_FUZZ_INPUT_SECONDS:-25}
build=${QUVO_FUZZ_BUILD_DIR:-build/asan}/fuzz

shopt -s nullglob
targets=()
for t in "$build"/*_fuzz; do
  [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no *_fuzz programs in $build (configure with -DQUVO_BUILD_FUZZ=ON)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quvo-fuzz-XXXXXX")
# Targets that go through files write them where it is cheapest: memory when there is a
# memory file system.
scratch="$work"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/quvo-fuzz-XXXXXX)
fi
pids=()
names=()
for target in "${targets[@]}"; do
  target="$(cd "$(dirname "$target")" && pwd)/$(basename "$target")"
  name=$(basename "$target")
  stem=${name%_fuzz}
  mkdir -p "$work/$stem/corpus" "$work/$stem/artifacts"
  if [ -d "fuzz/corpus/$stem" ]; then
    cp -R "fuzz/corpus/$stem/." "$work/$stem/corpus/"
  fi
  echo "== fuzz $name for ${seconds} s"
  (
    cd "$work/$stem"
    status=0
    TMPDIR="$scratch" timeout -k 10 $((seconds + 60)) "$target" -max_total_time="$seconds" \
      -timeout="$input_seconds" -print_final_stats=1 -artifact_prefix="$work/$stem/artifacts/" corpus >log 2>&1 || status=$?
    # The CPU time (user and system) of the program: the second line of `times` (not in a
    # pipeline, whose subshell has no children of its own).
    times >cpu
    exit $status
  ) &
  pids+=($!)
  names+=("$stem")
done

status=0
for i in "${!pids[@]}"; do
  stem=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$stem/log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$stem/log" | tail -1)
    # The last status line carries the coverage: edges (cov) and features (ft) reached.
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/$stem/log" | tail -1)
    per_cpu=$(awk -v runs="${runs:-0}" 'NR == 2 {
        cpu = 0
        for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); cpu += 60 * t[1] + t[2] }
        if (cpu > 0 && runs > 0) printf "%d", runs / cpu; else printf "?"
      }' "$work/$stem/cpu")
    echo "fuzz ${stem}_fuzz: ${runs:-?} inputs (${rate:-?}/s, ${per_cpu}/CPU s), ${cov:-cov: ?}, no failure"
  else
    status=1
    echo "fuzz ${stem}_fuzz FAILED; last lines of its log:" >&2
    tail -n 40 "$work/$stem/log" >&2
    for a in "$work/$stem/artifacts"/*; do echo "failing input: $a" >&2; done
  fi
done

[ "$scratch" != "$work" ] && rm -rf "$scratch"
if [ $status -eq 0 ]; then
  rm -rf "$work"
else
  echo "fuzz: logs and inputs kept in $work" >&2
fi
exit $status
