#!/usr/bin/env bash
# Builds OmbrixOta (in build-run/, or OMBRIX_BUILD_DIR) and starts it with the given arguments.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/build_target.sh
source "$(dirname "$0")/lib/build_target.sh"
build_targets OmbrixOta
exec "$build/OmbrixOta" "$@"
