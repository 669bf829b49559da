# Shared shell of the download benchmarks (sourced by download.sh and all.sh, not run itself).
#
# The sourcing script sets `rounds` and `csv`, defines its cases as functions `case_NAME` that
# prepare their files and branded program and call `measureCase`, then calls
#   benchStart         setup, build, a temporary work folder and nginx on a free loopback port
#   runCases CASE...   every case in turn
#   benchReport        the CSV, the table and the ratio lines
# Peers besides nginx (vsftpd, danted) are started by the case that needs them and stopped at exit.
# Nothing here judges a figure: the exit status is non-zero only when something could not run.

runLimit=${runLimit:-300}  # seconds: a run that hangs is ended (exit 124 in its row), the bench goes on
results=bench/results

die() {
  echo "$(basename "$0"): cannot run: $*" >&2
  exit 1
}

freePort() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits until something accepts TCP connections on the loopback port.
waitForPort() {
  local _
  for _ in $(seq 100); do
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" \
      2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

peerPids=()
benchCleanup() {
  local pid
  for pid in "${peerPids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  [ -n "${work:-}" ] && rm -rf "$work"
}

benchStart() {
  scripts/setup.sh || die "scripts/setup.sh failed"
  local tool
  for tool in curl aria2c /usr/bin/time cmp python3; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
  done
  cmake -S . -B build -G Ninja >/dev/null || die "cmake configure failed"
  cmake --build build -j 2 --target haulmark haulmark-build >/dev/null || die "build failed"
  work=$(mktemp -d)
  trap benchCleanup EXIT
  trap 'exit 130' INT TERM
  mkdir -p "$work/www/slow" "$work/tmp" "$work/runs" "$work/bin"
  # The programs as built now: a rebuild while the bench runs does not change what it measures.
  cp build/haulmark build/haulmark-build "$work/bin/" || die "cannot copy the built programs"
  : >"$work/figures"
  : >"$work/rows"
  startNginx
}

# nginx on a free loopback port. The log line of each request carries its connection number,
# the bytes sent and any Range asked for: the connections and bytes of a run are read from it.
# /slow/ is limited to 8 MB/s per connection.
startNginx() {
  local nginx
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  port=$(freePort)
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
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /slow/ { limit_rate 8m; }
  }
}
EOF
  "$nginx" -p "$work/" -c "$work/nginx.conf" &
  peerPids+=($!)
  echo probe >"$work/www/probe"
  local _
  for _ in $(seq 50); do
    curl -q -s -o /dev/null "http://127.0.0.1:$port/probe" && return 0
    sleep 0.1
  done
  die "nginx did not answer on 127.0.0.1:$port (see $work/error.log)"
}

# vsftpd serving $work/ftp (read-only, anonymous, passive ports on loopback) on $ftpPort.
# Anonymous sessions are locked into that folder, which vsftpd insists is not writable.
startVsftpd() {
  local vsftpd=/usr/sbin/vsftpd identity="run_as_launching_user=YES" low
  [ -x "$vsftpd" ] || die "vsftpd is not installed"
  if [ "$(id -u)" = 0 ] && id ftp >/dev/null 2>&1; then
    identity=$'ftp_username=ftp\nnopriv_user=ftp'
  fi
  mkdir -p "$work/ftp-empty"
  chmod 555 "$work/ftp"
  ftpPort=$(freePort)
  low=$(freePort)
  cat >"$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$ftpPort
background=NO
$identity
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=NO
anon_root=$work/ftp
secure_chroot_dir=$work/ftp-empty
seccomp_sandbox=NO
check_shell=NO
connect_from_port_20=NO
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$low
pasv_max_port=$((low + 50 > 65535 ? 65535 : low + 50))
xferlog_enable=NO
EOF
  "$vsftpd" "$work/vsftpd.conf" &
  peerPids+=($!)
  waitForPort "$ftpPort" || die "vsftpd did not answer on 127.0.0.1:$ftpPort"
}

# danted, a SOCKS 5 proxy without login for loopback clients, on $socksPort.
startDante() {
  local danted
  danted=$(command -v danted || echo /usr/sbin/danted)
  [ -x "$danted" ] || die "danted is not installed"
  socksPort=$(freePort)
  cat >"$work/danted.conf" <<EOF
logoutput: $work/danted.log
internal: 127.0.0.1 port = $socksPort
external: 127.0.0.1
clientmethod: none
socksmethod: none
client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
}
socks pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
  command: connect
  log: connect
}
EOF
  "$danted" -f "$work/danted.conf" -p "$work/danted.pid" -N 1 &
  peerPids+=($!)
  waitForPort "$socksPort" || die "danted did not answer on 127.0.0.1:$socksPort"
}

# makeFile NAME BYTES: random content under www/, the original the downloads are compared with.
makeFile() {
  [ -f "$work/www/$1" ] && return 0
  mkdir -p "$(dirname "$work/www/$1")"
  head -c "$2" /dev/urandom >"$work/www/$1" || die "cannot write $2 bytes in $work"
}

# brand NAME MANIFEST-BODY: a branded program whose manifest is the given text (the
# [Branded] section is added); Local= paths are relative to www/.
brand() {
  {
    printf '[Branded]\nAppName=Download Bench\nWebPage=http://127.0.0.1:%s/\n\n' "$port"
    printf '%s\n' "$2"
  } >"$work/www/$1.ini"
  "$work/bin/haulmark-build" --stub "$work/bin/haulmark" --manifest "$work/www/$1.ini" -o "$work/$1" \
    >/dev/null || die "haulmark-build failed for $1"
  rm -f "$work/www/$1.ini"
}

# runOne LABEL FILES COMMAND...: one timed run in a fresh folder ($run); the command's exit
# status, figures, identical-or-not and what nginx served are appended to $work/figures.
# FILES are the names the run must leave in $run/save (compared with www/ by base name).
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
    cmp -s "$work/www/$name" "$run/save/$(basename "$name")" || same=no
  done
  local served
  served=$(tail -n "+$((logStart + 1))" "$work/access.log" |
    awk '{ c[$1] = 1; b += $2; if ($3 != "\"-\"") r++ } END { printf "%d %d %d", length(c), b, r + 0 }')
  # time prints a "Command exited with non-zero status" line before the figures then.
  echo "$label $status $same $(tail -n 1 "$run/time") $served" >>"$work/figures"
  [ "$status" = 0 ] || echo "$(basename "$0"): $label exited $status: $(tail -n 3 "$run/out" | tr '\n' ' ')" >&2
  rm -rf "$run"
}

# measureCase CASE BYTES FILES: runs the programs $rounds times each, round-robin.
# The case has set: program (the branded program), programArgs (extra arguments for it, may be
# empty), curlArgs and ariaArgs (their arguments before the save folder is known: @SAVE@ stands
# for it; an empty ariaArgs leaves aria2c out of the case). Ours and aria2c flush the finished
# file to disk (fsync) before they end, curl leaves it in the page cache: "curl+fsync" is curl
# followed by `sync FILES`, the same work as the other two.
measureCase() {
  local case=$1 bytes=$2 files=$3 r tool save tools="haulmark curl curl+fsync"
  [ -n "${ariaArgs:-}" ] && tools="$tools aria2c"
  for ((r = 1; r <= rounds; r++)); do
    # shellcheck disable=SC2086
    runOne "$case.haulmark.$r" "$files" "$program" --non-interactive \
      --save-to "$work/runs/$case.haulmark.$r/save" ${programArgs:-}
    # shellcheck disable=SC2086
    runOne "$case.curl.$r" "$files" curl ${curlArgs//@SAVE@/$work/runs/$case.curl.$r/save}
    save=$work/runs/$case.curl+fsync.$r/save
    runOne "$case.curl+fsync.$r" "$files" sh -c \
      "curl ${curlArgs//@SAVE@/$save} && cd '$save' && sync $(for f in $files; do basename "$f"; done | tr '\n' ' ')"
    if [ -n "${ariaArgs:-}" ]; then
      # shellcheck disable=SC2086
      runOne "$case.aria2c.$r" "$files" aria2c ${ariaArgs//@SAVE@/$work/runs/$case.aria2c.$r/save}
    fi
  done
  for tool in $tools; do
    summarize "$case" "$tool" "$bytes"
  done
  programArgs=
  ariaArgs=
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

runCases() {
  local c
  for c in "$@"; do
    "$c"
  done
}

# The CSV, then the table, and for each case our figures over the best (lowest) among the peers
# whose every file came out identical; then over the best of those that flush to disk as we do.
benchReport() {
  mkdir -p "$results"
  {
    echo "case,program,runs,exit_0,identical,wall_s,cpu_s,user_s,sys_s,max_rss_mib,mb_per_s,connections,served_mib,range_requests"
    cat "$work/rows"
  } >"$csv"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores," \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "$(curl --version | head -1 | cut -d' ' -f1-2); $(aria2c --version | head -1); $(nginx -v 2>&1 | cut -d' ' -f3)"
  echo "median of $rounds runs each; MB/s = 10^6 bytes per wall second; identical = runs whose files cmp equal;"
  echo "conns = connections nginx saw (0 when the bytes came from another server)"
  echo
  awk -F, '
    function row(a, b, c, d, e, f, g, h, i, j) {
      printf "%-16s %-10s %9s %8s %8s %8s %10s %9s %6s %10s\n", a, b, c, d, e, f, g, h, i, j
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
}
