#!/usr/bin/env bash
# The Windows build: cross-compiles the tree with mingw-w64 into build-win/, runs its test
# binaries under Wine without a display, then downloads a branded program's files from nginx on
# loopback under Wine and compares them with the originals. docs/windows-build.md.
#   scripts/windows.sh            build, test, download
#   scripts/windows.sh --build    build only
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build-win
jobs=$(( $(nproc) < 2 ? 1 : 2 ))
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" "${launcher[@]}" >/dev/null
nice cmake --build "$build" -j "$jobs"

# A branded program is run from the downloads folder: every library it imports must be one the
# system takes from its own folder whatever lies beside the program (a "known DLL"). Others are
# loaded on first use from the system folder (platform/win32).
known_dlls='advapi32|clbcatq|combase|comdlg32|coml2|difxapi|gdi32|gdiplus|imagehlp|imm32|kernel32|'
known_dlls+='msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shcore|shell32|'
known_dlls+='shlwapi|user32|wldap32|ws2_32'
imports=$(x86_64-w64-mingw32-objdump -p "$build/haulmark.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || { echo "windows: cannot read haulmark.exe's imports" >&2; exit 1; }
unknown=$(echo "$imports" | grep -viE "^($known_dlls)\.dll$" || true)
if [ -n "$unknown" ]; then
  echo "windows: haulmark.exe imports libraries that may be taken from its folder: $unknown" >&2
  exit 1
fi
[ "${1:-}" = "--build" ] && exit 0

# Everything of the run lives in one temporary folder: the Wine prefix (a fresh registry and
# user profile each time, about 700 MB), nginx's files, the branded program and its downloads.
# It is made in the build folder, whose disk holds the build already, rather than in a
# temporary folder that may be a small memory disk; one left by a killed run goes first.
chmod -R u+w "$build"/wine-run.* 2>/dev/null || true
rm -rf "$build"/wine-run.*
work=$(mktemp -d "$PWD/$build/wine-run.XXXXXX")
export WINEPREFIX="$work/prefix"
# A home of its own too: Wine links the profile's Desktop and Documents to the home's folders
# and keeps its recycle bin in the home's trash, and nothing of this run may land there.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"
# No display: Wine's graphics driver stays off, and its first-run dialogs with it. No Mono or
# Gecko installers, and no menu entries written into the real desktop for the shortcuts made.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY=
unset WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export HM_WINE="$wine"

nginx_pid=
faults_pid=
vsftpd_pids=
sink_pid=
cleanup() {
  for pid in $nginx_pid $faults_pid $vsftpd_pids $sink_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  if [ -n "${HM_KEEP_WINDOWS_RUN:-}" ]; then
    echo "windows: kept $work"
  else
    chmod -R u+w "$work" 2>/dev/null || true  # the FTP servers' read-only folders
    rm -rf "$work"
  fi
}
trap cleanup EXIT

echo "windows: making the Wine prefix"
timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || true
# The prefix is written when its programs have ended and the server with them.
timeout 120 "$wineserver" -w || echo "windows: the Wine server did not end after making the prefix"
# One Wine server for every program from here on instead of one start-up each.
"$wineserver" -p
# Wine's own services start with the first program and live as long as the server: start them
# now, away from ctest, which would otherwise wait on the output pipe they inherit.
timeout 120 "$wine" wineboot </dev/null >/dev/null 2>&1 || true

# A test CA for the TLS test and the https checks below, made as the Linux tests make theirs
# (tests/peers/): a server certificate for 127.0.0.1 and localhost, one for another host, a
# self-signed one. The CA goes among the prefix's trusted roots (the machine's store: the
# user's would ask in a dialog).
mkdir -p "$work/certs"
(
  cd "$work/certs"
  key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
  openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj '/CN=Haulmark Test CA' \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  sign() {
    openssl req -new $key -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile "$1.ext" -out "$1.pem"
  }
  sign server 'Haulmark Test Server' 'DNS:localhost,IP:127.0.0.1'
  sign other other.example DNS:other.example
  openssl req -x509 $key -keyout untrusted.key -out untrusted.pem -days 2 \
    -subj '/CN=Untrusted Test Server' -addext subjectAltName=DNS:localhost,IP:127.0.0.1
) >"$work/certs/openssl.log" 2>&1 || { cat "$work/certs/openssl.log" >&2; exit 1; }
timeout 60 "$wine" "$build/hm_trust_root.exe" "Z:$work/certs/ca.pem" </dev/null ||
  { echo "windows: the test CA could not be made trusted in the Wine prefix" >&2; exit 1; }
# As after making the prefix: the trusted root is on disk only once the server has ended. A
# test started while it is ending would get a new server that reads the registry without it.
timeout 120 "$wineserver" -w || echo "windows: the Wine server did not end after trusting the CA"

# The TLS peer of system_tls_tests (tests/peers/tls_sink_peer.py).
python3 tests/peers/tls_sink_peer.py "$work/certs/server.pem" "$work/certs/server.key" \
  >"$work/sink.port" 2>"$work/sink.log" &
sink_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sink.port" ] && break
  sleep 0.1
done
HM_TLS_SINK_PORT=$(cat "$work/sink.port")
[ -n "$HM_TLS_SINK_PORT" ] ||
  { echo "windows: the TLS peer did not start: $(cat "$work/sink.log")" >&2; exit 1; }
export HM_TLS_SINK_PORT

ctest --test-dir "$build" --output-on-failure


# ---- One download end to end ----------------------------------------------------------------
fail() {
  echo "windows: end to end: $*" >&2
  exit 1
}
# A Windows program with a time-out: a hung run fails the check instead of holding CI.
run() {
  local seconds=$1
  shift
  timeout "$seconds" "$wine" "$@" </dev/null
}

brand_ini() {  # name: brands www/NAME.ini into NAME.exe with the Windows build tool
  run 120 "$build/haulmark-build.exe" --stub "Z:$PWD/$build/haulmark.exe" \
    --manifest "Z:$work/www/$1.ini" -o "Z:$work/$1.exe" || fail "haulmark-build.exe could not brand $1"
}

mkdir -p "$work/www/slow" "$work/tmp"
# Four files: one sent slowly enough (about 16 s) to look at the run while it goes on, one
# that needs several reads, one of a few bytes, and one from the server's IPv6 address.
head -c 8000000 /dev/urandom >"$work/www/slow/setup.bin"
head -c 700000 /dev/urandom >"$work/www/manual.pdf"
printf 'read me\r\n' >"$work/www/readme.txt"
head -c 300000 /dev/urandom >"$work/www/ipv6.bin"

nginx=$(command -v nginx || echo /usr/sbin/nginx)
for attempt in 1 2 3; do
  # Plain http, then https with the test server's certificate, another host's, a self-signed one.
  read -r port tls_port other_port untrusted_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
  cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 64; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  default_type application/octet-stream;
  log_format tls '\$request \$status \$server_port \$ssl_protocol';
  access_log $work/nginx-tls.log tls;
  server {
    listen 127.0.0.1:$port;
    listen [::1]:$port;
    root $work/www;
    location /slow/ { limit_rate 500k; }
  }
  server {
    listen 127.0.0.1:$tls_port ssl;
    root $work/www;
    ssl_certificate $work/certs/server.pem;
    ssl_certificate_key $work/certs/server.key;
    location /slow/ { limit_rate 2m; }
  }
  server {
    listen 127.0.0.1:$other_port ssl;
    root $work/www;
    ssl_certificate $work/certs/other.pem;
    ssl_certificate_key $work/certs/other.key;
  }
  server {
    listen 127.0.0.1:$untrusted_port ssl;
    root $work/www;
    ssl_certificate $work/certs/untrusted.pem;
    ssl_certificate_key $work/certs/untrusted.key;
  }
}
EOF
  "$nginx" -p "$work/" -c "$work/nginx.conf" 2>>"$work/nginx-error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/readme.txt" && break 2
    kill -0 "$nginx_pid" 2>/dev/null || break  # the port was taken after all: another one
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
done
[ -n "$nginx_pid" ] || fail "nginx did not start ($(tail -3 "$work/nginx-error.log"))"

# Faulty TLS peers of our own: one relays the https server's bytes in pieces of 1 to 600 bytes,
# one answers in clear, one hangs up after the hello (tests/peers/tls_fault_peer.py).
python3 tests/peers/tls_fault_peer.py "$tls_port" >"$work/faults.ports" 2>"$work/faults.log" &
faults_pid=$!
for _ in $(seq 100); do
  [ -s "$work/faults.ports" ] && break
  sleep 0.1
done
read -r dribble_port garbage_port hangup_port <"$work/faults.ports" ||
  fail "the faulty TLS peers did not start: $(cat "$work/faults.log")"

cat >"$work/www/parcel.ini" <<EOF
[Branded]
AppName=Windows Check
[Parcel]
Name=Windows Check Parcel
[setup]
URL=http://127.0.0.1:$port/slow/setup.bin
Local=slow/setup.bin
[manual]
URL=http://127.0.0.1:$port/manual.pdf
Local=manual.pdf
[readme]
URL=http://127.0.0.1:$port/readme.txt
Local=readme.txt
[ipv6]
URL=http://[::1]:$port/ipv6.bin
Local=ipv6.bin
EOF

# Branded by the Windows build tool, from the Windows stub. Paths go to Windows programs on
# Wine's Z: drive, which is the Linux root.
brand_ini parcel

family='HKCU\Software\Orvane\HaulmarkParcel'
# Opening a finished file must not reach the Linux desktop through Wine: this handler is no
# program, so nothing is opened.
export HAULMARK_OPENER=no-such-opener.exe
run 300 "$work/parcel.exe" --non-interactive --save-to "Z:$work/downloads" --set WindowsCheck=7 \
  >"$work/run.log" 2>&1 &
run_pid=$!

# While it runs: its settings are in the Wine registry, its list is in the local application
# data folder, and a second start of the same program ends at once (its named semaphore is
# taken) without touching anything.
seen=
for _ in $(seq 600); do
  kill -0 "$run_pid" 2>/dev/null || break
  if compgen -G "$WINEPREFIX/drive_c/users/*/AppData/Local/HaulmarkParcel/parcel.data" >/dev/null &&
    run 60 reg query "$family\\SharedConfig" /v WindowsCheck >/dev/null 2>&1 &&
    run 60 reg query "$family\\CustomizedApps" /v parcel >/dev/null 2>&1; then
    seen=1
    break
  fi
  sleep 0.1
done
if [ -z "$seen" ]; then
  wait "$run_pid" || true
  cat "$work/run.log" >&2
  fail "the run's settings and list were not seen while it ran"
fi
second=0
run 120 "$work/parcel.exe" --non-interactive --save-to "Z:$work/second" >"$work/second.log" 2>&1 ||
  second=$?
kill -0 "$run_pid" 2>/dev/null || fail "the first run ended before the second start was checked"
[ "$second" -eq 4 ] || { cat "$work/second.log" >&2; fail "a second start ended with $second, not 4"; }
[ ! -e "$work/second" ] || fail "a second start created its download folder"

status=0
wait "$run_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$work/run.log" >&2; fail "the run ended with status $status"; }
for name in slow/setup.bin manual.pdf readme.txt ipv6.bin; do
  cmp "$work/www/$name" "$work/downloads/$(basename "$name")" || fail "$name differs or is missing"
done
grep -q '^::1 .*"GET /ipv6.bin ' "$work/nginx-access.log" ||
  fail "ipv6.bin did not come over IPv6: $(grep ipv6.bin "$work/nginx-access.log")"
# A finished run leaves nothing behind: its settings family is gone from the registry.
if run 60 reg query "$family" >/dev/null 2>&1; then fail "the settings stayed after the run"; fi

# https through the system's TLS (Schannel; Wine's runs on the host's GnuTLS): files from
# the server whose certificate the trusted test CA signed, by address and by name, and one
# through the peer that cuts its records in pieces; byte-identical.
head -c 3000000 /dev/urandom >"$work/www/slow/secure.bin"
head -c 400000 /dev/urandom >"$work/www/dribbled.bin"
for name in note other untrusted garbage hangup; do printf '%s\r\n' "$name" >"$work/www/$name.txt"; done
cat >"$work/www/secure.ini" <<EOF
[Branded]
AppName=Secure Check
[Parcel]
Name=Secure Check
[secure]
URL=https://127.0.0.1:$tls_port/slow/secure.bin
Local=slow/secure.bin
[note]
URL=https://localhost:$tls_port/note.txt
Local=note.txt
[dribbled]
URL=https://127.0.0.1:$dribble_port/dribbled.bin
Local=dribbled.bin
EOF
brand_ini secure
status=0
run 120 "$work/secure.exe" --non-interactive --save-to "Z:$work/secure" >"$work/secure.log" 2>&1 ||
  status=$?
[ "$status" -eq 0 ] || { cat "$work/secure.log" >&2; fail "the https run ended with $status"; }
cmp "$work/www/slow/secure.bin" "$work/secure/secure.bin" || fail "secure.bin differs or is missing"
cmp "$work/www/note.txt" "$work/secure/note.txt" || fail "note.txt differs or is missing"
cmp "$work/www/dribbled.bin" "$work/secure/dribbled.bin" || fail "dribbled.bin differs or is missing"
grep -qE "^GET /slow/secure.bin HTTP/1.1 20[06] $tls_port TLSv1.[23]$" "$work/nginx-tls.log" ||
  fail "no TLS 1.2 or 1.3 request for secure.bin in nginx's log: $(cat "$work/nginx-tls.log")"

# Certificates that must be refused: another host's, a self-signed one; and servers that speak
# no TLS or hang up in the handshake. Each item fails with
# the reason (written to the item's .hdr file by DebugDotHDRFile), nothing is saved, nothing is
# asked for, the run ends unfinished and leaves its "Finish Downloading" shell link on the
# desktop.
cat >"$work/www/refused.ini" <<EOF
[Branded]
AppName=Refused Check
[Parcel]
Name=Refused Check
[other]
URL=https://127.0.0.1:$other_port/other.txt
Local=other.txt
[untrusted]
URL=https://localhost:$untrusted_port/untrusted.txt
Local=untrusted.txt
[garbage]
URL=https://127.0.0.1:$garbage_port/garbage.txt
Local=garbage.txt
[hangup]
URL=https://127.0.0.1:$hangup_port/hangup.txt
Local=hangup.txt
EOF
brand_ini refused
status=0
run 120 "$work/refused.exe" --non-interactive --set DebugDotHDRFile=1 --save-to "Z:$work/refused" \
  >"$work/refused.log" 2>&1 || status=$?
[ "$status" -eq 3 ] || { cat "$work/refused.log" >&2; fail "the refused run ended with $status, not 3"; }
for name in other untrusted garbage hangup; do
  [ ! -s "$work/refused/$name.txt" ] || fail "bytes of $name.txt were saved"
done
grep -q "certificate is for another host: CN=other.example (IP address mismatch)" \
  "$work/refused/other.txt.hdr" ||
  fail "no clear refusal of the other host's certificate: $(cat "$work/refused/other.txt.hdr")"
grep -q "certificate is not trusted: CN=Untrusted Test Server (self-signed certificate)" \
  "$work/refused/untrusted.txt.hdr" ||
  fail "no clear refusal of the self-signed certificate: $(cat "$work/refused/untrusted.txt.hdr")"
for line in "garbage:the server's answer is not TLS" "hangup:the server closed the connection"; do
  name=${line%%:*}
  grep -q "Secure connection failed: secure handshake failed: ${line#*:}" \
    "$work/refused/$name.txt.hdr" ||
    fail "no clear handshake failure for the $name peer: $(cat "$work/refused/$name.txt.hdr")"
done
if grep -qE " ($other_port|$untrusted_port) " "$work/nginx-tls.log"; then
  fail "a refused server was asked for a file: $(cat "$work/nginx-tls.log")"
fi
# The profile's desktop is the home folder or a folder of the prefix, as Wine chose.
link=
for candidate in "$HOME"/"Finish Downloading"*.lnk "$HOME"/Desktop/"Finish Downloading"*.lnk \
  "$WINEPREFIX"/drive_c/users/*/Desktop/"Finish Downloading"*.lnk; do
  if [ -f "$candidate" ]; then link=$candidate; break; fi
done
[ -n "$link" ] || fail "no Finish Downloading shell link on the desktop"
# A shell link starts with its header's size, 0x4C, as a 32-bit number.
[ "$(head -c 4 "$link" | od -An -tx1 | tr -d ' \n')" = "4c000000" ] || fail "$link is no shell link"

# ---- FTPS through Schannel, against vsftpd -----------------------------------------------
# vsftpd with TLS required for the login and every data connection, run as this user, without
# require_ssl_reuse: Wine's Schannel resumes no session (its GnuTLS back-end keeps none), so a
# server that insists on it refuses every data connection (docs/windows-build.md).
start_vsftpd() {  # name implicit(YES/NO) reuse(YES/NO) file; sets vsftpd_port
  local name=$1 dir="$work/ftp-$1"
  mkdir -p "$dir/root" "$dir/empty"
  cp "$work/www/$4" "$dir/root/$4"
  chmod 644 "$dir/root/$4"
  chmod 555 "$dir/root"  # vsftpd refuses a writable anonymous root
  for attempt in 1 2 3; do
    read -r vsftpd_port pasv_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
    cat >"$dir/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vsftpd_port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=NO
anon_root=$dir/root
secure_chroot_dir=$dir/empty
seccomp_sandbox=NO
check_shell=NO
connect_from_port_20=NO
pasv_address=127.0.0.1
pasv_min_port=$pasv_port
pasv_max_port=$pasv_port
log_ftp_protocol=YES
xferlog_enable=YES
dual_log_enable=NO
vsftpd_log_file=$dir/vsftpd.log
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/certs/server.pem
rsa_private_key_file=$work/certs/server.key
implicit_ssl=$2
require_ssl_reuse=$3
EOF
    /usr/sbin/vsftpd "$dir/vsftpd.conf" 2>>"$dir/vsftpd.log" &
    vsftpd_pids+=" $!"
    for _ in $(seq 100); do
      # Accepting connections is enough: with implicit TLS nothing is said in clear.
      python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $vsftpd_port), 1)" \
        2>/dev/null && return 0
      kill -0 "$!" 2>/dev/null || break  # the port was taken after all: another one
      sleep 0.1
    done
  done
  fail "vsftpd ($name) did not start: $(tail -3 "$dir/vsftpd.log")"
}

head -c 1500000 /dev/urandom >"$work/www/ftps.bin"
start_vsftpd implicit YES NO ftps.bin
implicit_port=$vsftpd_port
start_vsftpd explicit NO NO ftps.bin
explicit_port=$vsftpd_port

brand() {  # name, then the manifest's items as "section URL Local" lines on stdin
  {
    printf '[Branded]\nAppName=%s\n[Parcel]\nName=%s\n' "$1" "$1"
    while read -r section url local; do printf '[%s]\nURL=%s\nLocal=%s\n' "$section" "$url" "$local"; done
  } >"$work/www/$1.ini"
  brand_ini "$1"
}

# Implicit TLS (ftps://, TLS from the first byte).
brand ftps <<EOF
ftps ftps://127.0.0.1:$implicit_port/ftps.bin ftps.bin
EOF
status=0
run 120 "$work/ftps.exe" --non-interactive --set DebugDotHDRFile=1 --save-to "Z:$work/ftps" \
  >"$work/ftps.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/ftps.log" >&2; fail "the FTPS run ended with $status"; }
cmp "$work/www/ftps.bin" "$work/ftps/ftps.bin" || fail "ftps.bin (implicit FTPS) differs or is missing"

# Explicit TLS (AUTH TLS after a greeting in clear), by the shared setting.
brand ftpes <<EOF
ftpes ftps://127.0.0.1:$explicit_port/ftps.bin ftps.bin
EOF
status=0
run 120 "$work/ftpes.exe" --non-interactive --set DebugDotHDRFile=1 --set FtpsExplicit=1 \
  --save-to "Z:$work/ftpes" >"$work/ftpes.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/ftpes.log" >&2; fail "the explicit FTPS run ended with $status"; }
cmp "$work/www/ftps.bin" "$work/ftpes/ftps.bin" || fail "ftps.bin (explicit FTPS) differs or is missing"
grep -q "^>>>> AUTH TLS" "$work/ftpes/ftps.bin.hdr" || fail "the explicit run sent no AUTH TLS"

echo "windows: end to end: 4 files (one from [::1]), and 3 over https, byte-identical under Wine; wrong-host, untrusted and broken TLS peers refused; shell link made; FTPS implicit and explicit"
