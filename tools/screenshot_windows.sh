#!/usr/bin/env bash
# Takes a picture of the main window and the remote simulator under a virtual X display.
#
#   bash tools/screenshot_windows.sh [--out PNG] [--file FIRMWARE]
#
# Default output: build/windows.png. OMBRIX_BUILD_DIR chooses another build folder.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/build_target.sh
source "$(dirname "$0")/lib/build_target.sh"
build_targets windows_screenshot OmbrixOta
# The layout file is looked for beside the program.
mkdir -p "$build/tools/config"
cp "$root/config/display.ini" "$build/tools/config/display.ini"
unset QT_QPA_PLATFORM
exec xvfb-run -a -s "-screen 0 1600x900x24" "$build/tools/windows_screenshot" --out "$build/windows.png" "$@"
