#!/usr/bin/env bash
# Builds the screenshot program if needed and takes a picture of the remote simulator window under a
# virtual X display, with the shipped layout.
#
#   bash tools/screenshot_simulator.sh [--out PNG] [--press CODES] [--light CODES] [--layout FILE]
#
# Default output: build/simulator.png. OMBRIX_BUILD_DIR chooses another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OMBRIX_BUILD_DIR:-$root/build}
bash "$root/tools/deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target simulator_screenshot >/dev/null

args=(--layout "$root/config/display.ini" --out "$build/simulator.png")
# Later options win, so the caller's --out or --layout replace the defaults.
unset QT_QPA_PLATFORM
exec xvfb-run -a -s "-screen 0 1024x768x24" "$build/tools/simulator_screenshot" "${args[@]}" "$@"
