#!/usr/bin/env bash
# Sets everything up and runs ZAXcontrol against a simulated crate (zax-sim on loopback).
# ZAX_PORT chooses the UDP port (default 16161); arguments are passed on to zax-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BIN=${BUILD_DIR:-build}/bin
PORT=${ZAX_PORT:-16161}
"$BIN/zax-sim" --listen "udp:127.0.0.1:$PORT" --no-control "$@" > /tmp/zax-sim.$$.log 2>&1 &
SIM=$!
trap 'kill $SIM 2>/dev/null; wait $SIM 2>/dev/null; rm -f /tmp/zax-sim.$$.log' EXIT
for _ in $(seq 50); do
  grep -q READY /tmp/zax-sim.$$.log && break
  kill -0 $SIM 2>/dev/null || { cat /tmp/zax-sim.$$.log; exit 1; }
  sleep 0.1
done
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BIN/ZAXcontrol" "127.0.0.1:$PORT"
else
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): ZAXcontrol needs one."
  echo "Showing the simulated crate with zaxcontrol-cli instead:"
  "$BIN/zaxcontrol-cli" "127.0.0.1:$PORT" show
fi
