#!/usr/bin/env bash
# Builds and runs the transfer benchmark: a 131,072-byte console download through the dongle emulator
# at 115200 baud, then 30 s of the tool idling in console mode with its port open and 30 s with both
# windows on Qt's offscreen platform (CPU time and wake-ups of each), then 60 s of key reports every
# 2 ms with the tool's resident memory along the way. Arguments go to the benchmark (for example
# --idle-seconds 5, --key-seconds 0, --key-every 10, --key-debug, --keys-only). With
# --compare-idle OTHER_OMBRIX_EXE it measures only idle, of this build's tool (A) and the other (B) in
# turn, --rounds N (default 5) of --idle-seconds N (default 10 there) in each mode. BENCH_BUILD_DIR
# chooses the build folder (default build/). The CRC-16 benchmark is built beside it (bench/crc16_bench
# in that folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh" xdotool
build=${BENCH_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DOMBRIX_BENCH=ON >/dev/null
cmake --build "$build" --target transfer_bench crc16_bench
exec "$build/bench/transfer_bench" "$@"
