#!/usr/bin/env bash
# Download throughput of the branded program next to curl and aria2c, in the same run, from a
# local nginx on loopback. One command: installs what is missing, builds the stub and the build
# tool, serves the test files, runs every case and prints one table (and writes it as CSV).
#   bench/download.sh [rounds, default 3]
# Each row is one program in one case. Every run starts fresh (a new private home, a new save
# folder, no list left from an earlier run), so it downloads from byte 0; the runs of a case go
# round-robin (ours, curl, aria2c, ours, ...) so that a drift of the machine's speed hits all
# three alike. Figures are the median over the rounds of what /usr/bin/time reports for the
# finished child: wall seconds, user + system seconds, peak resident memory. Each run's file is
# compared byte for byte with the original, and nginx's log says how many connections and bytes
# the run took. Figures are printed, never judged: exit 0 when every case ran, non-zero only
# when something could not run (the reason is printed).
#
# This is the one-connection case of bench/all.sh, which holds every case (a case is a function
# `case_NAME` that prepares its files and branded program, then calls `measureCase` from
# bench/lib.sh).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
BENCH_CSV=download exec bench/all.sh "${1:-3}" 1gib-1conn
