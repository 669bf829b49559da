#!/usr/bin/env bash
# SHA-1 or SHA-256 throughput next to OpenSSL's on this machine. Builds nothing: pass the built
# bench, which names its digest in its first line.
#   bench/digest.sh BUILD/bench/sha1_bench [MiB per run, default 1024] [rounds, default 3]
#   bench/digest.sh BUILD/bench/sha256_bench ...
# Our figures: CSHA1::Update in 16 KB and 1 MB pieces, per code path. OpenSSL's: `openssl speed
# -seconds 3 -bytes 16384 sha1` (or sha256), three ways through OPENSSL_ia32cap: as it is (SHA extensions
# when present), with the SHA bit masked (its SIMD software path), and with SIMD masked too
# (plain integer code). The portable path is compared with the last two.
# The machine may be shared, so both sides count CPU time, each round runs ours and OpenSSL's
# back to back, and every figure is the best over the rounds. Figures are printed, never
# judged: exit 0 unless a run failed.
set -u

bench=${1:-}
mib=${2:-1024}
rounds=${3:-3}
if [[ -z "$bench" || ! -x "$bench" ]]; then
  echo "usage: $0 path/to/sha1_bench|sha256_bench [MiB per run] [rounds]" >&2
  exit 2
fi
if ! command -v openssl >/dev/null; then
  echo "digest.sh: openssl not found" >&2
  exit 2
fi

echo "cpu: $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ *//')"
echo "flags:" $(grep -m1 -ow -E 'sha_ni|avx2|ssse3' /proc/cpuinfo | sort -u)
openssl version
echo

# Leaf 7 EBX bit 29 is the SHA extension; it sits in the word after the colon. Leaf 1 ECX bit 9
# (SSSE3) is bit 41 of the first word, ECX bit 28 (AVX) bit 60; leaf 7 EBX bits 3, 5 and 8 are
# BMI1, AVX2 and BMI2. OpenSSL's SHA-1 checks SSSE3 before any other SIMD path, but its
# SHA-256 tries AVX2 with BMI first, so the plain integer code (the fair match for our
# portable path) needs all of them masked.
declare -A sslCaps=([default]="" [software]=":~0x20000000" [scalar]="~0x1000020000000000:~0x20000128")
declare -A best=()

keepBest() {  # key value
  if [[ -z "${best[$1]:-}" ]] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN { exit !(a > b) }'; then
    best[$1]=$2
  fi
}

for ((round = 1; round <= rounds; round++)); do
  ours=$("$bench" "$mib" 1) || {
    echo "digest.sh: $bench failed" >&2
    exit 1
  }
  if [[ $round == 1 ]]; then
    grep '^#' <<<"$ours"
    algo=$(head -1 <<<"$ours" | sed -n 's/^# \([a-z0-9]*\):.*/\1/p')
    [[ -n "$algo" ]] || algo=sha1
  fi
  while read -r path size mbps _digest; do
    keepBest "$path/$size" "$mbps"
  done < <(grep -v '^#' <<<"$ours")

  # `openssl speed` prints thousands of bytes per second; the last column is 16384-byte blocks.
  for cap in default software scalar; do
    line=$(env ${sslCaps[$cap]:+OPENSSL_ia32cap=${sslCaps[$cap]}} \
      openssl speed -seconds 3 -bytes 16384 "$algo" 2>/dev/null | grep -E "^$algo " | tail -1)
    if [[ -z "$line" ]]; then
      echo "digest.sh: openssl speed ($cap) failed" >&2
      exit 1
    fi
    keepBest "ssl/$cap" "$(awk '{ v = $NF; sub(/k$/, "", v); printf "%.1f", v / 1000 }' <<<"$line")"
  done
done
echo "best of $rounds rounds; OpenSSL at 16 KB blocks: default ${best[ssl/default]}," \
  "SHA off ${best[ssl/software]}, SIMD off ${best[ssl/scalar]} MB/s"
echo

row() {  # path update ours reference-name reference
  local ratio
  ratio=$(awk -v a="$3" -v b="$5" 'BEGIN { printf "%.0f%%", 100 * a / b }')
  printf '%-9s %8s %10s  %-18s %12s %7s\n' "$1" "$2" "$3" "$4" "$5" "$ratio"
}

printf '%-9s %8s %10s  %-18s %12s %7s\n' path update "ours MB/s" "OpenSSL path" "OpenSSL MB/s" ratio
for key in $(printf '%s\n' "${!best[@]}" | grep -v '^ssl/' | sort -t/ -k1,1r -k2,2n); do
  path=${key%/*} size=${key#*/}
  case $size in
    16384) unit="16 KB" ;;
    1048576) unit="1 MB" ;;
    *) unit="$size B" ;;
  esac
  if [[ "$path" == "portable" ]]; then
    row "$path" "$unit" "${best[$key]}" "software (SHA off)" "${best[ssl/software]}"
    row "$path" "$unit" "${best[$key]}" "scalar (SIMD off)" "${best[ssl/scalar]}"
  else
    row "$path" "$unit" "${best[$key]}" "default" "${best[ssl/default]}"
  fi
done
exit 0
