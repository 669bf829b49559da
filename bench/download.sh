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
# A case is a function `case_NAME` that prepares its files and branded program, then calls
# `measureCase`; add one to `cases` below for the next row (more connections, a rate limit,
# many small files, other protocols).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

rounds=${1:-3}
runLimit=300  # seconds: a run that hangs is ended (exit 124 in its row), the bench goes on
results=bench/results
csv=$results/download.csv

die() {
  echo "download.sh: cannot run: $*" >&2
  exit 1
}

scripts/setup.sh || die "scripts/setup.sh failed"
for tool in curl aria2c /usr/bin/time cmp python3; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done
cmake -S . -B build -G Ninja >/dev/null || die "cmake configure failed"
cmake --build build -j 2 --target haulmark haulmark-build >/dev/null || die "build failed"

work=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/www/slow" "$work/tmp" "$work/runs"

# nginx on a free loopback port. The log line of each request carries its connection number,
# the bytes sent and any Range asked for: the connections and bytes of a run are read from it.
startNginx() {
  local nginx
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 1024; }
http {
  log_format bench '\$connection \$bytes_sent "\$http_range" \$status';
  access_log $work/access.log bench;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /slow/ { limit_rate 8m; }
  }
}
EOF
  "$nginx" -p "$work/" -c "$work/nginx.conf" &
  nginx_pid=$!
  echo probe >"$work/www/probe"
  for _ in $(seq 50); do
    curl -q -s -o /dev/null "http://127.0.0.1:$port/probe" && return 0
    sleep 0.1
  done
  die "nginx did not answer on 127.0.0.1:$port (see $work/error.log)"
}

# makeFile NAME BYTES: random content under www/, the original the downloads are compared with.
makeFile() {
  head -c "$2" /dev/urandom >"$work/www/$1" || die "cannot write $2 bytes in $work"
}

# brand NAME MANIFEST-BODY: a branded program whose manifest is the given text (the
# [Branded] section is added); Local= paths are relative to www/.
brand() {
  {
    printf '[Branded]\nAppName=Download Bench\nWebPage=http://127.0.0.1:%s/\n\n' "$port"
    printf '%s\n' "$2"
  } >"$work/www/$1.ini"
  build/haulmark-build --stub build/haulmark --manifest "$work/www/$1.ini" -o "$work/$1" \
    >/dev/null || die "haulmark-build failed for $1"
  rm -f "$work/www/$1.ini"
}

# runOne LABEL FILES COMMAND...: one timed run in a fresh folder ($run); the command's exit
# status, figures, identical-or-not and what nginx served are appended to $work/figures.
# FILES are the names the run must leave in $run/save.
runOne() {
  local label=$1 files=$2
  shift 2
  run="$work/runs/$label"
  rm -rf "$run"
  mkdir -p "$run/save" "$run/home" "$run/xdg-run" && chmod 700 "$run/xdg-run"
  sync
  local logStart status same=yes name
  logStart=$(wc -l <"$work/access.log")
  (
    cd "$run" &&
      exec env HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" \
        XDG_DATA_HOME="$run/home/.local/share" XDG_RUNTIME_DIR="$run/xdg-run" \
        XDG_DESKTOP_DIR="$run/home/Desktop" HAULMARK_REGISTRY_DIR="$run/registry" \
        HAULMARK_OPENER=true /usr/bin/time -f '%e %U %S %M' -o "$run/time" \
        timeout -k 5 "$runLimit" "$@" \
        >"$run/out" 2>&1 </dev/null
  )
  status=$?
  for name in $files; do
    cmp -s "$work/www/$name" "$run/save/$name" || same=no
  done
  local served
  served=$(tail -n "+$((logStart + 1))" "$work/access.log" |
    awk '{ c[$1] = 1; b += $2; if ($3 != "\"-\"") r++ } END { printf "%d %d %d", length(c), b, r + 0 }')
  # time prints a "Command exited with non-zero status" line before the figures then.
  echo "$label $status $same $(tail -n 1 "$run/time") $served" >>"$work/figures"
  [ "$status" = 0 ] || echo "download.sh: $label exited $status: $(tail -n 3 "$run/out" | tr '\n' ' ')" >&2
  rm -rf "$run"
}

# measureCase CASE BYTES FILES: runs the programs $rounds times each, round-robin.
# The case has set: program (the branded program), curlArgs and ariaArgs (their arguments
# before the save folder is known: @SAVE@ stands for it). Ours and aria2c flush the finished
# file to disk (fsync) before they end, curl leaves it in the page cache: "curl+fsync" is curl
# followed by `sync FILES`, the same work as the other two.
measureCase() {
  local case=$1 bytes=$2 files=$3 r tool save
  for ((r = 1; r <= rounds; r++)); do
    runOne "$case.haulmark.$r" "$files" "$program" --non-interactive --save-to "$work/runs/$case.haulmark.$r/save"
    runOne "$case.curl.$r" "$files" curl ${curlArgs//@SAVE@/$work/runs/$case.curl.$r/save}
    save=$work/runs/$case.curl+fsync.$r/save
    runOne "$case.curl+fsync.$r" "$files" sh -c \
      "curl ${curlArgs//@SAVE@/$save} && cd '$save' && sync $files"
    runOne "$case.aria2c.$r" "$files" aria2c ${ariaArgs//@SAVE@/$work/runs/$case.aria2c.$r/save}
  done
  for tool in haulmark curl curl+fsync aria2c; do
    summarize "$case" "$tool" "$bytes"
  done
}

# summarize CASE TOOL BYTES: the medians of the tool's runs, one CSV line in $work/rows.
summarize() {
  grep "^$1\.$2\." "$work/figures" | awk -v c="$1" -v t="$2" -v bytes="$3" '
    function median(list, n,   i, j, v, s) {  # list: space-separated numbers
      n = split(list, v, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { s = v[j]; v[j] = v[j - 1]; v[j - 1] = s }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { n++; ok += ($2 == 0); same += ($3 == "yes")
      wall = wall " " $4; cpu = cpu " " ($5 + $6); usr = usr " " $5; sys = sys " " $6
      rss = rss " " $7; conn = conn " " $8; sent = sent " " $9; ranges += $10 }
    END {
      w = median(wall)
      printf "%s,%s,%d,%d,%d,%.2f,%.2f,%.2f,%.2f,%.1f,%.0f,%g,%.1f,%d\n", c, t, n, ok, same,
        w, median(cpu), median(usr), median(sys), median(rss) / 1024,
        (w > 0 ? bytes / w / 1e6 : 0), median(conn), median(sent) / 1048576, ranges
    }' >>"$work/rows"
}

# The cases. Each prepares its files and its branded program, and measures.

case_1gib_1conn() {
  [ -f "$work/www/big.bin" ] || makeFile big.bin 1073741824
  brand one-conn "$(printf '[Parcel]\nName=One connection\nConnections=1\n\n[big]\nURL=http://127.0.0.1:%s/big.bin\nDesc=1 GiB\nLocal=big.bin' "$port")"
  program="$work/one-conn"
  curlArgs="-q -sS -o @SAVE@/big.bin http://127.0.0.1:$port/big.bin"
  ariaArgs="--no-conf -q -x1 -s1 --file-allocation=none -d @SAVE@ -o big.bin http://127.0.0.1:$port/big.bin"
  measureCase 1gib-1conn 1073741824 big.bin
}

cases=(case_1gib_1conn)

startNginx
: >"$work/figures"
: >"$work/rows"
for c in "${cases[@]}"; do
  "$c"
done

mkdir -p "$results"
{
  echo "case,program,runs,exit_0,identical,wall_s,cpu_s,user_s,sys_s,max_rss_mib,mb_per_s,connections,served_mib,range_requests"
  cat "$work/rows"
} >"$csv"

# The table, and for each case our figures over the best (lowest) among the peers whose every
# file came out identical; then over the best of those that flush to disk as we do.
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$(curl --version | head -1 | cut -d' ' -f1-2); $(aria2c --version | head -1); $(nginx -v 2>&1 | cut -d' ' -f3)"
echo "median of $rounds runs each; MB/s = 10^6 bytes per wall second; identical = runs whose files cmp equal"
echo
awk -F, '
  function row(a, b, c, d, e, f, g, h, i, j) {
    printf "%-12s %-10s %9s %8s %8s %8s %10s %9s %6s %10s\n", a, b, c, d, e, f, g, h, i, j
  }
  BEGIN { row("case", "program", "wall s", "cpu s", "user s", "sys s", "maxRSS MiB", "MB/s", "conns", "identical") }
  {
    # A rate is only shown for downloads that came out right.
    row($1, $2, $6, $7, $8, $9, $10, ($5 == $3 ? $11 : "-"), $12, $5 "/" $3)
    if ($2 == "haulmark") { ours[$1] = $0; order[++n] = $1; next }
    if ($5 != $3) next
    keep($1, $6 + 0, $7 + 0, $10 + 0)
    if ($2 != "curl") keep($1 " (flushing peers)", $6 + 0, $7 + 0, $10 + 0)
  }
  function keep(c, w, u, m) {
    if (!(c in bw) || w < bw[c]) bw[c] = w
    if (!(c in bc) || u < bc[c]) bc[c] = u
    if (!(c in bm) || m < bm[c]) bm[c] = m
  }
  function ratio(c, name, label, o) {
    if (!(c in bw)) { print name ": no " label " downloaded identical files, no ratio"; return }
    printf "%s: haulmark / %s: wall %.2fx, cpu %.2fx, maxRSS %.2fx%s\n", name, label,
      o[6] / bw[c], (bc[c] > 0 ? o[7] / bc[c] : 0), o[10] / bm[c],
      (o[5] == o[3] ? "" : "  (haulmark files NOT identical in every run)")
  }
  END {
    print ""
    for (k = 1; k <= n; k++) {
      c = order[k]
      split(ours[c], o, ",")
      ratio(c, c, "best peer", o)
      ratio(c " (flushing peers)", c, "best peer that fsyncs", o)
    }
  }' "$work/rows"
echo
echo "csv: $csv"
exit 0
