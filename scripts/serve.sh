#!/usr/bin/env bash
# Builds Tindrake and starts it on port 5000.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++ cmake ninja-build libasio-dev
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTINDRAKE_TESTS=OFF >/dev/null
cmake --build build --target tindrake
exec ./build/tindrake
