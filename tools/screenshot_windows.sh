#!/usr/bin/env bash
# Takes a picture of the main window and the remote simulator under a virtual X display.
#
#   bash tools/screenshot_windows.sh [--out PNG] [--file FIRMWARE]
#
# Default output: build/windows.png. OMBRIX_BUILD_DIR chooses another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OMBRIX_BUILD_DIR:-$root/build}
bash "$root/tools/deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target windows_screenshot OmbrixOta >/dev/null
# The layout file is looked for beside the program.
mkdir -p "$build/tools/config"
cp "$root/config/display.ini" "$build/tools/config/display.ini"
unset QT_QPA_PLATFORM
exec xvfb-run -a -s "-screen 0 1600x900x24" "$build/tools/windows_screenshot" --out "$build/windows.png" "$@"
