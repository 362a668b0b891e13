#!/usr/bin/env bash
# Checks the formatting, builds everything and runs every test. With --sanitizers, the suite then
# runs again under AddressSanitizer with UBSan and under ThreadSanitizer, each in a build folder of
# its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
jobs=$(nproc)

# The sources keep the committed .clang-format style.
(cd "$root" && find src tests tools bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror)

run_suite() {  # folder, extra cmake arguments...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DBUILD_TESTING=ON "$@" >/dev/null
  cmake --build "$dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite "$root/build"
if [ "${1:-}" = "--sanitizers" ]; then
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite "$root/build-asan" -DOMBRIX_SANITIZE=address
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1 halt_on_error=1" \
    run_suite "$root/build-tsan" -DOMBRIX_SANITIZE=thread
fi
