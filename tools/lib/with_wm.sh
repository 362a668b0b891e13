# shellcheck shell=bash
# Runs a command on the current X display with twm managing its windows; twm ends with the command.
#   bash tools/lib/with_wm.sh PROGRAM [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
LANG=C LC_ALL=C twm -f "$here/twmrc" 2>/dev/null &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
"$@"
