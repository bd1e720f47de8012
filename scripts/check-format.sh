#!/usr/bin/env bash
# Checks that the C++ of the client, the stand-in engine and the benchmark
# is laid out as .clang-format says, by the clang-format of the clang the
# project builds with. Names each file that differs and fails; the fix is
#   clang-format-19 -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-19}
if ! command -v "$format" >/dev/null; then
  echo "$format is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

status=0
while IFS= read -r -d '' file; do
  if ! "$format" --style=file "$file" | cmp -s - "$file"; then
    echo "not formatted as .clang-format says: $file" >&2
    status=1
  fi
done < <(find client tools/engine-standin bench \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
exit "$status"
