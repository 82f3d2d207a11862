#!/usr/bin/env bash
# Fails when a C++ source of the host (app/) or the local service (service/) differs from the style in
# .clang-format, and names the places. Generated sources live under build/ and are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (scripts/setup-system.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- 'app/*.cpp' 'app/*.hpp' 'service/*.cpp' 'service/*.hpp')
if ((${#files[@]} == 0)); then
  echo "no C++ sources found"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files checked"
