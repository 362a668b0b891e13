# shellcheck shell=bash
# Sourced by the scripts that build a program of the tree before running it: tools/run.sh,
# tools/emulator.sh, the screenshots and the benchmark. Sets `root` (the checkout) and `build`:
# OMBRIX_BUILD_DIR, else build-run/, the programs as an operator runs them, without the tests. The
# tests have build/ to themselves (tools/test.sh), so neither folder's settings undo the other's.
#
#   build_targets [-DNAME=VALUE...] TARGET...
#
# installs what is missing, configures the folder (a new one without the tests; the settings given,
# each time) and builds the targets. Everything goes to standard error, the build's output only when
# it fails, so the program's own standard output stays its own.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${OMBRIX_BUILD_DIR:-$root/build-run}

build_targets() {
  local settings=() targets=() arg output
  for arg in "$@"; do
    case $arg in
      -D*) settings+=("$arg") ;;
      *) targets+=("$arg") ;;
    esac
  done
  bash "$root/tools/deps.sh" >&2
  [ -f "$build/CMakeCache.txt" ] || settings=(-DBUILD_TESTING=OFF "${settings[@]}")
  echo "building ${targets[*]} in $build" >&2
  if [ ${#settings[@]} -gt 0 ] || [ ! -f "$build/build.ninja" ]; then
    if ! output=$(cmake -S "$root" -B "$build" -G Ninja "${settings[@]}" 2>&1); then
      printf '%s\n' "$output" >&2
      return 1
    fi
  fi
  if ! output=$(cmake --build "$build" --target "${targets[@]}" 2>&1); then
    printf '%s\n' "$output" >&2
    return 1
  fi
}
