#!/usr/bin/env bash
# SHA-1 throughput next to OpenSSL's on this machine. Builds nothing: pass the built bench.
#   bench/sha1.sh BUILD/bench/sha1_bench [MiB per run, default 1024] [runs, default 3]
# Our figures: CSHA1::Update in 16 KB and 1 MB pieces, per code path. OpenSSL's: `openssl speed`
# at 16 KB blocks, three ways through OPENSSL_ia32cap: as it is (SHA extensions when present),
# with the SHA bit masked (its SIMD software path), and with SIMD masked too (plain integer
# code). The portable path is compared with the last two. Both sides count CPU time and report
# the best of their runs, as the machine may be shared. Figures are printed, never judged:
# exit 0 unless a run failed.
set -u

bench=${1:-}
mib=${2:-1024}
runs=${3:-3}
if [[ -z "$bench" || ! -x "$bench" ]]; then
  echo "usage: $0 path/to/sha1_bench [MiB per run] [runs]" >&2
  exit 2
fi
if ! command -v openssl >/dev/null; then
  echo "sha1.sh: openssl not found" >&2
  exit 2
fi

echo "cpu: $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ *//')"
echo "flags: $(grep -m1 -ow -E 'sha_ni' /proc/cpuinfo) $(grep -m1 -ow -E 'avx2' /proc/cpuinfo)" \
  "$(grep -m1 -ow -E 'ssse3' /proc/cpuinfo)"
echo "$(openssl version)"
echo

ours=$("$bench" "$mib" "$runs") || {
  echo "sha1.sh: $bench failed" >&2
  exit 1
}
echo "$ours"
echo

# `openssl speed` prints thousands of bytes per second; the last column is 16384-byte blocks.
# Best of $runs runs, printed in MB/s.
opensslMbps() {
  local i line best=""
  for ((i = 0; i < runs; i++)); do
    line=$(env "$@" openssl speed -seconds 3 sha1 2>/dev/null | grep -E '^sha1 ' | tail -1)
    [[ -n "$line" ]] || return 1
    best=$(awk -v best="$best" '{ v = $NF; sub(/k$/, "", v); v /= 1000
                                  if (best == "" || v > best) best = v; printf "%.1f", best }' \
             <<<"$line")
  done
  echo "$best"
}

# Leaf 7 EBX bit 29 is the SHA extension; it sits in the word after the colon. Leaf 1 ECX bit 9
# (SSSE3), bit 41 of the first word, gates every SIMD path: without it OpenSSL runs plain
# integer code, the fair match for our portable path.
sslShaNi=$(opensslMbps) || { echo "sha1.sh: openssl speed failed" >&2; exit 1; }
sslSoft=$(opensslMbps OPENSSL_ia32cap=":~0x20000000") || {
  echo "sha1.sh: openssl speed (SHA masked) failed" >&2
  exit 1
}
sslScalar=$(opensslMbps OPENSSL_ia32cap="~0x20000000000:~0x20000000") || {
  echo "sha1.sh: openssl speed (SIMD masked) failed" >&2
  exit 1
}

row() {
  local ratio
  ratio=$(awk -v a="$3" -v b="$5" 'BEGIN { printf "%.0f%%", 100 * a / b }')
  printf '%-9s %8s %10s  %-18s %12s %7s\n' "$1" "$2" "$3" "$4" "$5" "$ratio"
}

printf '%-9s %8s %10s  %-18s %12s %7s\n' path update "ours MB/s" "OpenSSL path" "OpenSSL MB/s" ratio
grep -v '^#' <<<"$ours" | while read -r path size mbps _digest; do
  case $size in
    16384) unit="16 KB" ;;
    1048576) unit="1 MB" ;;
    *) unit="$size B" ;;
  esac
  if [[ "$path" == "portable" ]]; then
    row "$path" "$unit" "$mbps" "software (SHA off)" "$sslSoft"
    row "$path" "$unit" "$mbps" "scalar (SIMD off)" "$sslScalar"
  else
    row "$path" "$unit" "$mbps" "default" "$sslShaNi"
  fi
done
exit 0
