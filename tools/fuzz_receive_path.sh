#!/usr/bin/env bash
# Builds the receive-path fuzz target with libFuzzer, AddressSanitizer and UBSan, and runs it.
# Usage: tools/fuzz_receive_path.sh [seconds (default 180)] [extra libFuzzer options...]
# Build and corpus live in build-fuzz/ (FUZZ_DIR overrides it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
shift || true
dir=${FUZZ_DIR:-$root/build-fuzz}
# clang with its runtime libraries (libFuzzer and the sanitizers).
bash "$root/tools/deps.sh" clang libclang-rt-dev
mkdir -p "$dir/corpus"

core=$root/src/core
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra -Wpedantic \
  -I "$core" -I "$root/tests/support" \
  "$root/fuzz/receive_path_fuzz.cpp" \
  "$core/receive_path.cpp" "$core/reply_record.cpp" "$core/tool_log.cpp" \
  "$core/window_event_queue.cpp" "$core/console_out.cpp" "$core/packet.cpp" \
  -o "$dir/receive_path_fuzz"

# A few seeds: known packets in debug mode with a simulator, whole and cut.
seed() { printf "$2" >"$dir/corpus/seed-$1"; }
seed confirms '\x03\x00\x04\x04\x07\x00\x00\x04\x08\x00\x23\x01\x03\x31\xd0\x10'
seed keys '\x03\x02\x41\x85\x04\x21\xf1\x00\x15\x04\x21\xf1\x03\xeb\x03\x21\xf7\x00\x04\x20\x12\x34\x56'
seed short '\x01\x00\x00\x0c\x01\x41\x01\x0d\x00\x21\x02\x21\xf1'

cd "$dir"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./receive_path_fuzz -max_total_time="$seconds" -print_final_stats=1 "$@" corpus
