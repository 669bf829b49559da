#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (sanitizers on) and runs each for a while.
#   scripts/fuzz.sh [--grow] [SECONDS] [TARGET...]     default: 10 seconds, every target
# Each target starts from its kept corpus in fuzz/corpus/<target>/ and works on a copy of it, so
# a run leaves the repository as it was. With --grow, the inputs that widen coverage are merged
# back into the kept corpus (minimised), to be committed.
set -euo pipefail
cd "$(dirname "$0")/.."

grow=""
if [ "${1:-}" = "--grow" ]; then
  grow=1
  shift
fi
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
  kept="fuzz/corpus/$t"
  mkdir -p "$kept"
  work=$(mktemp -d)
  cp -r "$kept"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $t for ${seconds}s"
  "build-fuzz/fuzz/$t" -max_total_time="$seconds" -print_final_stats=0 \
    -artifact_prefix="fuzz/artifacts/$t-" "$work" 2>&1 | tail -n 2
  if [ -n "$grow" ]; then
    merged=$(mktemp -d)
    "build-fuzz/fuzz/$t" -merge=1 "$merged" "$kept" "$work" >/dev/null 2>&1
    rm -f "$kept"/*
    cp "$merged"/* "$kept"/ 2>/dev/null || true
    rm -rf "$merged"
  fi
  rm -rf "$work"
done
