#!/usr/bin/env bash
# Builds the screenshot program if needed and takes a picture of the remote simulator window under a
# virtual X display, with the shipped layout.
#
#   bash tools/screenshot_simulator.sh [--out PNG] [--press CODES] [--light CODES] [--layout FILE]
#
# Default output: build-run/simulator.png (the folder tools/run.sh builds in; OMBRIX_BUILD_DIR
# chooses another).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/build_target.sh
source "$(dirname "$0")/lib/build_target.sh"
build_targets simulator_screenshot

args=(--layout "$root/config/display.ini" --out "$build/simulator.png")
# Later options win, so the caller's --out or --layout replace the defaults.
unset QT_QPA_PLATFORM
exec xvfb-run -a -s "-screen 0 1024x768x24" "$build/tools/simulator_screenshot" "${args[@]}" "$@"
