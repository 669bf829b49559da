#!/usr/bin/env bash
# Accelerated downloads of the branded program next to aria2c with as many connections (and curl
# on one), from a local nginx on loopback: wall time, CPU seconds and peak memory, with ratios.
#   bench/segments.sh [rounds, default 1]
# These are the two multi-connection cases of bench/all.sh (400 MB from a rate-limited location
# with "Connections" 8 against aria2c -x8 -s8, and 1 GiB unthrottled with 4 against -x4 -s4);
# the machinery is bench/lib.sh. Figures are printed and written as CSV
# (bench/results/segments.csv), never judged.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
BENCH_CSV=segments exec bench/all.sh "${1:-1}" 400mb-8conn 1gib-4conn
