#!/usr/bin/env bash
# The Debian package, built and used as a publisher would: cpack makes
# haulmark_<version>_amd64.deb from the build folder, its contents are listed, it is unpacked
# with dpkg -x into a temporary root (no root rights needed), and the haulmark-build found
# there brands a program with the stub found there (no --stub: the tool finds its own). The
# branded program then downloads a file from a local web server into a private home and must
# end with exit 0 and the very bytes served.
#   scripts/package.sh [BUILD_FOLDER]     default: build
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
scripts/setup.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target haulmark haulmark-build man_pages
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(Haulmark VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/package/haulmark_${version}_amd64.deb"
[ -f "$deb" ] || { echo "package: $deb was not made" >&2; exit 1; }
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends
dpkg-deb --contents "$deb"

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

root="$work/root"
dpkg -x "$deb" "$root"
for f in usr/bin/haulmark-build usr/lib/haulmark/haulmark usr/share/man/man1/haulmark-build.1.gz \
  usr/share/man/man1/haulmark.1.gz usr/share/doc/haulmark/README.md \
  usr/share/doc/haulmark/build-data-block.md; do
  [ -e "$root/$f" ] || { echo "package: $f is missing" >&2; exit 1; }
done
# The manual pages must format without a warning.
for page in haulmark-build haulmark; do
  warnings=$(zcat "$root/usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1 || true)
  [ -z "$warnings" ] || { echo "package: $page(1): $warnings" >&2; exit 1; }
done

mkdir -p "$work/www" "$work/home" "$work/dl"
mkdir -m 700 "$work/home/run"
head -c 400000 /dev/urandom >"$work/www/parcel.bin"
cp "$work/www/parcel.bin" "$work/parcel.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/parcel.bin')" \
    2>/dev/null && break
  sleep 0.1
done
cat >"$work/parcel.ini" <<EOF2
[Branded]
AppName=Package Check
[Parcel]
Name=Package Check
[payload]
URL=http://127.0.0.1:$port/parcel.bin
Local=parcel.bin
EOF2
"$root/usr/bin/haulmark-build" --manifest "$work/parcel.ini" -o "$work/parcel"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/home/run" \
  XDG_DESKTOP_DIR="$work/home/Desktop" HAULMARK_OPENER=true \
  "$work/parcel" --headless --non-interactive --save-to "$work/dl" >"$work/run.log" 2>&1 || {
  echo "package: the branded program failed:" >&2
  cat "$work/run.log" >&2
  exit 1
}
cmp "$work/www/parcel.bin" "$work/dl/parcel.bin"
echo "package: the installed tool branded a program that downloaded its file intact"
