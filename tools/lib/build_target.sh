# shellcheck shell=bash
# Sourced by the scripts that build a program of the tree before running it. Sets `root` (the
# checkout) and `build` (OMBRIX_BUILD_DIR, else build/); `build_targets TARGET...` installs what is
# missing and builds the targets quietly.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${OMBRIX_BUILD_DIR:-$root/build}

build_targets() {
  bash "$root/tools/deps.sh"
  # A folder configured before is only built: configuring it again here would turn its tests off.
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=OFF >/dev/null
  fi
  cmake --build "$build" --target "$@" >/dev/null
}
