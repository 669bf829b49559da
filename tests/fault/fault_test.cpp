// The branded program under faults: servers that cut, stall and corrupt, kills at random
// moments, a disk that fills up, a file that changes on the server. Every run must end with
// byte-identical files or a clear error, never with a wrong file taken for a finished one.
//
// Each scenario runs once with fixed and random parameters (the seed is printed). With
// HM_SOAK_MINUTES=N the repeating scenarios run again and again with fresh random parameters
// for N minutes in all, and the figures (downloads, kills, faults, bytes verified) are printed.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/store/ini_data.h"
#include "tests/peers/fault_server.h"
#include "tests/support/child_process.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/program_run.h"

using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WaitUntil;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

constexpr int kRunLimitMs = 120000;  // a loaded machine; no run here needs more than seconds

// What the whole suite did, printed at the end.
struct Tally {
  int downloads = 0;    // runs that ended finished with every file identical
  int clearErrors = 0;  // runs that ended with an error and no finished file
  int kills = 0;
  int cuts = 0, stalls = 0, flips = 0, changes = 0, diskFull = 0;
  int64_t bytesVerified = 0;
};
Tally tally;

class TallyPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf(
        "fault suite: %d downloads identical, %d clear errors, %d kills, faults injected: %d "
        "cuts, %d stalls, %d flipped bytes, %d files changed on the server, %d disks full; "
        "%lld bytes verified\n",
        tally.downloads, tally.clearErrors, tally.kills, tally.cuts, tally.stalls, tally.flips,
        tally.changes, tally.diskFull, static_cast<long long>(tally.bytesVerified));
  }
};
[[maybe_unused]] const auto* const kPrinter = ::testing::AddGlobalTestEnvironment(new TallyPrinter);

// The soak budget of one repeating scenario: 0 outside a soak.
std::chrono::seconds soakShare() {
  const char* minutes = std::getenv("HM_SOAK_MINUTES");
  const int m = minutes ? std::atoi(minutes) : 0;
  constexpr int kRepeatingScenarios = 2;  // cuts and kills
  return std::chrono::seconds(m > 0 ? m * 60 / kRepeatingScenarios : 0);
}

// Rounds of a scenario: one, or as many as fit in the soak share.
class Rounds {
 public:
  Rounds() : end_(std::chrono::steady_clock::now() + soakShare()) {}
  bool next() { return round_++ == 0 || std::chrono::steady_clock::now() < end_; }
  int round() const { return round_ - 1; }

 private:
  std::chrono::steady_clock::time_point end_;
  int round_ = 0;
};

// HM_FAULT_SEED=N replays a run whose seed was printed.
unsigned freshSeed() {
  const char* fixed = std::getenv("HM_FAULT_SEED");
  const unsigned seed =
      fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u\n", seed);
  return seed;
}

class FaultRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << server_.error();
    // Copies of the programs as they are now: a soak outlives rebuilds of the tree.
    fs::create_directories(home_.path("bin"));
    fs::copy_file(HM_STUB_PATH, stub_);
    fs::copy_file(HM_BUILD_TOOL_PATH, tool_);
    fs::permissions(tool_, fs::perms::owner_exec, fs::perm_options::add);
  }

  // Serves bytes at path with the behaviour; the manifest section. measured: the build tool
  // reads a local copy (size, segments, piece checksums); else the file is known by address.
  std::string serve(const std::string& path, const std::string& bytes,
                    peers::FaultServer::Behaviour behaviour = {}, bool measured = true) {
    server_.addFile(path, bytes, behaviour);
    const std::string name = fs::path(path).filename().string();
    WriteFile(home_.path("home/" + name), bytes);
    return "[" + name + "]\nURL=" + server_.url(path) + "\nDesc=" + name + "\n" +
           (measured ? "Local=" + name + "\n" : std::string());
  }

  std::string brand(const std::string& name, const std::string& parcel,
                    const std::string& sections) {
    const std::string manifest = home_.path("home/" + name + ".ini");
    WriteFile(manifest, "[Parcel]\nName=Fault Parcel\n" + parcel + sections);
    const std::string out = home_.path("home/" + name);
    const auto r =
        TempHome::run(tool_ + " --stub " + stub_ + " --manifest " + manifest + " -o " + out);
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  std::vector<std::string> args(const std::string& program, const std::string& saveTo) {
    return {program, "--non-interactive", "--save-to", saveTo};
  }
  std::string log() { return home_.path("run" + std::to_string(++runs_) + ".log"); }
  std::string listPath(const std::string& program) const {
    return home_.dataFolder() + "/" + fs::path(program).filename().string() + ".data";
  }

  // Adds the faults the server injected on path to the tally.
  void count(const std::string& path) {
    const auto injected = server_.injected(path);
    tally.cuts += injected.cuts;
    tally.stalls += injected.stalls;
    tally.flips += injected.flips;
  }

  TempHome home_;
  const std::string stub_ = home_.path("bin/haulmark");
  const std::string tool_ = home_.path("bin/haulmark-build");
  peers::FaultServer server_;
  int runs_ = 0;
};

// Cuts every few MB (clean and with a reset), stalls, flipped bytes, and all at once: the
// piece checksums catch the flipped bytes, the cut and stalled streams resume, and the file
// ends identical.
TEST_F(FaultRun, CutsStallsAndFlippedBytesEndWithTheIdenticalFile) {
  const unsigned seed = freshSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  constexpr int64_t kSize = 12 << 20;
  using B = peers::FaultServer::Behaviour;
  const auto randomIn = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(gen);
  };
  Rounds rounds;
  while (rounds.next()) {
    struct Case {
      const char* name;
      B behaviour;
    };
    const int64_t flipAt = randomIn(0, kSize - 1);
    const bool reset = randomIn(0, 1) == 1;
    // Every cut costs a wait of 15 s before the retry, and a file cut early may never be
    // spread over more connections (the estimate is taken while it waits), so each case cuts a
    // bounded number of times: enough to resume from several places within the run limit.
    const std::vector<Case> cases = {
        {"cut every 2 MB, three times", B{.cutAfterBytes = 2 << 20, .cutTimes = 3}},
        // A reset counts as a busy server, retried after a wait of 15 s: two of them.
        {"reset after 1.5 MB, twice",
         B{.cutAfterBytes = 3 << 19, .cutTimes = 2, .resetOnCut = true}},
        {"stalled 3 s after 1 MB", B{.stallAfterBytes = 1 << 20, .stallMs = 3000}},
        {"a byte flipped twice", B{.flipByteAt = flipAt, .flipTimes = 2}},
        {"all at once, at random", B{.cutAfterBytes = randomIn(256 << 10, 4 << 20),
                                     .cutTimes = static_cast<int>(randomIn(1, 3)),
                                     .resetOnCut = reset,
                                     .stallAfterBytes = randomIn(0, 2 << 20),
                                     .stallMs = static_cast<int>(randomIn(100, 2500)),
                                     .flipByteAt = flipAt,
                                     .flipTimes = static_cast<int>(randomIn(1, 3))}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(rounds.round()));
      const std::string path = "f" + std::to_string(runs_) + ".bin";
      const std::string bytes = testing_support::PatternBytes(kSize, seed + runs_);
      const std::string program = brand("faulty" + std::to_string(runs_), "Connections=4\n",
                                        serve(path, bytes, c.behaviour));
      const std::string saveTo = home_.path("save" + std::to_string(runs_));
      ChildProcess child(args(program, saveTo), log());
      ASSERT_EQ(child.wait(kRunLimitMs), 0) << child.output();
      ASSERT_EQ(ReadFile(saveTo + "/" + path), bytes) << child.output();
      count(path);
      ++tally.downloads;
      tally.bytesVerified += kSize;
      fs::remove_all(saveTo);
    }
  }
}

// The list must always read back whole: the backup when a save was cut off, else the list. A
// slot either holds its item (its address) or was emptied because the item finished,
// and then the file is whole.
void expectListWhole(const std::string& list, const std::vector<std::string>& saved,
                     const std::vector<const std::string*>& originals) {
  std::string path = list;
  const std::string backup = list.substr(0, list.size() - 3) + "000";
  std::error_code ec;
  if (fs::exists(backup) && fs::file_size(backup, ec) > 0) path = backup;
  if (!fs::exists(path)) return;  // killed before the first save
  CIniData data;
  ASSERT_TRUE(data.Load(path)) << path;
  data.SetNoSave(true);
  for (size_t slot = 0; slot < saved.size(); ++slot) {
    char section[24];
    std::snprintf(section, sizeof section, "%04zu", slot);
    const std::string url = data.GetString(section, "URL");
    const std::string file = data.GetString(section, "File");
    if (url.empty() && file.empty()) {
      EXPECT_EQ(ReadFile(saved[slot]), *originals[slot])
          << "slot " << section << " left the list but its file is not whole";
    } else {
      // A list written before the Save To answer has no file yet; an address it always has.
      EXPECT_NE(url, "") << "slot " << section << " of " << path << ":\n" << ReadFile(path);
    }
  }
}

// SIGKILL at random moments, again and again, until a run gets to the end by itself: every file
// identical, the list never torn, a file known by its address only always a true start of the
// file.
TEST_F(FaultRun, KilledAgainAndAgainTheBuildStillFinishesIdentical) {
  const unsigned seed = freshSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  Rounds rounds;
  while (rounds.next()) {
    SCOPED_TRACE("round " + std::to_string(rounds.round()));
    const std::string tag = std::to_string(rounds.round());
    const peers::FaultServer::Behaviour slow{.bytesPerSecond = 1 << 20};
    const std::string a = testing_support::PatternBytes(4 << 20, seed + 1);
    const std::string b = testing_support::PatternBytes(1500000, seed + 2);
    const std::string c = testing_support::PatternBytes(700000, seed + 3);
    const std::string program =
        brand("killed" + tag, "Connections=4\n",
              serve("k" + tag + "/a.bin", a, slow) + serve("k" + tag + "/b.bin", b, slow) +
                  serve("k" + tag + "/c.bin", c, slow, /*measured=*/false));
    const std::string saveTo = home_.path("killed" + tag);
    int status = ChildProcess::kKilled;
    int kills = 0;
    for (; kills < 300 && status != 0; ++kills) {
      // A run keeps its progress only once it has saved its list: on a loaded machine the
      // first save may come late, so the kills come later and later until one run finishes.
      const int ms = std::uniform_int_distribution<int>(150, 1500 + 20 * kills)(gen);
      ChildProcess child(args(program, saveTo), log());
      ASSERT_TRUE(child.started());
      status = child.wait(ms);
      if (status == ChildProcess::kRunning) {
        ASSERT_TRUE(child.signal(SIGKILL));
        status = child.wait(kRunLimitMs);
        ASSERT_EQ(status, ChildProcess::kKilled) << child.output();
        ++tally.kills;
        expectListWhole(listPath(program),
                        {saveTo + "/a.bin", saveTo + "/b.bin", saveTo + "/c.bin"}, {&a, &b, &c});
        if (HasFatalFailure() || HasFailure()) return;
        const std::string partial = ReadFile(saveTo + "/c.bin");
        ASSERT_LE(partial.size(), c.size());
        ASSERT_EQ(partial, c.substr(0, partial.size())) << "killed after " << ms << " ms";
      } else {
        ASSERT_EQ(status, 0) << child.output();
      }
    }
    ASSERT_EQ(status, 0) << "still unfinished after " << kills << " kills";
    EXPECT_EQ(ReadFile(saveTo + "/a.bin"), a);
    EXPECT_EQ(ReadFile(saveTo + "/b.bin"), b);
    EXPECT_EQ(ReadFile(saveTo + "/c.bin"), c);
    EXPECT_FALSE(fs::exists(listPath(program)));
    ++tally.downloads;
    tally.bytesVerified += static_cast<int64_t>(a.size() + b.size() + c.size());
    fs::remove_all(saveTo);
  }
}

// A file replaced on the server in the middle of the download, with the same length (so only
// the contents and the file date tell) or another length. The run must end with the old file
// or the new one, whole, or with an error; never with a mixture taken for the file.
struct ChangeCase {
  const char* name;
  bool measured;  // with piece checksums
  int64_t newSize;
};

class ChangedFileRun : public FaultRun {
 protected:
  void changeMidway(const ChangeCase& c, unsigned seed, std::mt19937& gen) {
    SCOPED_TRACE(c.name);
    constexpr int64_t kSize = 6 << 20;
    const std::string path = "changing" + std::to_string(runs_) + ".bin";
    const std::string before = testing_support::PatternBytes(kSize, seed + runs_);
    const std::string after = testing_support::PatternBytes(c.newSize, seed + runs_ + 1000);
    // Cut every 2 MB, so that requests come after the change (made within the first MB); each
    // version has its date.
    const auto slow = [](const char* date) {
      return peers::FaultServer::Behaviour{.extraHeaders = {std::string("Last-Modified: ") + date},
                                           .cutAfterBytes = 2 << 20,
                                           .bytesPerSecond = 512 << 10};
    };
    const std::string program =
        brand("changing" + std::to_string(runs_), "Connections=4\n",
              serve(path, before, slow("Mon, 14 Dec 2026 10:00:00 GMT"), c.measured));
    const std::string saveTo = home_.path("save" + std::to_string(runs_));
    ChildProcess child(args(program, saveTo), log());
    // Changed a random moment after the first request, before the end (about 3 s at this rate).
    ASSERT_TRUE(WaitUntil([&] { return server_.injected(path).requests > 0; }, kRunLimitMs))
        << child.output();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 2000)(gen)));
    server_.addFile(path, after, slow("Tue, 15 Dec 2026 22:00:00 GMT"));
    ++tally.changes;
    const int status = child.wait(kRunLimitMs);
    const std::string got = ReadFile(saveTo + "/" + path);
    if (status == 0) {
      EXPECT_TRUE(got == before || got == after)
          << "finished with a file that is neither the old nor the new one (" << got.size()
          << " bytes)\n"
          << child.output();
      ++tally.downloads;
      tally.bytesVerified += static_cast<int64_t>(got.size());
    } else {
      EXPECT_NE(status, ChildProcess::kRunning) << child.output();
      EXPECT_NE(status, ChildProcess::kKilled) << child.output();
      ++tally.clearErrors;
    }
    fs::remove_all(saveTo);
  }
};

// A file known by its address: the resumed request's new file date says the bytes already here
// are the old file's, and the download starts over.
TEST_F(ChangedFileRun, AFileKnownByItsAddressStartsOverWhenItsDateChanges) {
  const unsigned seed = freshSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  constexpr int64_t kSize = 6 << 20;
  for (const ChangeCase& c :
       {ChangeCase{"same length", false, kSize}, ChangeCase{"shorter", false, kSize / 2}})
    changeMidway(c, seed, gen);
}

// Measured, with piece checksums: the old file's pieces pass, the new file's fail, and once the
// checksums are taken for out of date the whole file starts over; a new length starts it over
// at once. Either way it never ends as a mixture of the two.
TEST_F(ChangedFileRun, AFileWithPieceChecksumsEndsWholeOrWithAnError) {
  const unsigned seed = freshSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  constexpr int64_t kSize = 6 << 20;
  for (const ChangeCase& c :
       {ChangeCase{"same length", true, kSize}, ChangeCase{"longer", true, kSize + 777777}})
    changeMidway(c, seed, gen);
}

// The server's file is not the publisher's. Of the same size, every piece fails its checksum:
// the download may still end, but the user is told plainly that the file could not be
// verified, it is never run, and the run does not end as a success. Of another size, it is
// refused at once. Either way the publisher's checks stay what they were.
TEST_F(FaultRun, AFileThatIsNotThePublishersIsNeverRunAndNeverASuccess) {
  constexpr int64_t kSize = 3 << 20;
  struct Case {
    const char* name;
    int64_t servedSize;
    const char* told;
  };
  const Case cases[] = {
      {"same size, other bytes", kSize, "could not be verified"},
      {"another size", kSize + 4096, "Does Not Match"},
  };
  const std::string opened = home_.path("opened.txt");
  const std::string opener = home_.path("bin/opener.sh");
  WriteFile(opener, "#!/bin/sh\necho \"$1\" >> " + opened + "\n");
  fs::permissions(opener, fs::perms::owner_exec, fs::perm_options::add);
  setenv("HAULMARK_OPENER", opener.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "other" + std::to_string(runs_) + ".bin";
    server_.addFile("/" + name, testing_support::PatternBytes(c.servedSize, 12));
    WriteFile(home_.path("home/" + name), testing_support::PatternBytes(kSize, 11));
    const std::string program =
        brand("other" + std::to_string(runs_), "Connections=4\n",
              "[" + name + "]\nURL=" + server_.url("/" + name) + "\nDesc=" + name +
                  "\nLocal=" + name + "\nRunWhenDone=1\n");
    const std::string saveTo = home_.path("save" + std::to_string(runs_));
    ChildProcess child(args(program, saveTo), log());
    const int status = child.wait(kRunLimitMs);
    EXPECT_NE(status, 0) << child.output();
    EXPECT_NE(status, ChildProcess::kRunning) << child.output();
    EXPECT_NE(status, ChildProcess::kKilled) << child.output();
    EXPECT_NE(child.output().find(c.told), std::string::npos) << child.output();
    EXPECT_FALSE(fs::exists(opened)) << ReadFile(opened);
    ++tally.clearErrors;
  }
  setenv("HAULMARK_OPENER", "true", 1);
}

// A small disk for the save folder: a tmpfs of its own when this process may mount one, else
// a limit on the size of any file the program writes (RLIMIT_FSIZE through prlimit).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& folder, int64_t bytes) : folder_(folder), bytes_(bytes) {
    fs::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ =
        ::geteuid() == 0 && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool usable() const { return mounted_ || ::access(kPrlimit, X_OK) == 0; }
  // The command line, limited when there is no tmpfs.
  std::vector<std::string> wrap(std::vector<std::string> argv) const {
    if (mounted_) return argv;
    argv.insert(argv.begin(), {kPrlimit, "--fsize=" + std::to_string(bytes_), "--"});
    return argv;
  }
  // Makes room for bytes more.
  bool grow(int64_t bytes) {
    bytes_ += bytes;
    if (!mounted_) return true;
    const std::string options = "size=" + std::to_string(bytes_);
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }

 private:
  static constexpr const char* kPrlimit = "/usr/bin/prlimit";
  std::string folder_;
  int64_t bytes_;
  bool mounted_ = false;
};

// The disk fills up: a file whose length is known has its room reserved before the first byte
// (or is refused at once when it does not fit); one known by its address only fails when the
// disk is full. Either way the program says so and ends unfinished, never with the file
// counted as done; with room made, the next start finishes it identical.
TEST_F(FaultRun, AFullDiskEndsWithAClearErrorAndTheNextStartFinishes) {
  struct Case {
    const char* name;
    bool measured;
    int64_t size;
  };
  constexpr int64_t kDisk = 4 << 20;
  for (const Case& c : {Case{"address only, larger than the disk", false, 6 << 20},
                        Case{"measured, larger than the disk", true, 6 << 20}}) {
    SCOPED_TRACE(c.name);
    const std::string saveTo = home_.path("disk" + std::to_string(runs_));
    SmallDisk disk(saveTo, kDisk);
    if (!disk.usable()) GTEST_SKIP() << "neither a tmpfs mount nor prlimit is available here";
    if (!disk.mounted()) std::printf("no tmpfs (not root?): RLIMIT_FSIZE instead\n");
    const std::string path = "full" + std::to_string(runs_) + ".bin";
    const std::string bytes = testing_support::PatternBytes(c.size, 77 + runs_);
    const std::string program = brand("full" + std::to_string(runs_), "Connections=2\n",
                                      serve(path, bytes, {.bytesPerSecond = 8 << 20}, c.measured));
    {
      ChildProcess child(disk.wrap(args(program, saveTo)), log());
      const int status = child.wait(kRunLimitMs);
      const std::string output = child.output();
      EXPECT_NE(status, 0) << output;
      EXPECT_NE(status, ChildProcess::kKilled) << "killed instead of reporting the full disk\n"
                                               << output;
      EXPECT_NE(status, ChildProcess::kRunning) << output;
      EXPECT_NE(ReadFile(saveTo + "/" + path), bytes);
      EXPECT_TRUE(output.find("space") != std::string::npos ||
                  output.find("full") != std::string::npos ||
                  output.find("too large") != std::string::npos)
          << "no word of the full disk:\n"
          << output;
      EXPECT_TRUE(fs::exists(listPath(program))) << "the unfinished file is no longer listed";
      ++tally.diskFull;
      ++tally.clearErrors;
    }
    ASSERT_TRUE(disk.grow(c.size * 2));
    ChildProcess again(disk.wrap(args(program, saveTo)), log());
    ASSERT_EQ(again.wait(kRunLimitMs), 0) << again.output();
    EXPECT_EQ(ReadFile(saveTo + "/" + path), bytes);
    ++tally.downloads;
    tally.bytesVerified += c.size;
  }
}

}  // namespace
