#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (sanitizers on) and runs each for a while.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 10 seconds, every target
# New inputs that widen coverage are kept in fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
shift || true

scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DHM_FUZZ=ON -DHM_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi
mkdir -p fuzz/artifacts
for t in "${targets[@]}"; do
  mkdir -p "fuzz/corpus/$t"
  echo "fuzz: $t for ${seconds}s"
  "build-fuzz/fuzz/$t" -max_total_time="$seconds" -print_final_stats=0 \
    -artifact_prefix="fuzz/artifacts/$t-" "fuzz/corpus/$t" 2>&1 | tail -n 2
  # Keep the corpus minimal: only inputs that add coverage stay.
  kept=$(mktemp -d)
  "build-fuzz/fuzz/$t" -merge=1 "$kept" "fuzz/corpus/$t" >/dev/null 2>&1
  rm -f "fuzz/corpus/$t"/*
  cp "$kept"/* "fuzz/corpus/$t"/ 2>/dev/null || true
  rm -rf "$kept"
done
