#!/usr/bin/env bash
# Builds Tindrake in Release and the bench's own floor server and fairness probe, then measures
# Tindrake against nginx and the floor on one core, and how it serves others during a flood.
# Options go to bench/bench.py (--rounds N, --duration S, --idle N, --only KEYS, --probes N,
# --probe-interval MS, --probe-timeout S, --binary PATH); see bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++ cmake ninja-build libasio-dev nginx-light wrk python3 util-linux iproute2
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTINDRAKE_TESTS=OFF >/dev/null
cmake --build build-release --target tindrake
# The floor and the fairness probe are the bench's own, apart from Tindrake's build: plain g++ -O2.
mkdir -p build-release/bench
g++ -O2 -std=c++20 -Wall -Wextra -o build-release/bench/floor bench/floor.cpp
g++ -O2 -std=c++20 -Wall -Wextra -pthread -o build-release/bench/fairness bench/fairness.cpp

# 10,000 idle connections need that many descriptors in each server and in the client.
ulimit -n "$(ulimit -Hn)"

# A network namespace of its own: port 5000 and the loopback traffic stay private to the bench.
namespace=(unshare -n)
[ "$(id -u)" -eq 0 ] || namespace=(unshare -rn)
"${namespace[@]}" sh -c 'ip link set lo up && exec python3 bench/bench.py "$@"' bench "$@" &
bench=$!
# The harness stops every server and client it started; make sure it hears of our own end.
trap 'kill -TERM "$bench" 2>/dev/null; wait "$bench"' INT TERM
wait "$bench"
