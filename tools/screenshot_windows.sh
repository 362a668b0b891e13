#!/usr/bin/env bash
# Takes a picture of the main window and the remote simulator under a virtual X display.
#
#   bash tools/screenshot_windows.sh [--wm] [--out PNG] [--file FIRMWARE]
#
# --wm: a small window manager (twm) frames the windows as a desktop would; the picture is taken once
# the main window has its frame. The program prints where the main window's frame ended up.
# Default output: build-run/windows.png (the folder tools/run.sh builds in; OMBRIX_BUILD_DIR
# chooses another).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/build_target.sh
source "$(dirname "$0")/lib/build_target.sh"
build_targets windows_screenshot OmbrixOta
# The layout file is looked for beside the program.
mkdir -p "$build/tools/config"
cp "$root/config/display.ini" "$build/tools/config/display.ini"
unset QT_QPA_PLATFORM
run=("$build/tools/windows_screenshot" --out "$build/windows.png")
if [ "${1:-}" = "--wm" ]; then
  shift
  run=(bash "$root/tools/lib/with_wm.sh" "${run[@]}" --framed)
fi
exec xvfb-run -a -s "-screen 0 1600x900x24" "${run[@]}" "$@"
