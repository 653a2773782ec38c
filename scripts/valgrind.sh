#!/usr/bin/env bash
# Runs the end-to-end test programs under valgrind memcheck: no invalid read or write, no
# use of uninitialised memory, no leak (definite, indirect or possible). The programs:
# the C API, facade, session and thread-pool tests, every capture-file test, the motion
# round trip, the live sessions against the Transponder and Hub simulators, and the Hub
# hang-up and full-disk faults (the network programs enter a private network namespace from
# their own main, as root; they skip their network tests otherwise). All run at once; each
# prints one line with its result. About two minutes on a machine with many cores.
#
# Usage: scripts/valgrind.sh [build directory]   (default build/default; it is configured
# and built when missing). Needs valgrind (installed with apt-get when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
if ! command -v valgrind >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends valgrind
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

programs=(
  api/api_c_api_tests
  api/api_facade_tests
  api/api_session_tests
  api/api_threadpool_tests
  QvCapture/QvCapture_crash_safety_tests
  QvCapture/QvCapture_exporter_tests
  QvCapture/QvCapture_file_connection_tests
  QvCapture/QvCapture_golden_tests
  QvCapture/QvCapture_importer_tests
  QvCapture/QvCapture_instance_capture_tests
  engine/engine_motion_round_trip_tests
  QvNetwork/QvNetwork_session_tests
  QvSerialPort/QvSerialPort_serial_session_tests
  reliability/reliability_hub_fault_tests
)
targets=()
for p in "${programs[@]}"; do targets+=("$(basename "$p")"); done
ninja -C "$build" "${targets[@]}" >/dev/null

logs=$(mktemp -d "${TMPDIR:-/tmp}/quvo-valgrind-XXXXXX")
# GoogleTest names a parameterised test by printing its parameter's bytes, padding
# included; those bytes were never written. That is the test framework's doing, not the
# library's: it is the only report suppressed.
cat >"$logs/gtest.supp" <<'SUPP'
{
   gtest-prints-parameter-padding-value
   Memcheck:Value8
   ...
   fun:*PrintBytesInObjectTo*
}
{
   gtest-prints-parameter-padding-cond
   Memcheck:Cond
   ...
   fun:*PrintBytesInObjectTo*
}
SUPP
pids=()
for p in "${programs[@]}"; do
  name=$(basename "$p")
  (
    start=$SECONDS
    status=0
    QUVO_ANNOUNCE=none valgrind --error-exitcode=1 --leak-check=full \
      --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
      --track-origins=yes --suppressions="$logs/gtest.supp" "$build/tests/$p" >"$logs/$name.log" 2>&1 || status=$?
    echo "$status $((SECONDS - start))" >"$logs/$name.result"
  ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

failed=0
for p in "${programs[@]}"; do
  name=$(basename "$p")
  read -r status seconds <"$logs/$name.result"
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$logs/$name.log" | tail -1)
  tests=$(grep -o 'PASSED  \] [0-9]* test' "$logs/$name.log" | grep -o '[0-9]*' | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "valgrind $name: ${tests:-?} tests passed, ${errors:-?} memcheck errors (${seconds} s)"
  else
    failed=1
    echo "valgrind $name FAILED (exit $status, ${errors:-?} memcheck errors); last lines:" >&2
    tail -n 40 "$logs/$name.log" >&2
  fi
done
if [ $failed -eq 0 ]; then
  rm -rf "$logs"
  echo "valgrind: ${#programs[@]} programs clean"
else
  echo "valgrind: logs kept in $logs" >&2
fi
exit $failed
