#!/usr/bin/env bash
# Builds Tindrake and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++ cmake ninja-build libasio-dev libgtest-dev libgmock-dev
# The browser test: Debian's Chromium, and playwright-core as locked in tests/browser.
bash scripts/install-deps.sh chromium
# Node.js may come from elsewhere than Debian, with an npm of its own that Debian's would
# displace: install them only when missing.
command -v node >/dev/null && command -v npm >/dev/null || bash scripts/install-deps.sh nodejs npm
if [ ! -f tests/browser/node_modules/.package-lock.json ] ||
   [ tests/browser/package-lock.json -nt tests/browser/node_modules/.package-lock.json ]; then
  (cd tests/browser && npm ci --no-audit --no-fund)
fi

# The sources as .clang-format has them, and no warning in either build.
bash scripts/check-format.sh

cmake -S . -B build -G Ninja -DTINDRAKE_TESTS=ON -DTINDRAKE_WERROR=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer; the browser
# test adds nothing there.
cmake -S . -B build-asan -G Ninja -DTINDRAKE_TESTS=ON -DTINDRAKE_SANITIZE=ON -DTINDRAKE_WERROR=ON >/dev/null
cmake --build build-asan
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -LE browser

# The fuzz targets, each for a bounded time.
bash scripts/fuzz.sh
