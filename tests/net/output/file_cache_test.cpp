/*
 * Exercises CFileCache, CFile64 and the registry of open caches on real files in throwaway
 * directories, comparing what reaches the disk with contents worked out separately. The usual path
 * is to build repeatable text, write it through one or more file objects with or without a buffer,
 * push it out by a seek, flush or close, and read the file back by its path. Hashes the cache
 * reports are compared with a hash taken here over the same bytes. Lack of space is staged in
 * forked children, because size limits and mounts would otherwise stay with the test process; a
 * child's exit code tells which step went wrong.
 */
#include "net/output/file_cache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/store/sha1.h"
#include "net/output/output_file_setup.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

// Owns a fresh directory and deletes it with everything inside. The tests declare it before their
// file objects, so those are destroyed, and write what they still hold, while the directory
// exists.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "hm-output-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs the writable buffer of tmpl; path_
    // takes a copy before tmpl goes away.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // An empty name gives the directory itself with a trailing slash, which the full disk test uses
  // as its mount point.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A failed read marks the test as failed but does not stop it; the caller goes on with whatever
// out holds.
std::string ReadAll(const std::string& path) {
  std::string out;
  EXPECT_TRUE(platform::ReadWholeFile(path, out));
  return out;
}

std::string Sha1Hex(std::string_view bytes) {
  CSHA1 sha;
  sha.Update(bytes.data(), bytes.size());
  sha.Final();
  return sha.DigestHex();
}

// The same length and seed give the same text on each run, since the standard fixes the output of
// mt19937. Only letters occur, so a hole of zero bytes in a file cannot pass for content.
std::string Pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>('a' + rng() % 26);
  return s;
}

// Several connections, each with its own object on the same file, write disjoint ranges in
// interleaved small pieces, the way segments arrive.
class ConnectionsTest : public ::testing::TestWithParam<size_t> {};

TEST_P(ConnectionsTest, InterleavedWritesLandAtTheirOffsets) {
  TempDir dir;
  const std::string path = dir.File("out.bin");
  const size_t kSegment = 1000;
  const std::string expected = Pattern(4 * kSegment, 7);
  std::vector<std::unique_ptr<CFileCache>> connections;
  for (int i = 0; i < 4; ++i) {
    connections.push_back(std::make_unique<CFileCache>(path, CFile64::kOutputFlags));
    ASSERT_TRUE(connections.back()->IsOpen());
    // A parameter of 0 stands for a connection without a buffer.
    if (GetParam() > 0) {
      ASSERT_TRUE(connections.back()->AttachBuffer(GetParam()));
    }
    // Connection i starts at i * 1000 and never seeks again, so the rest of the test relies on
    // each object keeping its own position while the others write.
    ASSERT_EQ(connections.back()->Seek(static_cast<int64_t>(i * kSegment)), i * kSegment);
  }
  // Pieces of 1..97 bytes, connections taking turns, last segment first.
  std::vector<size_t> done(4, 0);
  // The loop ends when all four counters reach 1000. The turn goes 3, 2, 1, 0 and round again, and
  // the first sizes are 1, 38, 75 and 15 (step 3: 111 % 97 = 14, plus 1).
  for (size_t step = 0; done != std::vector<size_t>(4, kSegment); ++step) {
    const size_t i = 3 - step % 4;
    const size_t n = std::min(kSegment - done[i], 1 + (step * 37) % 97);
    // A finished segment gives n == 0. Its turn is skipped, but step still advances, so the others
    // get theirs.
    if (n == 0) continue;
    ASSERT_TRUE(connections[i]->Write(expected.data() + i * kSegment + done[i], n));
    done[i] += n;
  }
  // Closing has to come before the file is read by its path, as buffered connections may still
  // hold bytes.
  for (auto& c : connections)
    EXPECT_TRUE(c->Close());
  EXPECT_EQ(ReadAll(path), expected);
}

// The sizes cover no buffer, one smaller than nearly every piece, one in the middle of the piece
// sizes, and one that can hold a whole segment until the close.
INSTANTIATE_TEST_SUITE_P(Buffers, ConnectionsTest, ::testing::Values(0, 1, 64, 5000));

// A random sequence of writes and seeks gives the same file with and without a buffer, and
// the same as a plain model of it.
TEST(FileCacheTest, BufferedAndUnbufferedGiveTheSameBytes) {
  TempDir dir;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    // The same two names serve all 20 seeds, so opening has to drop what the previous seed wrote:
    // the model starts empty each time.
    CFileCache plain(dir.File("plain"), 0x1002);
    CFileCache cached(dir.File("cached"), 0x1002);
    // Buffer sizes run from 14 to 261 bytes while writes are 1 to 60 bytes long, so with the first
    // seeds some single writes are larger than the whole buffer.
    ASSERT_TRUE(cached.AttachBuffer(1 + seed * 13));
    std::string model;
    int64_t position = 0;
    std::mt19937 rng(seed);
    for (int op = 0; op < 200; ++op) {
      if (rng() % 4 == 0) {
        // Often the current position (the "append goes on" case), else anywhere.
        position = rng() % 2 ? position : static_cast<int64_t>(rng() % (model.size() + 50));
        // The new position may lie up to 49 bytes past the end of the model, which leaves a gap if
        // a write follows.
        ASSERT_EQ(plain.Seek(position), position);
        ASSERT_EQ(cached.Seek(position), position);
      } else {
        // Built once and given to both files, so they get equal bytes in whichever order the two
        // rng() arguments are evaluated.
        const std::string bytes = Pattern(1 + rng() % 60, rng());
        ASSERT_TRUE(plain.Write(bytes.data(), bytes.size()));
        ASSERT_TRUE(cached.Write(bytes.data(), bytes.size()));
        // A write past the end leaves a gap that reads as zeros in a file; filling the model with
        // '\0' copies that.
        if (model.size() < position + bytes.size()) model.resize(position + bytes.size(), '\0');
        model.replace(static_cast<size_t>(position), bytes.size(), bytes);
        position += static_cast<int64_t>(bytes.size());
      }
    }
    ASSERT_TRUE(plain.Close());
    ASSERT_TRUE(cached.Close());
    EXPECT_EQ(ReadAll(dir.File("plain")), model);
    EXPECT_EQ(ReadAll(dir.File("cached")), model);
  }
}

// Follows the reported position, the held bytes and the size on disk through two joined writes and
// a flush. With a buffer these three differ until something forces the bytes out.
TEST(FileCacheTest, PositionCountsOnlyBytesOnDiskAndSeekToEndOfHeldBytesKeepsThem) {
  TempDir dir;
  const std::string path = dir.File("f");
  CFileCache file(path, CFile64::kOutputFlags);
  ASSERT_TRUE(file.AttachBuffer(100));
  ASSERT_TRUE(file.Seek(10) == 10);
  ASSERT_TRUE(file.WriteText("hello"));
  EXPECT_TRUE(file.IsCaching());
  // The position stays where the held bytes start, although the next write will go to 10 + 5 = 15.
  EXPECT_EQ(file.GetPosition(), 10);
  EXPECT_EQ(file.HeldBytes(), 5u);
  // Neither the seek to 10 nor the held text has lengthened the file yet.
  EXPECT_EQ(platform::FileSize(path), 0);

  EXPECT_EQ(file.Seek(15), 15);  // exactly the end of the held bytes: no flush
  EXPECT_EQ(file.HeldBytes(), 5u);
  ASSERT_TRUE(file.WriteText(" world"));
  EXPECT_EQ(file.HeldBytes(), 11u);
  EXPECT_EQ(platform::FileSize(path), 0);

  EXPECT_EQ(file.Seek(0), 0);  // anywhere else: flush first
  EXPECT_EQ(file.HeldBytes(), 0u);
  // 10 bytes of gap plus the 11 held bytes.
  EXPECT_EQ(platform::FileSize(path), 21);
  char got[21];
  EXPECT_EQ(file.Read(got, sizeof got), 21);
  EXPECT_EQ(std::string(got + 10, 11), "hello world");
}

// Asking for the length, or seeking away from the end of the held bytes and reading, must give the
// same answers as if nothing were buffered.
TEST(FileCacheTest, ReadAndLengthSeeHeldBytes) {
  TempDir dir;
  CFileCache file(dir.File("f"), CFile64::kOutputFlags);
  ASSERT_TRUE(file.AttachBuffer(64));
  ASSERT_TRUE(file.WriteText("abcdef"));
  EXPECT_EQ(file.GetLength(), 6);  // flushes
  ASSERT_TRUE(file.WriteText("gh"));
  // The held "gh" covers offsets 6 and 7, so a seek to 2 leaves that run and the read that follows
  // finds all 8 bytes.
  ASSERT_EQ(file.Seek(2, CFile64::begin), 2);
  char got[6] = {};
  EXPECT_EQ(file.Read(got, sizeof got), 6);
  EXPECT_EQ(std::string(got, 6), "cdefgh");
  // Seeking from the end counts the full length, 8 - 3 = 5, and the next call goes on from there
  // to 6.
  EXPECT_EQ(file.Seek(-3, CFile64::end), 5);
  EXPECT_EQ(file.Seek(1, CFile64::current), 6);
}

// A range can be hashed from memory only while it lies wholly inside the held bytes. The hashes
// are collected first and checked later, because the flush that puts the reference bytes on disk
// also empties the buffer.
TEST(FileCacheTest, HashOfHeldRangeEqualsHashOfFileRangeAfterFlush) {
  TempDir dir;
  const std::string data = Pattern(3000, 3);
  CFileCache file(dir.File("f"), CFile64::kOutputFlags);
  ASSERT_TRUE(file.AttachBuffer(4096));
  ASSERT_EQ(file.Seek(1000), 1000);
  ASSERT_TRUE(file.Write(data.data(), data.size()));  // held: [1000, 4000)

  struct Case {
    int64_t start, length;
    bool held;
  };
  // The held range is [1000, 4000). An empty range at 4000 still counts as inside and gets a hash,
  // while 999 starts one byte early and 3990 + 11 = 4001 ends one byte late.
  const Case cases[] = {
      {1000, 3000, true}, {1500, 1000, true}, {3999, 1, true},  {4000, 0, true},
      {999, 10, false},   {3990, 11, false},  {0, 1000, false}, {5000, 1, false},
  };
  std::vector<std::string> cachedHashes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const std::string got = file.HashCachedRange(c.start, c.length);
    EXPECT_EQ(!got.empty(), c.held);
    cachedHashes.push_back(got);
  }
  ASSERT_TRUE(file.Flush());
  EXPECT_EQ(file.HashCachedRange(1000, 10), "");  // nothing held any more
  const std::string onDisk = ReadAll(dir.File("f"));
  // The 1000 bytes skipped by the seek count towards the size, so offsets in the cases are also
  // offsets in onDisk.
  ASSERT_EQ(onDisk.size(), 4000u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].held) continue;
    const auto start = static_cast<size_t>(cases[i].start);
    EXPECT_EQ(cachedHashes[i], Sha1Hex(std::string_view(onDisk).substr(start, cases[i].length)));
  }
}

// Without a buffer, position and file size move with the write itself. No range hash is available,
// as there are no held bytes and hashing by pieces was not asked for.
TEST(FileCacheTest, UnbufferedFileWritesThroughAndHashesNothing) {
  TempDir dir;
  CFileCache file(dir.File("f"), CFile64::kOutputFlags);
  EXPECT_FALSE(file.IsCaching());
  ASSERT_TRUE(file.WriteText("xyz"));
  EXPECT_EQ(file.GetPosition(), 3);
  EXPECT_EQ(platform::FileSize(dir.File("f")), 3);
  EXPECT_EQ(file.HashCachedRange(0, 3), "");
}

// Pieces of 1000 bytes in a file of 2500 (the last piece has 500). Each case writes ranges of
// the content in order; a piece is hashed only when written from its first byte to its last in
// one run and left alone afterwards.
TEST(FileCacheTest, PiecesWrittenInOneRunAreHashedAsTheyAreWritten) {
  struct Range {
    int64_t at;
    int64_t length;
  };
  struct Case {
    const char* name;
    std::vector<Range> writes;
    std::vector<bool> hashed;  // per piece
  };
  // In "out of order", piece 1 gets [1000, 1500), then the write of piece 0 breaks its run, so
  // [1500, 2000) completes the bytes but not the hash; piece 2 is never written. In "a done piece
  // written again", the 10 bytes at 1200 equal those already there, yet piece 1 still loses its
  // hash.
  const Case cases[] = {
      {"in order, odd sizes", {{0, 300}, {300, 900}, {1200, 1300}}, {true, true, true}},
      {"from the middle of a piece", {{500, 2000}}, {false, true, true}},
      {"a done piece written again", {{0, 2500}, {1200, 10}}, {true, false, true}},
      {"out of order", {{1000, 500}, {0, 1000}, {1500, 500}}, {true, false, false}},
      {"a gap", {{0, 400}, {500, 2000}}, {false, true, true}},
  };
  const std::string content = Pattern(2500, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CFileCache file(dir.File("f"), CFile64::kOutputFlags);
    // Has to be set up before the first write. No buffer is attached here, so the hashes below can
    // only come from the pieces and not from held bytes.
    file.HashPiecesWritten(1000, 2500);
    for (const Range& r : c.writes) {
      ASSERT_EQ(file.Seek(r.at), r.at);
      ASSERT_TRUE(file.Write(content.data() + r.at, static_cast<size_t>(r.length)));
    }
    for (size_t n = 0; n < c.hashed.size(); ++n) {
      SCOPED_TRACE(n);
      const auto start = static_cast<int64_t>(n) * 1000;
      // The last piece is asked for with the full piece size, as the checks do.
      const std::string got = file.HashCachedRange(start, 1000);
      // substr stops at the end of content, so for piece 2 the reference covers the 500 bytes that
      // exist.
      EXPECT_EQ(got, c.hashed[n] ? Sha1Hex(std::string_view(content).substr(n * 1000, 1000))
                                 : std::string());
    }
  }
}

// The second object changes one byte of piece 1, at offset 1990, and the first must give up its
// hash of that piece without being told by the test. Piece 0 is untouched and keeps its hash.
TEST(FileCacheTest, BytesAnotherConnectionWritesIntoAPieceDropItsHash) {
  TempDir dir;
  const std::string content = Pattern(2000, 5);
  CFileCache first(dir.File("f"), CFile64::kOutputFlags);
  CFileCache second(dir.File("f"), CFile64::kOutputFlags);
  first.HashPiecesWritten(1000, 2000);
  ASSERT_TRUE(first.Write(content.data(), 2000));
  ASSERT_EQ(second.Seek(1990), 1990);
  ASSERT_TRUE(second.Write("x", 1));
  EXPECT_EQ(first.HashCachedRange(0, 1000), Sha1Hex(std::string_view(content).substr(0, 1000)));
  EXPECT_EQ(first.HashCachedRange(1000, 1000), "");
}

// Held bytes must reach the disk both when the object is destroyed without a close and when it is
// closed explicitly; the inner scope stages the first case.
TEST(FileCacheTest, CloseAndDestructionWriteHeldBytes) {
  TempDir dir;
  {
    CFileCache file(dir.File("a"), CFile64::kOutputFlags);
    ASSERT_TRUE(file.AttachBuffer(64));
    ASSERT_TRUE(file.WriteText("kept"));
  }
  EXPECT_EQ(ReadAll(dir.File("a")), "kept");
  CFileCache file(dir.File("b"), CFile64::kOutputFlags);
  ASSERT_TRUE(file.AttachBuffer(64));
  ASSERT_TRUE(file.WriteText("also"));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadAll(dir.File("b")), "also");
  EXPECT_FALSE(file.WriteText("late"));  // closed
  EXPECT_TRUE(file.Close());             // twice is harmless
}

TEST(FileCacheRegistryTest, CachesRegisterUntilClosedAndCloseByName) {
  TempDir dir;
  FileCacheRegistry& registry = FileCacheRegistry::Instance();
  // The registry is shared by the whole process, so counts are compared with this starting value
  // and not with zero.
  const size_t before = registry.Count();
  const std::string path = dir.File("item.bin");
  auto a = std::make_unique<CFileCache>(path, CFile64::kOutputFlags);
  auto b = std::make_unique<CFileCache>(path, CFile64::kOutputFlags);
  CFileCache other(dir.File("other.bin"), CFile64::kOutputFlags);
  CFileCache missing(dir.File("missing"), CFile64::kReadSharedFlags);  // must exist: fails
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(registry.Contains(&missing));
  EXPECT_EQ(registry.Count(), before + 3);
  EXPECT_EQ(registry.Find(path).size(), 2u);

  // Gives a something to hold, so that closing by name can be seen to write it out.
  ASSERT_TRUE(a->AttachBuffer(16));
  ASSERT_TRUE(a->WriteText("abc"));
  EXPECT_EQ(CloseCachesOfFile(dir.File("ITEM.BIN")), 0u);  // a different file here
  EXPECT_EQ(CloseCachesOfFile(path), 2u);
  EXPECT_FALSE(a->IsOpen());
  EXPECT_FALSE(b->IsOpen());
  EXPECT_EQ(ReadAll(path), "abc");  // closing wrote the held bytes
  EXPECT_TRUE(other.IsOpen());
  EXPECT_EQ(registry.Count(), before + 1);
  a.reset();  // destroying a closed cache is fine
  EXPECT_EQ(registry.Count(), before + 1);
  // Closing alone takes the entry out; the object itself lives on to the end of the test.
  other.Close();
  EXPECT_EQ(registry.Count(), before);
}

// One way of opening a file: the flags, whether the file is there beforehand (holding "old"),
// whether opening should succeed, and what is left afterwards.
struct OpenCase {
  const char* name;
  uint32_t flags;
  bool exists;
  bool opens;
  const char* after;  // contents after open + close ("" also when missing)
};

TEST(File64Test, OpenFlagsDecideCreationAndTruncation) {
  // 0x1042 and 0x3042 differ in a single bit, 0x2000, and the rows show it deciding whether "old"
  // survives. 0x42 lacks 0x1000 and fails on a missing file, which 0x3042 creates.
  const OpenCase cases[] = {
      {"read existing", 0x40, true, true, "old"},
      {"read missing", 0x40, false, false, ""},
      {"rw no create missing", 0x42, false, false, ""},
      {"create truncates", 0x1042, true, true, ""},
      {"create keep", 0x3042, true, true, "old"},
      {"create keep missing", 0x3042, false, true, ""},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("f");
    if (c.exists) {
      ASSERT_TRUE(platform::WriteFileAtomic(path, "old", 3));
    }
    {
      CFile64 file(path, c.flags);
      EXPECT_EQ(file.IsOpen(), c.opens);
      if (!c.opens) {
        // Every row that must not open has a missing file, so one error code fits them all.
        EXPECT_EQ(file.GetLastError(), ENOENT);
      }
    }
    // The result of the read is not checked, since the file is still missing in two rows; after is
    // then expected to be empty.
    std::string after;
    platform::ReadWholeFile(path, after);
    EXPECT_EQ(after, c.after);
  }
}

TEST(File64Test, NoFollowRefusesASymbolicLink) {
  TempDir dir;
  ASSERT_TRUE(platform::WriteFileAtomic(dir.File("target"), "secret", 6));
  fs::create_symlink(dir.File("target"), dir.File("link"));
  CFile64 file(dir.File("link"), CFile64::kOutputFlags | CFile64::modeNoFollow);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadAll(dir.File("target")), "secret");
  // The link opens when it may be followed, so the refusal above is not due to a broken link.
  CFile64 followed(dir.File("link"), CFile64::kReadSharedFlags);
  EXPECT_TRUE(followed.IsOpen());
}

// Cutting 10 bytes to 4 brings the position back from 10 to 4, and growing to 8 fills with zeros.
// Negative lengths and offsets are refused.
TEST(File64Test, SetLengthMovesThePositionAndEndsTheFile) {
  TempDir dir;
  CFile64 file(dir.File("f"), CFile64::kOutputFlags);
  ASSERT_TRUE(file.Write("0123456789", 10));
  ASSERT_TRUE(file.SetLength(4));
  EXPECT_EQ(file.GetPosition(), 4);
  EXPECT_EQ(file.GetLength(), 4);
  ASSERT_TRUE(file.SetLength(8));
  // The explicit 8 is needed because a string built from the literal alone would stop at the first
  // zero byte.
  EXPECT_EQ(ReadAll(dir.File("f")), std::string("0123\0\0\0\0", 8));
  EXPECT_FALSE(file.SetLength(-1));
  EXPECT_EQ(file.Seek(-1), -1);
}

// Runs body in a child whose file size limit is limit bytes (writes past it fail with EFBIG
// instead of killing the process), so that a full disk can be had without privileges.
int RunWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  // The limit cannot be raised again without privileges, so it is set only in the child. Leaving
  // through _exit skips the destructors of the caller's objects, so the child does not delete the
  // directory the parent still uses.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 99 (limit not set) and 100 (no normal exit) lie outside the codes the bodies return, so a
  // failed setup is not mistaken for a failed check.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(File64Test, AWriteThatDoesNotFitFailsWithTheErrorAndKeepsThePosition) {
  TempDir dir;
  const std::string path = dir.File("full");
  const int rc = RunWithFileSizeLimit(1000, [&] {
    CFileCache file(path, CFile64::kOutputFlags);
    const std::string bytes(600, 'x');
    if (!file.Write(bytes.data(), bytes.size())) return 1;
    if (file.Write(bytes.data(), bytes.size())) return 2;  // 400 of 600 would fit
    if (file.GetLastError() != EFBIG) return 3;
    if (file.GetPosition() != 600) return 4;
    // Buffered: the flush fails, the bytes stay held, and the position is where they start.
    if (!file.AttachBuffer(1000)) return 5;
    // The 600 bytes fit in the buffer of 1000, so this write succeeds although the disk has no
    // room for them; only the flush finds out.
    if (!file.Write(bytes.data(), bytes.size())) return 6;
    if (file.Flush()) return 7;
    if (file.HeldBytes() != 600 || file.GetPosition() != 600) return 8;
    if (file.Close()) return 9;  // the held bytes could not be written: reported
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(platform::FileSize(path), 1000);  // the partial write is never counted as done
}

// With a limit of 1500 bytes, piece 0 fits and only 500 bytes of piece 1 do. The finished piece
// keeps its hash, and the piece whose write failed must have none.
TEST(FileCacheTest, AFailedWriteHashesNothingItMayHaveMissed) {
  TempDir dir;
  const std::string path = dir.File("full");
  const std::string content = Pattern(2000, 3);
  const int rc = RunWithFileSizeLimit(1500, [&] {
    CFileCache file(path, CFile64::kOutputFlags);
    file.HashPiecesWritten(1000, 2000);
    if (!file.Write(content.data(), 1000)) return 1;
    if (file.Write(content.data() + 1000, 1000)) return 2;  // half of it fits
    if (file.HashCachedRange(0, 1000) != Sha1Hex(std::string_view(content).substr(0, 1000)))
      return 3;
    if (!file.HashCachedRange(1000, 1000).empty()) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// Makes the current (child) process root of its own user and mount namespaces, so that it may
// mount a small file system without privileges. False where the kernel does not allow it.
bool EnterPrivateMounts() {
  // The ids have to be read before unshare, because in the new user namespace they are unmapped
  // until the maps below are written.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  const auto put = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY);
    if (fd < 0) return false;
    // The kernel takes an id map in a single write, so a short write counts as failure and is not
    // continued.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  };
  // An unprivileged process may write gid_map only after setgroups is denied, so the order
  // matters, and && stops at the first refusal. Each map line gives id 0 inside, the real id
  // outside, and a range of one id.
  return put("/proc/self/setgroups", "deny") &&
         put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// A real full disk: a 64 KiB file system.
TEST(File64Test, AFullDiskIsACleanError) {
  TempDir dir;
  const std::string mountPoint = dir.File("");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // 77 means the kernel refused the namespace or the mount; the parent turns it into a skipped
    // test. The mount belongs to the child's namespace and ends with it.
    if (!EnterPrivateMounts()) ::_exit(77);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
    CFileCache file(mountPoint + "/out", CFile64::kOutputFlags);
    const std::string bytes(16 * 1024, 'x');
    int64_t written = 0;
    // Writes of 16 KiB should fail within 64 KiB; the 1 MiB bound stops the loop if they never do.
    while (file.Write(bytes.data(), bytes.size())) {
      written += static_cast<int64_t>(bytes.size());
      if (written > (1 << 20)) ::_exit(1);  // never failed
    }
    if (file.GetLastError() != ENOSPC) ::_exit(2);
    // Only completed writes count, even if part of the last one reached the disk.
    if (file.GetPosition() != written) ::_exit(3);
    file.Close();
    ::unlink((mountPoint + "/out").c_str());
    // Pre-allocation refuses what does not fit and leaves the file as it was.
    output::PreallocateHooks quiet;  // no prompts
    int error = 0;
    const std::string segmented = mountPoint + "/seg";
    if (output::PreallocateForSegments(segmented, 1 << 20, quiet, &error) !=
        output::PreallocateResult::kFailed) {
      ::_exit(4);
    }
    if (error != ENOSPC || platform::FileSize(segmented) != 0) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no unprivileged mounts here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
