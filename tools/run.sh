#!/usr/bin/env bash
# Builds OmbrixOta and starts it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build" --target OmbrixOta
exec "$root/build/OmbrixOta" "$@"
