#!/usr/bin/env bash
# Builds Tindrake and starts it on port 5000.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++ cmake ninja-build libasio-dev
# A build folder of its own, so that the tests' build in build/ keeps its settings; it lies
# directly below the repository, so the executable serves the repository's www/.
cmake -S . -B build-serve -G Ninja -DCMAKE_BUILD_TYPE=Release -DTINDRAKE_TESTS=OFF >/dev/null
cmake --build build-serve --target tindrake
exec ./build-serve/tindrake
