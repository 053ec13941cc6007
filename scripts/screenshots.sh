#!/usr/bin/env bash
# Makes the pictures in docs/ anew: the window tests save the windows they show when
# TELO_SCREENSHOT_DIR is set, here under a private X server (xvfb-run) so that the windows are
# drawn with the desktop's fonts and styles. Needs a build (scripts/test.sh or cmake --build).
#
#   bash scripts/screenshots.sh [DIR]        (default: docs)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
OUT="$(realpath -m "${1:-docs}")"
mkdir -p "$OUT"
tests=(
  telo_gui_startup_test
  telo_gui_linkdialogs_test
  telo_gui_mainwindow_test
  telo_gui_display_test
  telo_gui_fwupdate_test
  telo_tms_dialog_test
  telo_psconfig_dialogs_test
  telo_output_config_dialog_test
  telo_calibration_dialog_test
  telo_network_config_dialog_test
)
for t in "${tests[@]}"; do
  if [ ! -x "$BUILD_DIR/bin/$t" ]; then
    echo "screenshots: $BUILD_DIR/bin/$t is not built" >&2
    exit 1
  fi
done
export TELO_SCREENSHOT_DIR="$OUT" QT_QPA_PLATFORM=xcb
export BUILD_DIR
# A window manager, when there is one, gives the windows focus as on a desktop (the key tests
# need it; the pictures come out the same).
xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" bash -c '
  wm=
  if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & wm=$!; sleep 1; fi
  status=0
  for t in "$@"; do
    "$BUILD_DIR/bin/$t" >/dev/null 2>&1 || { echo "screenshots: $t failed" >&2; status=1; }
  done
  [ -n "$wm" ] && kill "$wm"
  exit $status' screenshots "${tests[@]}"
echo "screenshots: pictures in $OUT"
