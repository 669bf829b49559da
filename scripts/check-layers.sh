#!/usr/bin/env bash
# The include graph follows the layers: every "..." include of a project file must be one its
# part may use (scripts/layers.txt). Fails naming file, line and the edge that is not allowed,
# and on a source file in a part the list does not know.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PY'
import os, re, sys

allowed = {}
for raw in open("scripts/layers.txt"):
    line = raw.split("#", 1)[0].strip()
    if not line:
        continue
    part, _, uses = line.partition(":")
    allowed[part.strip()] = set(uses.split())

def part_of(path):
    parts = path.split("/")
    if path in allowed:
        return path
    if len(parts) > 2 and (parts[0] in ("net", "ui") or parts[:2] == ["app", "store"]):
        return "/".join(parts[:2])
    return parts[0]

include = re.compile(r'\s*#\s*include\s*"([^"]+)"')
roots = ["platform", "resources", "app", "items", "net", "control", "ui", "tools"]
bad = 0
for root in roots:
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            part = part_of(path)
            if part not in allowed:
                print(f"{path}: part {part} is not in scripts/layers.txt")
                bad += 1
                continue
            uses = allowed[part]
            for number, text in enumerate(open(path, errors="replace"), 1):
                m = include.match(text)
                if not m or not os.path.exists(m.group(1)):
                    continue
                target = part_of(m.group(1))
                if target == part or "*" in uses or target in uses:
                    continue
                print(f"{path}:{number}: {part} may not include {m.group(1)} ({target})")
                bad += 1
if bad:
    print(f"check-layers: {bad} include(s) outside the layers")
    sys.exit(1)
PY
