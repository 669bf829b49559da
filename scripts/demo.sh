#!/usr/bin/env bash
# The main job, end to end: build the stub and the build tool, serve three sample files from a
# local nginx on loopback (the large one at a limited rate, so the progress can be watched),
# brand a copy of the stub with their addresses and piece checksums, and run the branded copy as
# a user would, in a private temporary home, until every file is downloaded. The files are then
# compared with the originals.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target haulmark haulmark-build

work=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ -z "${DEMO_KEEP:-}" ]; then rm -rf "$work"; else echo "demo: kept $work"; fi
}
trap cleanup EXIT

# The files: an installer-sized one and two small ones.
mkdir -p "$work/www/slow" "$work/tmp" "$work/src"
head -c 48000000 /dev/urandom >"$work/src/sample.bin"
head -c 300000 /dev/urandom >"$work/src/readme.pdf"
head -c 1200000 /dev/urandom >"$work/src/extras.zip"
cp "$work/src/sample.bin" "$work/www/slow/"
cp "$work/src/readme.pdf" "$work/src/extras.zip" "$work/www/"

# A local nginx on a free loopback port.
nginx=$(command -v nginx || echo /usr/sbin/nginx)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /slow/ { limit_rate 6m; }
  }
}
EOF
"$nginx" -p "$work/" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/readme.pdf" && break
  sleep 0.1
done
echo "demo: nginx serves the files on http://127.0.0.1:$port/"

cat >"$work/src/demo.ini" <<EOF
; The demo build: three files served on loopback, measured from their local copies.
[Branded]
AppName=Haulmark Demo
WebPage=http://127.0.0.1:$port/

[Parcel]
Name=Demo Parcel

[sample]
URL=http://127.0.0.1:$port/slow/sample.bin
Desc=Sample installer
Local=sample.bin

[readme]
URL=http://127.0.0.1:$port/readme.pdf
Desc=Read me first
Local=readme.pdf

[extras]
URL=http://127.0.0.1:$port/extras.zip
Desc=Extras
Local=extras.zip
EOF

build/haulmark-build --stub build/haulmark --manifest "$work/src/demo.ini" -o "$work/demo-parcel"
echo "demo: branded $work/demo-parcel ($(stat -c %s "$work/demo-parcel") bytes)"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" HAULMARK_REGISTRY_DIR="$work/registry" XDG_DESKTOP_DIR="$work/home/Desktop"
export HAULMARK_OPENER=true
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

echo "demo: the report"
"$work/demo-parcel" --report --non-interactive || true
echo "demo: the download"
status=0
SECONDS=0
"$work/demo-parcel" --non-interactive --save-to "$work/downloads" || status=$?
echo "demo: the download took about $SECONDS s"
echo "demo: exit status $status (0: every file downloaded)"
for name in sample.bin readme.pdf extras.zip; do
  if cmp -s "$work/src/$name" "$work/downloads/$name"; then
    echo "demo: $name is byte-identical to the original"
  else
    echo "demo: $name differs from the original or is missing"
    status=1
  fi
done
exit "$status"
