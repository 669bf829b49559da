#!/usr/bin/env bash
# The main job, end to end as far as the product goes today: build the stub and the build tool,
# brand a copy of the stub from a manifest whose file is measured from a local copy, then run
# the branded copy as a user would (in a private temporary home): its report, then a run that
# extracts the build, takes the save folder and, until the download window lands, ends
# unfinished with its list and resume launcher kept.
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

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" HAULMARK_REGISTRY_DIR="$work/registry" XDG_DESKTOP_DIR="$work/home/Desktop"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

echo "demo: the report"
"$work/demo-parcel" --report --non-interactive || true
echo "demo: a run"
status=0
"$work/demo-parcel" --non-interactive --save-to "$work/downloads" || status=$?
echo "demo: exit status $status (3: unfinished, resumable)"
echo "demo: left for the next run:"
ls -1 "$XDG_DATA_HOME/HaulmarkParcel" "$XDG_DATA_HOME/applications"
