#!/usr/bin/env bash
# Sets everything up and runs TELOcontrol against a simulated power supply.
# TELO_USB chooses the supply (default sim:16:0-11: a KV740 with channels 0-11); arguments are
# passed to TELOcontrol as its options.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BIN=${BUILD_DIR:-build}/bin
export TELO_USB=${TELO_USB:-sim:16:0-11}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BIN/TELOcontrol" "$@"
fi
echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): TELOcontrol needs one."
echo "Showing the simulated supply's channel list with telocontrol-cli instead:"
exec "$BIN/telocontrol-cli" "$@" list
