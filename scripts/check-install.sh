#!/usr/bin/env bash
# Installs a build of quvo (default build/default; QUVO_BUILD_DIR names another) into a
# temporary prefix and builds the examples out of tree against what was installed: once
# with CMake (find_package(quvo), target quvo::quvo) and once with pkg-config (quvo.pc).
# Each example then plays a golden capture file.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUVO_BUILD_DIR:-build/default}
work=$(mktemp -d "${TMPDIR:-/tmp}/quvo-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
capture="$PWD/tests/fixtures/capture/capture_v2007.qvm"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libquvo.so' -print -quit)")
[ -n "$libdir" ] && [ -f "$prefix/include/quvo/QvCApi.h" ] || { echo "check-install: nothing installed" >&2; exit 1; }
[ -f "$libdir/libquvo_stream.so" ] && [ -f "$prefix/include/quvo/QvStream.h" ] ||
  { echo "check-install: the motion stream library or its header is missing" >&2; exit 1; }

echo "== examples against the CMake package"
cmake -S examples -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake" >>"$work/cmake.log"
"$work/cmake/quvo_c_host" "$capture" >"$work/c_cmake.out" 2>"$work/c_cmake.log"
"$work/cmake/quvo_cpp_host" "$capture" "$work/cmake_take.bvh" >"$work/cpp_cmake.out" 2>"$work/cpp_cmake.log"
grep -q "^frame 4: thigh" "$work/c_cmake.out"
grep -q "^Frames: 5$" "$work/cmake_take.bvh"

echo "== examples against pkg-config"
pc=$(dirname "$(find "$prefix" -name quvo.pc -print -quit)")
export PKG_CONFIG_PATH="$pc"
cc -std=c99 -Wall -Wextra -Werror examples/c_host.c $(pkg-config --cflags --libs quvo) -o "$work/c_host"
c++ -std=c++17 -Wall -Wextra -Werror examples/cpp_host.cc $(pkg-config --cflags --libs quvo) -o "$work/cpp_host"
LD_LIBRARY_PATH="$libdir" "$work/c_host" "$capture" >"$work/c_pc.out" 2>"$work/c_pc.log"
LD_LIBRARY_PATH="$libdir" "$work/cpp_host" "$capture" "$work/pc_take.bvh" >"$work/cpp_pc.out" 2>"$work/cpp_pc.log"
grep -q "^frame 4: thigh" "$work/c_pc.out"
grep -q "^Frames: 5$" "$work/pc_take.bvh"
cmp "$work/c_cmake.out" "$work/c_pc.out"

echo "== the Python package of the prefix"
site=$(dirname "$(find "$prefix" -path '*/site-packages/quvo/__init__.py' -print -quit)")
# Neither QUVO_LIB nor the loader's path: the package finds the library of its own prefix.
env -u QUVO_LIB -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$site")" PYTHONDONTWRITEBYTECODE=1 QUVO_ANNOUNCE=none \
  /usr/bin/python3 -m quvo info "$capture" >"$work/python.out"
grep -q "3 frames" "$work/python.out"
echo "check-install: the installed package builds and runs both examples (CMake and pkg-config) and its Python package plays a capture"
