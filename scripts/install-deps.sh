#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

# libcli11-dev (argument parsing) and libstb-dev (PNG output) serve the quvo tool;
# pkg-config checks the installed package. libtinygltf-dev writes glTF, compiled into the
# library with nlohmann-json3-dev (both header-only there: no run-time dependency); liblo-dev encodes
# OSC for the motion stream; libcivetweb-dev serves the viewer. assimp-utils and
# liblo-tools (oscdump) are independent readers for the tests, chromium-headless-shell
# runs the viewer's page, python3-numpy, python3-venv and python3-pytest test the
# Python package with the system interpreter.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev iproute2 lrzsz
          libcli11-dev libstb-dev pkg-config python3
          libtinygltf-dev nlohmann-json3-dev liblo-dev libcivetweb-dev assimp-utils liblo-tools chromium-headless-shell
          python3-numpy python3-venv python3-pytest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm run the BVH client test (three.js), fetch three.js for the viewer page and
# puppeteer-core for its test; any installation on PATH will do.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
