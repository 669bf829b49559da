#!/usr/bin/env bash
# SHA-1 throughput next to OpenSSL's on this machine. Builds nothing: pass the built bench.
#   bench/sha1.sh BUILD/bench/sha1_bench [MiB per run, default 1024]
# Our figures: CSHA1::Update in 16 KB and 1 MB pieces, per code path. OpenSSL's: `openssl speed`
# at 16 KB blocks, once as it is (SHA extensions when present) and once with the SHA bit of
# OPENSSL_ia32cap masked, which sends it down its software/SIMD path. The portable path is
# compared with the latter. Figures are printed, never judged: exit 0 unless a run failed.
set -u

bench=${1:-}
mib=${2:-1024}
if [[ -z "$bench" || ! -x "$bench" ]]; then
  echo "usage: $0 path/to/sha1_bench [MiB per run]" >&2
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

ours=$("$bench" "$mib") || {
  echo "sha1.sh: $bench failed" >&2
  exit 1
}
echo "$ours"
echo

# `openssl speed` prints thousands of bytes per second; the last column is 16384-byte blocks.
opensslMbps() {
  local line
  line=$(env "$@" openssl speed -seconds 3 sha1 2>/dev/null | grep -E '^sha1 ' | tail -1)
  [[ -n "$line" ]] || return 1
  awk '{ v = $NF; sub(/k$/, "", v); printf "%.1f", v / 1000 }' <<<"$line"
}

# Leaf 7 EBX bit 29 is the SHA extension; it sits in the word after the colon.
sslShaNi=$(opensslMbps) || { echo "sha1.sh: openssl speed failed" >&2; exit 1; }
sslSoft=$(opensslMbps OPENSSL_ia32cap=":~0x20000000") || {
  echo "sha1.sh: openssl speed (SHA masked) failed" >&2
  exit 1
}

printf '%-9s %8s %10s  %-18s %12s %7s\n' path update "ours MB/s" "OpenSSL path" "OpenSSL MB/s" ratio
grep -v '^#' <<<"$ours" | while read -r path size mbps _digest; do
  if [[ "$path" == "portable" ]]; then
    ref=$sslSoft refName="software (SHA off)"
  else
    ref=$sslShaNi refName="default"
  fi
  case $size in
    16384) unit="16 KB" ;;
    1048576) unit="1 MB" ;;
    *) unit="$size B" ;;
  esac
  ratio=$(awk -v a="$mbps" -v b="$ref" 'BEGIN { printf "%.0f%%", 100 * a / b }')
  printf '%-9s %8s %10s  %-18s %12s %7s\n' "$path" "$unit" "$mbps" "$refName" "$ref" "$ratio"
done
exit 0
