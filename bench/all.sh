#!/usr/bin/env bash
# The branded program next to curl and aria2c on every kind of download it makes, in one run:
#   bench/all.sh [ROUNDS] [CASE...]      default 3 rounds, every case
# One command: installs what is missing, builds the stub and the build tool, starts the real
# servers on loopback (nginx; vsftpd and danted for their cases), writes the test files, runs
# every case and prints one table (also written as CSV to bench/results/, ignored by git).
# Rows, runs, medians and ratios work as bench/download.sh explains (the machinery is in
# bench/lib.sh). Figures are printed, never judged: exit 0 when every case ran.
#
# Cases:
#   1gib-1conn      1 GiB, unthrottled, one connection
#   1gib-4conn      1 GiB, unthrottled, four connections (curl: one; it cannot split a file).
#                   The program accelerates (Accelerate=1) only a download that would take a
#                   minute or more: on loopback it may stay on one connection (see conns)
#   400mb-8conn     400 MB from /slow/ (8 MB/s per connection), eight connections (curl: one)
#   100x100kb       100 files of 100 KB in one build, the most a build holds (curl: one
#                   connection, in turn; aria2c its default five files at a time)
#   ftp-1gib        1 GiB from vsftpd, passive mode, one connection
#   socks5-1gib     1 GiB over HTTP through danted (SOCKS 5), one connection; aria2c has no
#                   SOCKS support and is left out
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
. bench/lib.sh

rounds=${1:-3}
shift || true
csv=$results/${BENCH_CSV:-all}.csv

# BENCH_QUICK=1: the same cases on small files (16 MiB, 8 MB, 50 files), to try the script out.
gib=1073741824 mid=400000000 manyFiles=100
if [ -n "${BENCH_QUICK:-}" ]; then
  gib=16777216 mid=8000000 manyFiles=50
fi

case_1gib_1conn() {
  makeFile big.bin $gib
  brand one-conn "$(printf '[Parcel]\nName=One connection\nConnections=1\n\n[big]\nURL=http://127.0.0.1:%s/big.bin\nDesc=1 GiB\nLocal=big.bin' "$port")"
  program="$work/one-conn"
  curlArgs="-q -sS -o @SAVE@/big.bin http://127.0.0.1:$port/big.bin"
  ariaArgs="--no-conf -q -x1 -s1 --file-allocation=none -d @SAVE@ -o big.bin http://127.0.0.1:$port/big.bin"
  measureCase 1gib-1conn $gib big.bin
}

case_1gib_4conn() {
  makeFile big.bin $gib
  brand four-conn "$(printf '[Parcel]\nName=Four connections\nAccelerate=1\nConnections=4\n\n[big]\nURL=http://127.0.0.1:%s/big.bin\nDesc=1 GiB\nLocal=big.bin' "$port")"
  program="$work/four-conn"
  curlArgs="-q -sS -o @SAVE@/big.bin http://127.0.0.1:$port/big.bin"
  ariaArgs="--no-conf -q -x4 -s4 -k1M --file-allocation=none -d @SAVE@ -o big.bin http://127.0.0.1:$port/big.bin"
  measureCase 1gib-4conn $gib big.bin
}

case_400mb_8conn() {
  makeFile slow/mid.bin $mid
  brand eight-conn "$(printf '[Parcel]\nName=Eight connections\nAccelerate=1\nConnections=8\n\n[mid]\nURL=http://127.0.0.1:%s/slow/mid.bin\nDesc=400 MB\nLocal=slow/mid.bin' "$port")"
  program="$work/eight-conn"
  curlArgs="-q -sS -o @SAVE@/mid.bin http://127.0.0.1:$port/slow/mid.bin"
  ariaArgs="--no-conf -q -x8 -s8 -k1M --file-allocation=none -d @SAVE@ -o mid.bin http://127.0.0.1:$port/slow/mid.bin"
  measureCase 400mb-8conn $mid slow/mid.bin
}

case_many_files() {
  local i name manifest="" files="" list="$work/many.urls" curlList="$work/many.curl"
  : >"$list"
  : >"$curlList"
  for ((i = 0; i < manyFiles; i++)); do
    name=$(printf 'f%04d.bin' "$i")
    makeFile "many/$name" 100000
    manifest+=$(printf '\n[%s]\nURL=http://127.0.0.1:%s/many/%s\nDesc=%s\nLocal=many/%s\n' \
      "$name" "$port" "$name" "$name" "$name")
    files+=" many/$name"
    echo "http://127.0.0.1:$port/many/$name" >>"$list"
    echo "url = \"http://127.0.0.1:$port/many/$name\"" >>"$curlList"
  done
  brand many "$(printf '[Parcel]\nName=Many files\n')$manifest"
  program="$work/many"
  curlArgs="-q -sS --remote-name-all --output-dir @SAVE@ -K $curlList"
  ariaArgs="--no-conf -q --file-allocation=none -d @SAVE@ -i $list"
  measureCase 100x100kb $((manyFiles * 100000)) "$files"
}

case_ftp_1gib() {
  makeFile big.bin $gib
  if [ -z "${ftpPort:-}" ]; then
    mkdir -p "$work/ftp"
    ln -f "$work/www/big.bin" "$work/ftp/big.bin" || die "cannot link big.bin into the FTP folder"
    startVsftpd
  fi
  brand ftp-parcel "$(printf '[Parcel]\nName=FTP\nConnections=1\n\n[big]\nURL=ftp://127.0.0.1:%s/big.bin\nDesc=1 GiB\nLocal=big.bin' "$ftpPort")"
  program="$work/ftp-parcel"
  curlArgs="-q -sS -o @SAVE@/big.bin ftp://127.0.0.1:$ftpPort/big.bin"
  ariaArgs="--no-conf -q -x1 -s1 --ftp-pasv=true --file-allocation=none -d @SAVE@ -o big.bin ftp://127.0.0.1:$ftpPort/big.bin"
  measureCase ftp-1gib $gib big.bin
}

case_socks5_1gib() {
  makeFile big.bin $gib
  [ -n "${socksPort:-}" ] || startDante
  brand socks "$(printf '[Parcel]\nName=SOCKS\nConnections=1\n\n[big]\nURL=http://127.0.0.1:%s/big.bin\nDesc=1 GiB\nLocal=big.bin' "$port")"
  program="$work/socks"
  programArgs="--set UseProxy=1 --set ProxySOCKS=127.0.0.1 --set ProxySOCKSPort=$socksPort --set ProxySOCKSType=5"
  curlArgs="-q -sS --socks5 127.0.0.1:$socksPort -o @SAVE@/big.bin http://127.0.0.1:$port/big.bin"
  ariaArgs=""
  measureCase socks5-1gib $gib big.bin
  echo "socks5-1gib: danted passed on $(grep -c 'tcp/connect \[' "$work/danted.log") connections" >&2
}

all=(1gib-1conn 1gib-4conn 400mb-8conn 100x100kb ftp-1gib socks5-1gib)
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${all[@]}")
functions=()
for c in "${chosen[@]}"; do
  case $c in
    1gib-1conn) functions+=(case_1gib_1conn) ;;
    1gib-4conn) functions+=(case_1gib_4conn) ;;
    400mb-8conn) functions+=(case_400mb_8conn) ;;
    100x100kb) functions+=(case_many_files) ;;
    ftp-1gib) functions+=(case_ftp_1gib) ;;
    socks5-1gib) functions+=(case_socks5_1gib) ;;
    *) die "unknown case $c (cases: ${all[*]})" ;;
  esac
done

benchStart
runCases "${functions[@]}"
benchReport
exit 0
