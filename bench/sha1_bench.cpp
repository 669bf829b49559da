// SHA-1 throughput of every code path this processor offers, through CSHA1::Update in the
// piece sizes a download hands over. Prints one line per path and piece size:
//   <path> <update bytes> <MB/s, 10^6 bytes per second> <digest>
// Usage: sha1_bench [total MiB per run, default 1024]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/store/sha1.h"
#include "app/store/sha1_block.h"

namespace {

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
  const auto start = std::chrono::steady_clock::now();
  CSHA1 sha;
  size_t offset = 0;
  for (uint64_t done = 0; done < total; done += updateSize) {
    sha.Update(pool.data() + offset, updateSize);
    offset = (offset + updateSize) % kPool;
  }
  sha.Final();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  return {static_cast<double>(total) / seconds.count() / 1e6, sha.DigestHex()};
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: %s [total MiB per run]\n", argv[0]);
    return 2;
  }
  const uint64_t total = static_cast<uint64_t>(mib) << 20;
  const std::vector<uint8_t> pool = makePool();
  const std::string defaultPath = Sha1Implementation();

  std::printf("# path update_bytes MB/s digest (%ld MiB per run, default path %s)\n", mib,
              defaultPath.c_str());
  std::map<size_t, std::string> digestBySize;
  bool agree = true;
  for (const auto& impl : sha1::availableImplementations()) {
    sha1::selectImplementation(impl.name);
    hashRun(pool, kUpdateSizes[0], 64 << 20);  // warm up caches and clocks
    for (size_t size : kUpdateSizes) {
      const Run run = hashRun(pool, size, total);
      std::printf("%s %zu %.1f %s\n", impl.name, size, run.mbPerSecond, run.digest.c_str());
      std::fflush(stdout);
      auto [it, fresh] = digestBySize.emplace(size, run.digest);
      if (!fresh && it->second != run.digest) agree = false;
    }
  }
  sha1::selectImplementation(defaultPath);
  if (!agree) {
    std::fprintf(stderr, "sha1_bench: code paths disagree on the digest\n");
    return 1;
  }
  return 0;
}
