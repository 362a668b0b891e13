#!/usr/bin/env bash
# Builds the receive-path fuzz target with clang, libFuzzer, AddressSanitizer and UBSan, and runs it.
# Usage: tools/fuzz_receive_path.sh [seconds (default 180)] [extra libFuzzer options...]
# Build, the grown corpus and any crashing input live in build-fuzz/ (FUZZ_DIR overrides it); the
# run starts from the committed corpus in fuzz/corpus, which it only reads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
shift || true
dir=${FUZZ_DIR:-$root/build-fuzz}
# clang with its runtime libraries (libFuzzer and the sanitizers).
bash "$root/tools/deps.sh" clang libclang-rt-dev

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DOMBRIX_SANITIZE=fuzzer \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" --target receive_path_fuzz
mkdir -p "$dir/corpus"

cd "$dir"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./fuzz/receive_path_fuzz -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/" "$@" \
  corpus "$root/fuzz/corpus"
