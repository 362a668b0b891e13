#!/usr/bin/env bash
# The layers of src/ each include only their own and those below them: core, then platform, engine,
# ui, and app on top. Prints every include that runs back up and fails if there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rank() {
  case $1 in
    core) echo 1 ;; platform) echo 2 ;; engine) echo 3 ;; ui) echo 4 ;; app) echo 5 ;; *) echo 0 ;;
  esac
}
status=0
while IFS= read -r line; do
  file=${line%%:*}
  layer=${file#src/}
  layer=${layer%%/*}
  included=$(sed -n 's/.*#include "\([a-z]*\)\/.*/\1/p' <<<"$line")
  if [ "$(rank "$included")" -gt "$(rank "$layer")" ]; then
    echo "$line: $layer includes $included, a layer above it"
    status=1
  fi
done < <(cd "$root" && grep -rn '#include "[a-z]*/' src)
exit $status
