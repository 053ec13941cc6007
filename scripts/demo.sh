#!/usr/bin/env bash
# Sets everything up and runs TELOcontrol against a simulated power supply.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BIN=${BUILD_DIR:-build}/bin
export TELO_USB=${TELO_USB:-sim:16:0-11}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BIN/TELOcontrol" "$@"
fi
echo "No display found: showing the simulated supply's channel list with telocontrol-cli instead."
if [ -x "$BIN/telocontrol-cli" ]; then
  exec "$BIN/telocontrol-cli" "$@" list
fi
echo "telocontrol-cli is not built yet; starting both programs offscreen for a moment."
QT_QPA_PLATFORM=offscreen timeout 3 "$BIN/TELOcontrol" || [ $? -eq 124 ]
QT_QPA_PLATFORM=offscreen timeout 3 "$BIN/ZAXcontrol" || [ $? -eq 124 ]
echo "Both programs started."
