#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12 packages), then configures and builds.
# Safe to run again: packages already present are not reinstalled.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev
  libsnmp-dev snmpd snmp
  libxerces-c-dev
  libmicrohttpd-dev python3-prometheus-client
  libgtest-dev libgmock-dev
  libbenchmark-dev
  pybind11-dev python3-dev python3-pytest
  xvfb xauth
  openbox xdotool imagemagick
  desktop-file-utils lintian devscripts file groff-base
  clang llvm libclang-rt-14-dev
  srecord
  tshark
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j"$(nproc)"
