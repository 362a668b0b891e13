#!/usr/bin/env bash
# Checks the formatting, builds everything and runs every test, in build/ (a folder for the tests
# alone: tools/run.sh and the other scripts build in build-run/). With --sanitizers, the suite then
# runs again under AddressSanitizer with UBSan (build-asan/) and under ThreadSanitizer (build-tsan/).
#
# Every build is configured as CI needs it: the tests, the benchmarks and the fuzz target's corpus
# replay built too, and a compiler warning in the project's own code fails the build. The tests run
# with a temporary folder of this run's own, which must be empty when they end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
jobs=$(nproc)

# The sources keep the committed .clang-format style.
(cd "$root" && find src tests tools bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror)
# No include runs back up the layers of src/.
bash "$root/tools/check_layers.sh"

# Quick tests (without the "slow" label) that took a second or more, for the developer to look at:
# a slow test's suite is named ...SlowTest. Timings vary with the machine's load, so this only tells.
name_slow_quick_tests() {  # build folder
  local quick found
  [ -f "$1/Testing/Temporary/CTestCostData.txt" ] || return 0
  quick=$(cd "$1" && ctest -N -LE slow | sed -n 's/^ *Test *#[0-9]*: //p')
  found=$(awk 'NR == FNR { quick[$0] = 1; next }
               $1 == "---" { exit }
               ($1 in quick) && $3 >= 1 { printf "  %s (%.1f s)\n", $1, $3 }' \
            <(printf '%s\n' "$quick") "$1/Testing/Temporary/CTestCostData.txt")
  if [ -n "$found" ]; then
    echo "Quick tests that took a second or more (name the suite ...SlowTest if they are slow):"
    echo "$found"
  fi
}

run_suite() {  # folder, extra cmake arguments...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DBUILD_TESTING=ON -DOMBRIX_BENCH=ON -DOMBRIX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir"
  local tmp status=0
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-tests.XXXXXX")
  chmod 755 "$tmp"  # a test runs a copy of the tool from there as another user
  (cd "$dir" && env -u TEST_TMPDIR TMPDIR="$tmp" ctest --output-on-failure -j "$jobs") || status=$?
  if [ -n "$(ls -A "$tmp")" ]; then
    if [ "${OMBRIX_KEEP_TEST_FILES:-}" = 1 ] && [ "$status" -ne 0 ]; then
      echo "The failed tests' files are kept in $tmp."
      return "$status"
    fi
    echo "The tests left files in their temporary folder ($tmp), which is now removed:"
    ls -A "$tmp"
    [ "$status" -ne 0 ] || status=1
  fi
  rm -rf "$tmp"
  return "$status"
}

run_suite "$root/build"
name_slow_quick_tests "$root/build"
if [ "${1:-}" = "--sanitizers" ]; then
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite "$root/build-asan" -DOMBRIX_SANITIZE=address
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1 halt_on_error=1" \
    run_suite "$root/build-tsan" -DOMBRIX_SANITIZE=thread
fi
