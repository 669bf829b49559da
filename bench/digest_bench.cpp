// SHA-1 or SHA-256 throughput (sha1_bench, sha256_bench: one source, built twice) of every code
// path this processor offers, through Update in the piece sizes a download hands over. Prints
// a header line naming the digest, then one line per path and piece size:
//   <path> <update bytes> <MB/s, 10^6 bytes per second> <digest>
// Usage: sha1_bench [MiB per run, default 1024] [runs, default 3]
// Time is the process's CPU time, as `openssl speed` counts by default, and each figure is the
// best of the runs: on a shared machine, time spent waiting for a core is not ours.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "app/store/sha1.h"
#include "app/store/sha1_block.h"
#include "app/store/sha256.h"
#include "app/store/sha256_block.h"

namespace {

#if defined(HM_BENCH_SHA256)
namespace algo = sha256;
using Digest = CSHA256;
constexpr const char* kName = "sha256";
const char* activeName() {
  return Sha256Implementation();
}
#else
namespace algo = sha1;
using Digest = CSHA1;
constexpr const char* kName = "sha1";
const char* activeName() {
  return Sha1Implementation();
}
#endif

constexpr size_t kPool = 1 << 20;  // hashed over and over; stays in cache like OpenSSL's
constexpr size_t kUpdateSizes[] = {16 * 1024, 1024 * 1024};

std::vector<uint8_t> makePool() {
  std::vector<uint8_t> pool(kPool);
  uint32_t x = 2463534242u;
  for (auto& b : pool) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return pool;
}

struct Run {
  double mbPerSecond;
  std::string digest;
};

Run hashRun(const std::vector<uint8_t>& pool, size_t updateSize, uint64_t total) {
  const std::clock_t start = std::clock();
  Digest sha;
  size_t offset = 0;
  for (uint64_t done = 0; done < total; done += updateSize) {
    sha.Update(pool.data() + offset, updateSize);
    offset = (offset + updateSize) % kPool;
  }
  sha.Final();
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  return {static_cast<double>(total) / seconds / 1e6, sha.DigestHex()};
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
  const long runs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3;
  if (mib <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: %s [MiB per run] [runs]\n", argv[0]);
    return 2;
  }
  const uint64_t total = static_cast<uint64_t>(mib) << 20;
  const std::vector<uint8_t> pool = makePool();
  const std::string defaultPath = activeName();

  std::printf(
      "# %s: path update_bytes MB/s digest (best of %ld runs of %ld MiB, default path %s)\n", kName,
      runs, mib, defaultPath.c_str());
  std::map<size_t, std::string> digestBySize;
  bool agree = true;
  for (const auto& impl : algo::availableImplementations()) {
    algo::selectImplementation(impl.name);
    hashRun(pool, kUpdateSizes[0], 64 << 20);  // warm up caches and clocks
    for (size_t size : kUpdateSizes) {
      Run run = hashRun(pool, size, total);
      for (long i = 1; i < runs; ++i) {
        const Run again = hashRun(pool, size, total);
        if (again.digest != run.digest) agree = false;
        run.mbPerSecond = std::max(run.mbPerSecond, again.mbPerSecond);
      }
      std::printf("%s %zu %.1f %s\n", impl.name, size, run.mbPerSecond, run.digest.c_str());
      std::fflush(stdout);
      auto [it, fresh] = digestBySize.emplace(size, run.digest);
      if (!fresh && it->second != run.digest) agree = false;
    }
  }
  algo::selectImplementation(defaultPath);
  if (!agree) {
    std::fprintf(stderr, "%s_bench: code paths disagree on the digest\n", kName);
    return 1;
  }
  return 0;
}
