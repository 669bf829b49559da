#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  clang libclang-rt-14-dev          # fuzz targets and their sanitizers
  clang-format                      # scripts/check-format.sh, run by CI
  googletest libgtest-dev libgmock-dev
  libfmt-dev libssl-dev openssl
  libexpat1-dev                     # Metalink files in the build tool
  python3 procps
  gdb                               # the stacks a hanging test prints before it is killed
  nginx-light                       # the real HTTP server of the protocol tests and the demo
  dante-server                      # the SOCKS 4/5 proxy of the transfer tests
  vsftpd                            # the real FTP server of the FTP tests
  squid tinyproxy                   # real forward proxies (logins, CONNECT, FTP through HTTP)
  ca-certificates                   # the system certificate store TLS verifies against
  libgtk-3-dev libwebkit2gtk-4.1-dev  # the desktop face and its hosted web page
  libpsl-dev publicsuffix           # the cookie jar's public suffixes (libpsl; the list file for Windows)
  xvfb xauth fonts-dejavu-core      # a display for the desktop face's tests and screenshots
  util-linux                        # unshare: danted's SOCKS login account in the tests
  libglib2.0-bin gsettings-desktop-schemas  # gsettings: the desktop proxy import and its tests
  xdotool                           # clicks synthesized on the desktop tests' virtual display
  curl aria2                        # the peers of the benchmarks
  time                              # /usr/bin/time: the download benchmark's figures
  g++-mingw-w64-x86-64-posix wine64 # the Windows build and the Wine that runs its tests
  libgnutls30                       # Wine's Schannel (the Windows build's TLS) runs on it
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Servers are installed for the tests to start on loopback ports of their own: keep the
# packages from starting system-wide services on the machine's ports while they install.
policy=/usr/sbin/policy-rc.d
placed_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  placed_policy=1
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
[ -n "$placed_policy" ] && $sudo rm -f "$policy"
true
