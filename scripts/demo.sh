#!/usr/bin/env bash
# The main job, end to end as far as the product goes today: build the stub and the build tool,
# brand a copy of the stub from a manifest whose file is measured from a local copy, and run the
# branded copy to extract and list its build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target haulmark haulmark-build

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp demo/demo.ini "$work/"
head -c 8000000 /dev/urandom >"$work/sample.bin"

build/haulmark-build --stub build/haulmark --manifest "$work/demo.ini" -o "$work/demo-parcel"
echo "demo: branded $work/demo-parcel ($(stat -c %s "$work/demo-parcel") bytes)"
"$work/demo-parcel" --extract-to "$work/demo-parcel.data0"
echo "demo: the build data it carries:"
cat "$work/demo-parcel.data0"
