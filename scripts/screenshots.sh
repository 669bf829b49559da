#!/bin/sh
# Writes a picture of the download window in each style and of each start-up page, for people
# to look at (they are not test expectations): serves a file slowly from a local nginx, brands a
# copy per style, runs it on a virtual display and keeps the window's picture as it closes. The
# pages are answered by clicks on their Next buttons (xdotool).
# usage: scripts/screenshots.sh [OUT_DIR]   (default: screenshots/ under the build folder;
#        HAULMARK_BUILD names another build folder than build/)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${HAULMARK_BUILD:-"$here/build"}
out=${1:-"$build/screenshots"}
mkdir -p "$out"
for tool in Xvfb nginx xdotool; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is not installed (scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$build/haulmark" ] && [ -x "$build/haulmark-build" ] || {
  echo "screenshots: build first (cmake -S . -B build -G Ninja && ninja -C build)" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers may run as another user
xvfb_pid= nginx_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# nginx on a free port, at 300 KiB/s so that each window stays up a few seconds.
mkdir -p "$work/www" "$work/logs"
head -c 1200000 /dev/urandom >"$work/www/sample.bin"
cat >"$work/www/page.html" <<'HTML'
<html><body style="margin:0;font-family:sans-serif;background:#20466e;color:#fff">
<h2 style="margin:12px">Sample parcel</h2><div style="margin:12px" id="hmpFileName"></div>
<div style="margin:12px" id="hmpProgress"></div><div style="margin:12px" id="hmpTime"></div>
<p style="margin:12px"><a style="color:#fc6" href="button:pause" id="hmpButton">Pause</a></p>
</body></html>
HTML
port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon off; pid $work/nginx.pid; error_log $work/logs/error.log;
events {}
http { access_log off; client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work;
  uwsgi_temp_path $work; scgi_temp_path $work;
  server { listen 127.0.0.1:$port; root $work/www; limit_rate 300k; } }
CONF
nginx -c "$work/nginx.conf" -p "$work" & nginx_pid=$!

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 & xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

shoot() {  # name, [Parcel] keys
  printf '[Parcel]\nName=Sample Parcel\n%b[sample.bin]\nURL=http://127.0.0.1:%s/sample.bin\n' \
    "$2" "$port" >"$work/$1.ini"
  "$build/haulmark-build" --stub "$build/haulmark" --manifest "$work/$1.ini" -o "$work/$1" >/dev/null
  rm -rf "$work/dl"
  env -u WAYLAND_DISPLAY DISPLAY="$display" HOME="$work" XDG_CONFIG_HOME="$work/config" \
    XDG_DATA_HOME="$work/data" HAULMARK_REGISTRY_DIR="$work/registry" HAULMARK_OPENER=true \
    HAULMARK_SCREENSHOT="$out/$1.png" "$work/$1" --save-to "$work/dl" --non-interactive \
    </dev/null >"$work/$1.log" 2>&1 || true
  [ -s "$out/$1.png" ] && echo "$out/$1.png" || echo "screenshots: no picture for $1 (see $work/$1.log)" >&2
}
page="StartWebPage=http://127.0.0.1:$port/page.html\n"
shoot style-0 ''
for style in 1 2; do shoot style-$style "WindowStyle=$style\n"; done
for style in 3 4 5 6 7 8 9; do shoot style-$style "WindowStyle=$style\n$page"; done
shoot style-9-600x400 "WindowStyle=9\nWindowWidth=600\nWindowHeight=400\nStartWebPage=http://127.0.0.1:$port/page.html\n"

# The start-up pages: a build with two versions to choose from, run without --save-to, each
# page answered by a click on its Next button (its centre in the page templates, in pixels).
printf '[Parcel]\nName=Sample Parcel\nUserChoose=1\n[sample.bin]\nURL=http://127.0.0.1:%s/sample.bin\nDesc=The whole sample\n[other.bin]\nURL=http://127.0.0.1:%s/sample.bin\n' \
  "$port" "$port" >"$work/wizard.ini"
"$build/haulmark-build" --stub "$build/haulmark" --manifest "$work/wizard.ini" -o "$work/wizard" >/dev/null
DISPLAY="$display" timeout 60 xdotool \
  search --sync --onlyvisible --name '^Choose File' sleep 1 mousemove --window %1 208 261 click 1 \
  search --sync --onlyvisible --name '^Save To' sleep 1 mousemove --window %1 208 261 click 1 \
  >/dev/null 2>&1 & clicker=$!
env -u WAYLAND_DISPLAY DISPLAY="$display" HOME="$work" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" HAULMARK_REGISTRY_DIR="$work/registry" HAULMARK_OPENER=true \
  HAULMARK_SCREENSHOT="$out/wizard.png" timeout 120 "$work/wizard" </dev/null >"$work/wizard.log" 2>&1 || true
wait "$clicker" || true

# The proxy page: the system names a proxy and the program has none; its box is ticked (the
# HTTP tab shows the system's proxy) and Next clicked. Loopback stays direct (no_proxy).
DISPLAY="$display" timeout 60 xdotool \
  search --sync --onlyvisible --name '^Proxy Server Settings' sleep 1 mousemove --window %1 180 18 \
  click 1 sleep 1 mousemove --window %1 209 312 click 1 >/dev/null 2>&1 & clicker=$!
mkdir -p "$work/h4"
env -u WAYLAND_DISPLAY DISPLAY="$display" HOME="$work/h4" XDG_CONFIG_HOME="$work/h4/config" \
  XDG_DATA_HOME="$work/h4/data" HAULMARK_REGISTRY_DIR="$work/h4/registry" HAULMARK_OPENER=true \
  http_proxy=http://proxy.example:3128 no_proxy=127.0.0.1 HAULMARK_SCREENSHOT="$out/proxied.png" \
  timeout 120 "$work/style-0" --save-to "$work/dl-proxied" </dev/null >"$work/proxied.log" 2>&1 || true
wait "$clicker" || true

# The existing-files question and the checking window: a build that knows the file's piece
# checksums, started with the whole file already where it goes ("Continue using the existing
# files" clicked), and the About box opened by the page's button:about link (OK clicked).
mkdir -p "$work/existing" "$work/h2" "$work/h3"
cp "$work/www/sample.bin" "$work/local.bin"
cp "$work/www/sample.bin" "$work/existing/sample.bin"
printf '[Parcel]\nName=Sample Parcel\n[sample.bin]\nURL=http://127.0.0.1:%s/sample.bin\nLocal=local.bin\n' \
  "$port" >"$work/existing.ini"
"$build/haulmark-build" --stub "$build/haulmark" --manifest "$work/existing.ini" -o "$work/existing-run" >/dev/null
cat >"$work/www/about.html" <<'HTML'
<html><body style="margin:0;background:#20466e"><a id="about" href="button:about">About</a>
<script>window.onload = function() { document.getElementById('about').click(); };</script>
</body></html>
HTML
# A longer file, so that the page has loaded and opened the box long before the run could end.
head -c 6000000 /dev/urandom >"$work/www/long.bin"
printf '[Parcel]\nName=Sample Parcel\nWindowStyle=9\nStartWebPage=http://127.0.0.1:%s/about.html\n[Branded]\nWebPage=http://parcels.example/\n[long.bin]\nURL=http://127.0.0.1:%s/long.bin\n' \
  "$port" "$port" >"$work/about.ini"
"$build/haulmark-build" --stub "$build/haulmark" --manifest "$work/about.ini" -o "$work/about-run" >/dev/null
DISPLAY="$display" timeout 60 xdotool \
  search --sync --onlyvisible --name '^Sample Parcel$|^HaulmarkParcel$' sleep 1 mousemove --window %1 162 122 click 1 \
  >/dev/null 2>&1 & clicker=$!
env -u WAYLAND_DISPLAY DISPLAY="$display" HOME="$work/h2" XDG_CONFIG_HOME="$work/h2/config" \
  XDG_DATA_HOME="$work/h2/data" HAULMARK_REGISTRY_DIR="$work/h2/registry" HAULMARK_OPENER=true \
  HAULMARK_SCREENSHOT="$out/startup.png" timeout 120 "$work/existing-run" --save-to "$work/existing" \
  </dev/null >"$work/existing.log" 2>&1 || true
wait "$clicker" || true
DISPLAY="$display" timeout 60 xdotool \
  search --sync --onlyvisible --name '^About ' sleep 1 mousemove --window %1 307 78 click 1 \
  >/dev/null 2>&1 & clicker=$!
env -u WAYLAND_DISPLAY DISPLAY="$display" HOME="$work/h3" XDG_CONFIG_HOME="$work/h3/config" \
  XDG_DATA_HOME="$work/h3/data" HAULMARK_REGISTRY_DIR="$work/h3/registry" HAULMARK_OPENER=true \
  HAULMARK_SCREENSHOT="$out/window.png" timeout 120 "$work/about-run" --save-to "$work/dl-about" \
  </dev/null >"$work/about.log" 2>&1 || true
wait "$clicker" || true

for page in wizard-splash wizard-choosefile wizard-saveto proxied-proxy startup-existing \
    startup-checking window-about; do
  [ -s "$out/$page.png" ] && echo "$out/$page.png" ||
    echo "screenshots: no picture $page.png (see the logs in $work)" >&2
done
