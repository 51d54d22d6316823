#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time; fails on a crash, a
# leak, a timeout or a broken invariant. FUZZ_SECONDS sets the time per target (70).
# A failing input is left in build-fuzz/crashes/; keep it in fuzz/corpus/NAME/ once mended,
# so that the normal test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh clang-14 libclang-rt-14-dev llvm-14 cmake ninja-build libasio-dev

seconds=${FUZZ_SECONDS:-70}
out=build-fuzz
cmake -S fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE= >/dev/null
cmake --build "$out"
mkdir -p "$out/crashes"

# name, then the options of its run
targets=(
  "reader -max_len=16384 -dict=fuzz/reader.dict"
  "path -max_len=1024 -dict=fuzz/path.dict"
)

for entry in "${targets[@]}"; do
  read -r name options <<<"$entry"
  work="$out/corpus/$name"
  mkdir -p "$work"
  echo "Fuzzing $name for ${seconds}s"
  # New inputs go to the build folder; the committed corpus is only read.
  # shellcheck disable=SC2086
  if ! "$out/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$out/crashes/$name-" $options "$work" "fuzz/corpus/$name" \
      >"$out/$name.log" 2>&1; then
    tail -n 60 "$out/$name.log"
    echo "fuzz target $name failed; the input is in $out/crashes/" >&2
    exit 1
  fi
  grep -E "^Done [0-9]+ runs" "$out/$name.log" || true
  grep -oE "cov: [0-9]+ ft: [0-9]+ corp: [0-9]+" "$out/$name.log" | tail -n 1 || true

  # Which lines of the code under test the corpus reached.
  rm -f "$out/$name"-*.profraw
  LLVM_PROFILE_FILE="$out/$name-%p.profraw" "$out/${name}_coverage" -runs=0 "$work" "fuzz/corpus/$name" \
    >/dev/null 2>&1
  llvm-profdata-14 merge -sparse "$out/$name"-*.profraw -o "$out/$name.profdata"
  llvm-cov-14 report "$out/${name}_coverage" -instr-profile="$out/$name.profdata" src/
done
