#!/usr/bin/env bash
# Kept for the commands people already type: the same as bench/digest.sh.
exec "$(dirname "$0")/digest.sh" "$@"
