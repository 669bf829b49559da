#!/usr/bin/env bash
# Accelerated downloads of the branded program next to aria2c with as many connections, from a
# local nginx on loopback: wall time, CPU seconds and peak memory, with ratios ours / aria2c.
#   bench/segments.sh [rounds, default 1]
# Cases:
#   400mb-limited-8: 400 MB from a location that serves each connection at most 4 MB/s (one
#     connection would need 100 s, so the program accelerates by itself), "Connections" 8
#     against aria2c -x8 -s8;
#   1gib-4: 1 GiB unthrottled, "Connections" 4 against aria2c -x4 -s4. The program accelerates
#     only a download that would take a minute or more: on loopback it may well stay on one
#     connection (the conns column, read from nginx's log, says what it did).
# Every run starts fresh (new home, new save folder), files are compared with cmp, and the
# figures are the median of the rounds as /usr/bin/time reports them. Figures are printed and
# written as CSV (bench/results/segments.csv), never judged: the exit status is non-zero only
# when something could not run. HM_BENCH_BUILD names the build folder (default build).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

rounds=${1:-1}
build=${HM_BENCH_BUILD:-build}
runLimit=300
results=bench/results
csv=$results/segments.csv

die() {
  echo "segments.sh: cannot run: $*" >&2
  exit 1
}

for tool in nginx aria2c curl /usr/bin/time cmp python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || die "$tool is not installed"
done
if [ "$build" = build ]; then
  cmake -S . -B build -G Ninja >/dev/null || die "cmake configure failed"
fi
cmake --build "$build" -j 2 --target haulmark haulmark-build >/dev/null || die "build failed"

work=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/www/limited" "$work/tmp" "$work/runs"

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
    location /limited/ { limit_rate 4m; }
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

# brand NAME MANIFEST-BODY: a branded program from the manifest text; Local= is relative to www/.
brand() {
  printf '%s\n' "$2" >"$work/www/$1.ini"
  "$build/haulmark-build" --stub "$build/haulmark" --manifest "$work/www/$1.ini" -o "$work/$1" \
    >/dev/null || die "haulmark-build failed for $1"
  rm -f "$work/www/$1.ini"
}

# runOne LABEL FILE COMMAND...: one timed run in a fresh folder; appends
# "label status identical wall user sys maxrss connections" to $work/figures.
runOne() {
  local label=$1 file=$2
  shift 2
  run="$work/runs/$label"
  rm -rf "$run"
  mkdir -p "$run/save" "$run/home" "$run/xdg-run" && chmod 700 "$run/xdg-run"
  sync
  local logStart status same=yes
  logStart=$(wc -l <"$work/access.log")
  (
    cd "$run" &&
      exec env HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" \
        XDG_DATA_HOME="$run/home/.local/share" XDG_RUNTIME_DIR="$run/xdg-run" \
        XDG_DESKTOP_DIR="$run/home/Desktop" HAULMARK_REGISTRY_DIR="$run/registry" \
        HAULMARK_OPENER=true /usr/bin/time -f '%e %U %S %M' -o "$run/time" \
        timeout -k 5 "$runLimit" "$@" >"$run/out" 2>&1 </dev/null
  )
  status=$?
  cmp -s "$work/www/$file" "$run/save/$(basename "$file")" || same=no
  local conns
  conns=$(tail -n "+$((logStart + 1))" "$work/access.log" | awk '{ c[$1] = 1 } END { print length(c) }')
  echo "$label $status $same $(tail -n 1 "$run/time") $conns" >>"$work/figures"
  [ "$status" = 0 ] || echo "segments.sh: $label exited $status: $(tail -n 3 "$run/out" | tr '\n' ' ')" >&2
  rm -rf "$run"
}

# measureCase CASE BYTES FILE URL CONNECTIONS
measureCase() {
  local case=$1 bytes=$2 file=$3 url=$4 n=$5 r save
  brand "$case" "$(printf '[Branded]\nAppName=Segments Bench\n\n[Parcel]\nName=%s\nAccelerate=1\nConnections=%s\n\n[f]\nURL=%s\nDesc=%s\nLocal=%s' \
    "$case" "$n" "$url" "$case" "$file")"
  for ((r = 1; r <= rounds; r++)); do
    runOne "$case.haulmark.$r" "$file" "$work/$case" --non-interactive \
      --save-to "$work/runs/$case.haulmark.$r/save"
    save=$work/runs/$case.aria2c.$r/save
    runOne "$case.aria2c.$r" "$file" aria2c --no-conf -q -x"$n" -s"$n" -k1M \
      --file-allocation=none -d "$save" -o "$(basename "$file")" "$url"
  done
  for tool in haulmark aria2c; do
    grep "^$case\.$tool\." "$work/figures" | awk -v c="$case" -v t="$tool" -v bytes="$bytes" '
      function median(list, n,   i, j, v, s) {
        n = split(list, v, " ")
        for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { s = v[j]; v[j] = v[j - 1]; v[j - 1] = s }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      }
      { n++; ok += ($2 == 0); same += ($3 == "yes")
        wall = wall " " $4; cpu = cpu " " ($5 + $6); rss = rss " " $7; conn = conn " " $8 }
      END {
        w = median(wall)
        printf "%s,%s,%d,%d,%d,%.2f,%.2f,%.1f,%.0f,%g\n", c, t, n, ok, same, w, median(cpu),
          median(rss) / 1024, (w > 0 ? bytes / w / 1e6 : 0), median(conn)
      }' >>"$work/rows"
  done
}

startNginx
: >"$work/figures"
: >"$work/rows"
head -c 400000000 /dev/urandom >"$work/www/limited/f400.bin" || die "cannot write the 400 MB file"
measureCase 400mb-limited-8 400000000 limited/f400.bin "http://127.0.0.1:$port/limited/f400.bin" 8
rm -f "$work/www/limited/f400.bin"
head -c 1073741824 /dev/urandom >"$work/www/f1g.bin" || die "cannot write the 1 GiB file"
measureCase 1gib-4 1073741824 f1g.bin "http://127.0.0.1:$port/f1g.bin" 4

mkdir -p "$results"
{
  echo "case,program,runs,exit_0,identical,wall_s,cpu_s,max_rss_mib,mb_per_s,connections"
  cat "$work/rows"
} >"$csv"

echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$(aria2c --version | head -1); nginx $(nginx -v 2>&1 | cut -d/ -f2)"
echo "median of $rounds run(s) each; MB/s = 10^6 bytes per wall second; conns from nginx's log"
echo
awk -F, '
  function row(a, b, c, d, e, f, g, h) {
    printf "%-16s %-9s %8s %8s %11s %8s %6s %10s\n", a, b, c, d, e, f, g, h
  }
  BEGIN { row("case", "program", "wall s", "cpu s", "maxRSS MiB", "MB/s", "conns", "identical") }
  {
    row($1, $2, $6, $7, $8, ($5 == $3 ? $9 : "-"), $10, $5 "/" $3)
    fig[$1, $2] = $0; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
  }
  END {
    print ""
    for (k = 1; k <= n; k++) {
      c = order[k]
      if (!((c, "haulmark") in fig) || !((c, "aria2c") in fig)) continue
      split(fig[c, "haulmark"], o, ","); split(fig[c, "aria2c"], a, ",")
      printf "%s: haulmark / aria2c: wall %.2fx, cpu %.2fx, maxRSS %.2fx%s\n", c,
        (a[6] > 0 ? o[6] / a[6] : 0), (a[7] > 0 ? o[7] / a[7] : 0), (a[8] > 0 ? o[8] / a[8] : 0),
        (o[5] == o[3] && a[5] == a[3] ? "" : "  (files NOT identical in every run)")
    }
  }' "$work/rows"
echo
echo "csv: $csv"
exit 0
