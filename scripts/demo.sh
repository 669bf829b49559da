#!/usr/bin/env bash
# The main job, end to end as far as the product goes today: build the stub, brand a copy with a
# sample build data block, and run it to extract and list its build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target haulmark

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Brand by hand: the block lies past the search offset, so a short stub is padded up to it.
cp build/haulmark "$work/demo-parcel"
size=$(stat -c %s "$work/demo-parcel")
[ "$size" -lt 280000 ] && truncate -s 280000 "$work/demo-parcel"
{
  printf '\r\n\r\n'
  printf -- '----START-DATA----\r\n\r\n'
  sed 's/$/\r/' demo/sample-block.ini
  printf -- '----END-DATA----\r\n\r\n'
} >>"$work/demo-parcel"

echo "demo: branded copy $work/demo-parcel ($(stat -c %s "$work/demo-parcel") bytes)"
"$work/demo-parcel" --extract-to "$work/demo-parcel.data0"
echo "demo: extracted build data:"
cat "$work/demo-parcel.data0"
