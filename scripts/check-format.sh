#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what .clang-format makes of it.
# With --fix it formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh clang-format
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' ':!:tests/browser/node_modules/**')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
  echo "formatting: ${#files[@]} files as .clang-format has them"
fi
