#!/usr/bin/env bash
# Builds the dongle emulator (in build-run/, or OMBRIX_BUILD_DIR) and starts it with the given
# arguments; its first line is the path of the pseudo-terminal the tool opens. --help lists the rest.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/build_target.sh
source "$(dirname "$0")/lib/build_target.sh"
build_targets dongle_emulator
exec "$build/tools/dongle_emulator" "$@"
