// A 1 GiB file over 8 connections from nginx on loopback, with a piece checksum for each of its
// 499 pieces, ends byte-identical. Its own test binary (label "big"): about half a minute on a
// small machine, and `ctest -LE big` leaves it out of a quick run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/store/ini_data.h"
#include "app/store/sha1.h"
#include "control/download_controller.h"
#include "items/download_item.h"
#include "items/download_list.h"
#include "net/transfer/transfer_context.h"
#include "platform/event_loop.h"
#include "tests/control/recording_face.h"
#include "tests/peers/nginx_peer.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t kSize = int64_t{1} << 30;
constexpr int32_t kPieces = 499;  // the most an item is cut into
constexpr size_t kChunk = 8 << 20;

// Writes the file in chunks of the reproducible pattern and gives the SHA-1 of each piece (first
// 10 digits, as the build tool writes them) and of the whole file, without holding it in memory.
struct BigFile {
  std::vector<std::string> pieceSums;
  std::string wholeSum;
};

BigFile writeBigFile(const std::string& path) {
  BigFile out;
  std::ofstream file(path, std::ios::binary);
  const int64_t each = kSize / kPieces;
  CSHA1 whole, piece;
  int64_t inPiece = 0;
  for (int64_t at = 0; at < kSize; at += kChunk) {
    const std::string chunk =
        testing_support::PatternBytes(kChunk, static_cast<uint32_t>(at / kChunk));
    file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    whole.Update(chunk.data(), chunk.size());
    size_t used = 0;
    while (used < chunk.size() && static_cast<int32_t>(out.pieceSums.size()) < kPieces) {
      const size_t take =
          static_cast<size_t>(std::min<int64_t>(each - inPiece, chunk.size() - used));
      piece.Update(chunk.data() + used, take);
      used += take;
      inPiece += static_cast<int64_t>(take);
      if (inPiece == each) {
        piece.Final();
        out.pieceSums.push_back(piece.DigestHex().substr(0, 10));
        piece.Reset();
        inPiece = 0;
      }
    }
  }
  whole.Final();
  out.wholeSum = whole.DigestHex();
  return out;
}

std::string sha1Of(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  CSHA1 sha;
  std::string block(kChunk, '\0');
  while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0)
    sha.Update(block.data(), static_cast<size_t>(file.gcount()));
  sha.Final();
  return sha.DigestHex();
}

TEST(BigDownload, OneGibibyteOverEightConnectionsWithPieceChecksumsEndsIdentical) {
  testing_support::TempHome home;
  testing_support::TempDir dir;
  testing_support::RecordingBoxes boxes;
  peers::NginxPeer nginx;
  ASSERT_TRUE(nginx.started()) << nginx.error();
  std::filesystem::create_directories(nginx.root());
  const BigFile big = writeBigFile(nginx.root() + "/big.bin");

  auto loop = platform::EventLoop::Create();
  items::DownloadList list(dir.file("list.dat"));
  list.CreateItems();
  transfer::Context().autoClose = false;
  transfer::Context().speedLimitBytes = 0;
  CIniData store;
  store.SetString("Parcel", "Accelerate", "1");
  store.SetString("Parcel", "Connections", "8");
  items::DownloadItem* item = list.EnsureItem(0);
  item->SetAddress(nginx.url("big.bin"));
  item->SetFile(dir.file("out/big.bin"));
  for (int32_t n = 0; n < kPieces; ++n)
    item->SetPieceChecksum(n, big.pieceSums[static_cast<size_t>(n)]);

  testing_support::RecordingFace face;
  control::CHaulmarkDlg window(list, store, face);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Big"));
  // Loopback is too fast for the one-minute estimate that accelerates by itself: the window is
  // told to open its connections as soon as the first bytes arrive.
  ASSERT_TRUE(loop->PumpUntil(
      [&] { return window.Connection(control::kPrimarySlot)->Received() > 0; }, 10000));
  window.OpenConnections(8);
  int most = 0;
  const bool closed = loop->PumpUntil(
      [&] {
        int open = 0;
        for (int i = 0; i < control::kConnectionSlots; ++i)
          open += window.Connection(control::SlotNumber{i}) != nullptr ? 1 : 0;
        most = std::max(most, open);
        return window.Closed() || window.Finished();
      },
      120000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  ASSERT_TRUE(closed) << "not finished in time";
  EXPECT_TRUE(window.Finished());
  EXPECT_EQ(most, 8);
  EXPECT_TRUE(boxes.shown.empty());  // no piece failed five times
  EXPECT_EQ(std::filesystem::file_size(dir.file("out/big.bin")), static_cast<uintmax_t>(kSize));
  EXPECT_EQ(sha1Of(dir.file("out/big.bin")), big.wholeSum);
  EXPECT_FALSE(item->GetPieceChecksum(0).empty());  // the checksums were kept, and checked
  std::printf("1 GiB over 8 connections with %d piece checks: %.1f s (%.0f MB/s)\n", kPieces,
              seconds, static_cast<double>(kSize) / 1e6 / seconds);
}

}  // namespace
