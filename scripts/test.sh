#!/usr/bin/env bash
# Builds Tindrake and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++ cmake ninja-build libasio-dev libgtest-dev libgmock-dev

cmake -S . -B build -G Ninja -DTINDRAKE_TESTS=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure
