#!/usr/bin/env bash
# Builds and runs the transfer benchmark: a 131,072-byte console download through the dongle emulator
# at 115200 baud, then 30 s of the tool idling in console mode with its port open and 30 s with both
# windows on Qt's offscreen platform (CPU time and wake-ups of each), then 60 s of key reports every
# 2 ms with the tool's resident memory along the way. Arguments go to the benchmark (for example
# --idle-seconds 5, --key-seconds 0, --key-every 10, --key-debug, --keys-only). With
# --compare-idle OTHER_OMBRIX_EXE it measures only idle, of this build's tool (A) and the other (B) in
# turn, --rounds N (default 5) of --idle-seconds N (default 10 there) in each mode; --compare-keys
# OTHER_OMBRIX_EXE does the same under key reports (console mode and both windows under Xvfb), and
# --compare-transfer OTHER_OMBRIX_EXE for the download. The build folder
# is build-run/, the one tools/run.sh uses (OMBRIX_BUILD_DIR chooses another); the CRC-16 benchmark is
# built beside it (bench/crc16_bench in that folder).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/build_target.sh
source "$(dirname "$0")/lib/build_target.sh"
build_targets -DOMBRIX_BENCH=ON transfer_bench crc16_bench
# --compare-keys drives the windows under a virtual X display with xdotool.
bash "$root/tools/deps.sh" xdotool >&2
exec "$build/bench/transfer_bench" "$@"
