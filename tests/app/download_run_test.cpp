// The branded program downloading for real: built with the build tool, run as a child process in
// a temporary home against nginx on loopback, stopped by signals and typed keys, started again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/store/ini_data.h"
#include "app/store/md5.h"
#include "app/store/settings.h"
#include "app/store/sha1.h"
#include "app/store/sha256.h"
#include "tests/peers/dante_peer.h"
#include "tests/peers/fault_server.h"
#include "tests/peers/forward_proxy_peer.h"
#include "tests/peers/nginx_peer.h"
#include "tests/peers/tinyproxy_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/program_run.h"

using testing_support::BrandStub;
using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempHome;
using testing_support::WaitUntil;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

constexpr int kRunLimitMs = 20000;  // no run here lasts more than a few seconds
constexpr const char* kTitle = "Run Parcel";

std::string pattern(size_t n, uint32_t seed) {
  return testing_support::PatternBytes(n, seed);
}

int64_t sizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

class DownloadRunTest : public ::testing::Test {
 protected:
  static peers::NginxPeer::Options limitedTo(const char* rate) {
    peers::NginxPeer::Options options;
    options.limitedRate = rate;
    options.password = kPassword;
    return options;
  }

  DownloadRunTest() : nginx_(limitedTo("400k")) {}
  static constexpr const char* kPassword = "Open-Sesame-2718";  // the login of /private/

  void SetUp() override { ASSERT_TRUE(nginx_.started()) << nginx_.error(); }

  // Serves bytes at path (under the nginx root) and keeps the publisher's copy beside the
  // manifest; the manifest section describing the file.
  // measured: the build tool reads the local copy (size, segments, piece checksums); else the
  // file is known by its address only and is fetched whole, its progress one number.
  std::string serve(const std::string& path, const std::string& bytes, bool measured = true) {
    nginx_.addFile(path, bytes);
    const std::string name = fs::path(path).filename().string();
    WriteFile(home_.path("home/" + name), bytes);
    return "[" + name + "]\nURL=" + nginx_.url(path) + "\nDesc=" + name + "\n" +
           (measured ? "Local=" + name + "\n" : std::string());
  }

  // Brands the stub with the sections; the path of the branded program.
  // parcelKeys: more "key=value" lines of the build's [Parcel] section.
  std::string brand(const std::string& name, const std::string& sections,
                    const std::string& parcelKeys = "") {
    const std::string manifest = home_.path("home/" + name + ".ini");
    WriteFile(manifest, std::string("[Parcel]\nName=") + kTitle + "\n" + parcelKeys + sections);
    const std::string out = home_.path("home/" + name);
    const RunResult r = BrandStub(manifest, out);
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  std::vector<std::string> args(const std::string& program, std::vector<std::string> extra) {
    std::vector<std::string> all = {program, "--save-to", saveTo()};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
  std::string log(int run) const { return home_.path("run" + std::to_string(run) + ".log"); }

  // Runs the program to its end; its exit status.
  int runToEnd(const std::string& program, std::string* output = nullptr,
               int limitMs = kRunLimitMs) {
    ChildProcess child(args(program, {"--non-interactive"}), log(++runs_));
    const int status = child.wait(limitMs);
    if (output) *output = child.output();
    return status;
  }

  std::string saveTo() const { return home_.path("home/dl"); }
  std::string saved(const std::string& name) const { return saveTo() + "/" + name; }
  std::string listPath(const std::string& program) const {
    return home_.dataFolder() + "/" + fs::path(program).filename().string() + ".data";
  }
  std::string shortcut() const {
    return home_.desktop() + "/Finish Downloading " + kTitle + ".desktop";
  }
  // The recorded progress of the list's first item.
  int64_t recordedStart(const std::string& program) const {
    CIniData list;
    list.Load(listPath(program));
    list.SetNoSave(true);
    return std::stoll(list.GetString("0000", "Start", "-1"));
  }
  // The resume point moves back by the shared Rollback setting (KiB) each program start stores.
  static int64_t rollbackBytes() {
    return int64_t{GetSetting(settings::kSharedConfig, "Rollback", 4)} * 1024;
  }
  // Waits until the download has written at least bytes of the file.
  bool waitForBytes(const std::string& name, int64_t bytes) const {
    return WaitUntil([&] { return sizeOf(saved(name)) >= bytes; }, kRunLimitMs);
  }
  // Every run was finished: nothing is left of the run but the files.
  void expectNoTraces() const {
    std::string left;
    for (const std::string& name : home_.filesIn(home_.dataFolder()))
      left += " " + name;
    EXPECT_FALSE(fs::exists(home_.dataFolder())) << "data folder left behind:" << left;
    EXPECT_TRUE(home_.filesIn(home_.desktop()).empty()) << "resume shortcut left behind";
  }
  // The byte where the last ranged request for path started, from its 206 answer's length.
  int64_t lastRangeStart(const std::string& path, int64_t fullSize) const {
    const std::regex line("\"GET /" + path + " HTTP/1\\.[01]\" 206 ([0-9]+)");
    int64_t start = -1;
    const std::string text = nginx_.accessLog();
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
      start = fullSize - std::stoll((*it)[1].str());
    return start;
  }

  TempHome home_;
  peers::NginxPeer nginx_;
  int runs_ = 0;
};

TEST_F(DownloadRunTest, ThreeFilesDownloadByteIdenticalAndNothingIsLeftBehind) {
  const std::string big = pattern(700000, 1), small = pattern(5000, 2), mid = pattern(250000, 3);
  const std::string program =
      brand("three", serve("limited/big.bin", big) + serve("small.txt", small) +
                         serve("files/mid.dat", mid));
  std::string output;
  EXPECT_EQ(runToEnd(program, &output), 0) << output;
  EXPECT_EQ(ReadFile(saved("big.bin")), big);
  EXPECT_EQ(ReadFile(saved("small.txt")), small);
  EXPECT_EQ(ReadFile(saved("mid.dat")), mid);
  expectNoTraces();
  EXPECT_EQ(home_.filesIn(saveTo()), (std::vector<std::string>{"big.bin", "mid.dat", "small.txt"}));
}

TEST_F(DownloadRunTest, SaveToDecidesTheFolderOfABuildThatShowsNoSaveToPage) {
  // The build's own folder exists and already holds the first file's name, which would
  // otherwise bring the "use this default folder?" question.
  const std::string buildFolder = home_.path("home/publisher-default");
  fs::create_directories(buildFolder);
  WriteFile(buildFolder + "/one.bin", "old");
  const std::string noPage = "NoPrompt=1\nDefPath=" + buildFolder + "/\n";
  const std::string one = pattern(120000, 11), two = pattern(3000, 12);
  struct Case {
    const char* name;
    std::string sections;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"single", serve("one.bin", one), {"one.bin"}},  // the page would ask for a file name
      {"pair", serve("one.bin", one) + serve("two.txt", two), {"one.bin", "two.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(saveTo());
    const std::string program = brand(c.name, c.sections, noPage);
    std::string output;
    EXPECT_EQ(runToEnd(program, &output), 0) << output;
    EXPECT_EQ(home_.filesIn(saveTo()), c.files);
    EXPECT_EQ(ReadFile(saved("one.bin")), one);
    EXPECT_EQ(home_.filesIn(buildFolder), std::vector<std::string>{"one.bin"});
    EXPECT_EQ(ReadFile(buildFolder + "/one.bin"), "old");
    EXPECT_FALSE(fs::exists(home_.path("docs/Downloads")));
    expectNoTraces();
  }
}

TEST_F(DownloadRunTest, WithoutAUsableDataFolderTheRunKeepsItsFilesInAPrivateFolderOfItsOwn) {
  // The data home lies below a plain file, so no folder can be made there (not even by root).
  const std::string blocker = home_.path("home/not-a-folder");
  WriteFile(blocker, "x");
  const std::string tmp = home_.path("tmp");
  fs::create_directories(tmp);
  setenv("XDG_DATA_HOME", (blocker + "/data").c_str(), 1);
  setenv("TMPDIR", tmp.c_str(), 1);
  struct Restore {
    ~Restore() { unsetenv("TMPDIR"); }  // the next test's home sets the rest again
  } restore;
  const std::string bytes = pattern(200000, 21);
  const std::string program = brand("nodata", serve("limited/nodata.bin", bytes));
  ChildProcess child(args(program, {"--non-interactive"}), log(++runs_));
  // While it runs, its list lives in a fresh private folder, never in the shared folder itself.
  std::string listFolder;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& name : home_.filesIn(tmp))
          if (fs::exists(tmp + "/" + name + "/nodata.data")) listFolder = tmp + "/" + name;
        return !listFolder.empty();
      },
      kRunLimitMs));
  if (!listFolder.empty()) {
    struct stat st {};
    ASSERT_EQ(lstat(listFolder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
  }
  EXPECT_EQ(child.wait(kRunLimitMs), 0) << child.output();
  EXPECT_EQ(ReadFile(saved("nodata.bin")), bytes);
  // A finished run leaves nothing behind there either.
  EXPECT_TRUE(home_.filesIn(tmp).empty());
}

// The SHA-256 decides over the older digest: a file whose MD5 is right but whose SHA-256 is not
// (what a file crafted to collide would look like) is neither finished nor run, and stays
// listed for the next start.
TEST_F(DownloadRunTest, AFileWhoseSha256DiffersIsNeitherFinishedNorRun) {
  const std::string bytes = pattern(150000, 31);
  CMD5 md5;
  md5.Update(bytes.data(), bytes.size());
  md5.Final();
  CSHA256 sha256;
  sha256.Update(bytes.data(), bytes.size());
  sha256.Final();
  std::string wrong = sha256.DigestHex();
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  const std::string opened = home_.path("opened.txt");
  const std::string opener = home_.path("home/opener.sh");
  WriteFile(opener, "#!/bin/sh\necho \"$1\" >> " + opened + "\n");
  fs::permissions(opener, fs::perms::owner_exec, fs::perm_options::add);
  setenv("HAULMARK_OPENER", opener.c_str(), 1);
  struct Case {
    const char* name;
    std::string sha256;
    int status;
  };
  for (const Case& c : {Case{"wrong", wrong, 3}, Case{"right", sha256.DigestHex(), 0}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(saveTo());
    const std::string program = brand(std::string("sha-") + c.name,
                                      serve("setup.run", bytes, false) +
                                          "Size=150000\nRunWhenDone=1\nMD5=" + md5.DigestHex() +
                                          "\nSHA256=" + c.sha256 + "\n");
    std::string output;
    EXPECT_EQ(runToEnd(program, &output), c.status) << output;
    EXPECT_EQ(fs::exists(opened), c.status == 0) << output;
    EXPECT_EQ(fs::exists(listPath(program)), c.status != 0);
    fs::remove(opened);
  }
  setenv("HAULMARK_OPENER", "true", 1);
}

// A publisher's Metalink with three mirrors, the first one down: the build made from it
// downloads from the second, checks the pieces and the SHA-256 it carried over, and ends with
// the file as published. After a failed address the program takes a neighbour in the table at
// random (mostly the next one), so the third mirror has lost the file: whichever way the program
// turns, it ends on the second.
TEST_F(DownloadRunTest, AMetalinksMirrorsBecomeABuildThatFallsOverToTheSecond) {
  const std::string bytes = pattern(5 * 65536, 41);
  nginx_.addFile("mirror2/pkg.tar", bytes);
  const auto hex = [](auto& digest, const std::string& data) {
    digest.Update(data.data(), data.size());
    digest.Final();
    std::string text = digest.DigestHex();
    for (char& c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  CSHA256 sha256;
  CSHA1 sha1;
  std::string pieces;
  constexpr size_t kPiece = 65536;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    CSHA1 piece;
    pieces += "<hash>" + hex(piece, bytes.substr(at, kPiece)) + "</hash>";
  }
  const std::string down = "http://127.0.0.1:" + std::to_string(peers::FreeLoopbackPort());
  const std::string meta4 = home_.path("home/pkg.meta4");
  WriteFile(meta4,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
            " <file name=\"pkg.tar\">\n  <size>327680</size>\n"
            "  <hash type=\"sha-256\">" +
                hex(sha256, bytes) +
                "</hash>\n"
                "  <hash type=\"sha-1\">" +
                hex(sha1, bytes) +
                "</hash>\n"
                "  <pieces length=\"65536\" type=\"sha-1\">" +
                pieces +
                "</pieces>\n"
                "  <url priority=\"3\">" +
                nginx_.url("mirror3/pkg.tar") +
                "</url>\n"
                "  <url priority=\"1\">" +
                down +
                "/mirror1/pkg.tar</url>\n"
                "  <url priority=\"2\">" +
                nginx_.url("mirror2/pkg.tar") +
                "</url>\n"
                " </file>\n</metalink>\n");
  const std::string program = home_.path("home/pkg");
  const RunResult branded = BrandStub(meta4, program, "--metalink");
  ASSERT_EQ(branded.status, 0) << branded.output;
  std::string output;
  EXPECT_EQ(runToEnd(program, &output), 0) << output;
  EXPECT_EQ(ReadFile(saved("pkg.tar")), bytes);
  const std::string served = nginx_.accessLog();
  EXPECT_NE(served.find("GET /mirror2/pkg.tar"), std::string::npos) << served;
  expectNoTraces();
}

TEST_F(DownloadRunTest, FilesThatCannotBeFetchedEndTheRunUnfinishedAndStayListed) {
  // Neither file exists on the server: the connection gives each up in turn, and neither is
  // taken up again in this run (they would hand over to each other for ever).
  const std::string program =
      brand("missing", "[a]\nURL=" + nginx_.url("gone/a.bin") +
                           "\nSize=100\n[b]\nURL=" + nginx_.url("gone/b.bin") + "\nSize=200\n");
  const auto began = std::chrono::steady_clock::now();
  std::string output;
  EXPECT_EQ(runToEnd(program, &output), 3) << output;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_TRUE(fs::exists(listPath(program)));
  EXPECT_TRUE(fs::exists(shortcut()));
  CIniData list;
  list.Load(listPath(program));
  list.SetNoSave(true);
  EXPECT_NE(list.GetString("0000", "URL"), "");
  EXPECT_NE(list.GetString("0001", "URL"), "");
}

// A server's refusal carries escapes in its reason text (a window title, clearing the screen,
// backspaces that would rub out what follows): the terminal gets the words, never the control
// bytes.
TEST_F(DownloadRunTest, AServersTextReachesTheTerminalWithoutItsControlBytes) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  peers::FaultServer::Behaviour raw;
  raw.noHeader = true;
  server.addFile("gone.bin",
                 "HTTP/1.1 418 Gone\x1b]0;owned\x07\x1b[2J away\b\b\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n",
                 raw);
  const std::string program =
      brand("escapes", "[gone.bin]\nURL=" + server.url("gone.bin") + "\nSize=100\n");
  // Interactive (keys on a terminal), so the failure is told in a message box; the run is not
  // waited for beyond it.
  ChildProcess child(args(program, {}), log(++runs_), /*terminalInput=*/true);
  ASSERT_TRUE(
      WaitUntil([&] { return child.output().find("Aborting.") != std::string::npos; }, kRunLimitMs))
      << child.output();
  const std::string output = child.output();
  EXPECT_NE(output.find("418 = Gone away\n"), std::string::npos) << output;
  for (const char control : {'\x1b', '\x07', '\b', '\r'})
    EXPECT_EQ(output.find(control), std::string::npos) << static_cast<int>(control) << output;
}

TEST_F(DownloadRunTest, ALoginGivenOutsideTheProgramOpensAProtectedFileAndIsNeverShown) {
  const std::string bytes = pattern(300000, 7);
  struct Case {
    const char* password;
    int status;
    bool fetched;
  };
  for (const Case& c : {Case{kPassword, 0, true}, Case{"Wrong-Pass-4711", 3, false}}) {
    SCOPED_TRACE(c.password);
    fs::remove_all(saveTo());
    const std::string program = brand("login", serve("private/p.bin", bytes));
    setenv("HAULMARK_PASSWORD", c.password, 1);
    ChildProcess child(args(program, {"--non-interactive", "--user", "user"}), log(++runs_));
    unsetenv("HAULMARK_PASSWORD");
    EXPECT_EQ(child.wait(kRunLimitMs), c.status) << child.output();
    EXPECT_EQ(fs::exists(saved("p.bin")) && ReadFile(saved("p.bin")) == bytes, c.fetched);
    EXPECT_NE(child.output().find("Logging in as user."), std::string::npos) << child.output();
    // Neither what the program printed nor anything it stored holds the password as typed.
    EXPECT_EQ(child.output().find(c.password), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(home_.path(""))) {
      if (!entry.is_regular_file() || entry.path().filename() == "p.bin") continue;
      EXPECT_EQ(ReadFile(entry.path().string()).find(c.password), std::string::npos)
          << entry.path();
    }
  }
}

// A proxy with a login on this machine, named on the command line: used as given (loopback
// too), its login from --proxy-user and the environment; without a login, or with a wrong one,
// the run ends with words naming the proxy and the way to give one. Nothing of it is stored.
// tinyproxy answers a wrong login as if the server asked (401, WWW-Authenticate), so the wrong
// password goes to squid, which answers 407 as proxies do.
TEST_F(DownloadRunTest, AProxyNamedOnTheCommandLineIsReachedWithItsLogin) {
  peers::TinyproxyPeer::Options login;
  peers::TinyproxyPeer tiny(login);
  ASSERT_TRUE(tiny.started()) << tiny.error();
  peers::ForwardProxyPeer::Options squidLogin;
  peers::ForwardProxyPeer squid(squidLogin);
  ASSERT_TRUE(squid.started()) << squid.error();
  const std::string bytes = pattern(200000, 8);
  const std::string tinyName = "127.0.0.1:" + std::to_string(tiny.port());
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* password;  // nullptr: not set
    int status;
    std::string told;
  };
  const Case cases[] = {
      {"login", {"--proxy", tiny.url(), "--proxy-user", login.user}, login.password.c_str(), 0, ""},
      {"no login",
       {"--proxy", tiny.url()},
       nullptr,
       3,
       "The proxy server " + tinyName + " asks for a login"},
      {"wrong password",
       {"--proxy", "http://" + squid.address(), "--proxy-user", squidLogin.user},
       "Not-It-9",
       3,
       "The proxy server " + squid.address() + " did not accept the login of " + squidLogin.user},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(saveTo());
    const std::string program =
        brand("proxied" + std::to_string(runs_), serve("via/proxied.bin", bytes));
    if (c.password) setenv("HAULMARK_PROXY_PASSWORD", c.password, 1);
    std::vector<std::string> extra = {"--non-interactive"};
    extra.insert(extra.end(), c.options.begin(), c.options.end());
    ChildProcess child(args(program, extra), log(++runs_));
    unsetenv("HAULMARK_PROXY_PASSWORD");
    EXPECT_EQ(child.wait(kRunLimitMs), c.status) << child.output();
    EXPECT_EQ(fs::exists(saved("proxied.bin")) && ReadFile(saved("proxied.bin")) == bytes,
              c.status == 0);
    if (!c.told.empty()) {
      EXPECT_NE(child.output().find(c.told), std::string::npos) << child.output();
      EXPECT_NE(child.output().find("HAULMARK_PROXY_PASSWORD"), std::string::npos);
    }
    // The setting held for the run only; the password is nowhere the program writes.
    EXPECT_EQ(GetSetting(settings::kSharedConfig, "UseProxy", 0), 0);
    if (c.password) {
      EXPECT_EQ(child.output().find(c.password), std::string::npos);
      for (const auto& entry : fs::recursive_directory_iterator(home_.path(""))) {
        if (entry.is_regular_file()) {
          EXPECT_EQ(ReadFile(entry.path().string()).find(c.password), std::string::npos)
              << entry.path();
        }
      }
    }
  }
  // The file came through the proxy, not around it.
  EXPECT_NE(tiny.log().find("via/proxied.bin"), std::string::npos) << tiny.log();
}

// The same options name a SOCKS 5 proxy with a login: every connection goes through it.
TEST_F(DownloadRunTest, ASocks5ProxyNamedOnTheCommandLineCarriesTheDownload) {
  const peers::DantePeer::Options login{"hmsocks", "Socks-Secret-77"};
  peers::DantePeer dante(login);
  ASSERT_TRUE(dante.started()) << dante.error();
  const std::string bytes = pattern(150000, 12);
  const std::string program = brand("socks", serve("socks.bin", bytes));
  setenv("HAULMARK_PROXY_PASSWORD", login.password.c_str(), 1);
  ChildProcess child(args(program, {"--non-interactive", "--proxy",
                                    "socks5://127.0.0.1:" + std::to_string(dante.port()),
                                    "--proxy-user", login.user}),
                     log(++runs_));
  unsetenv("HAULMARK_PROXY_PASSWORD");
  EXPECT_EQ(child.wait(kRunLimitMs), 0) << child.output();
  EXPECT_EQ(ReadFile(saved("socks.bin")), bytes);
  EXPECT_GE(dante.connectionsTo(nginx_.port()), 1) << dante.log();
  EXPECT_EQ(child.output().find(login.password), std::string::npos);
}

// The publisher's own words reach the terminal, with the program's values put into them; a
// text that would take other arguments than the program passes is refused by the build tool.
TEST_F(DownloadRunTest, ThePublishersOwnTextsAreWhatTheUserReads) {
  peers::TinyproxyPeer proxy;
  ASSERT_TRUE(proxy.started()) << proxy.error();
  const std::string file = serve("own.bin", pattern(2000, 10));
  const std::string program =
      brand("own", file +
                       "[Strings]\n1491=Der Proxy %s verlangt eine Anmeldung (%d: %s).\\r\\n"
                       "Sie fehlt.\n");
  ChildProcess child(args(program, {"--non-interactive", "--proxy", proxy.url()}), log(++runs_));
  EXPECT_EQ(child.wait(kRunLimitMs), 3) << child.output();
  EXPECT_NE(child.output().find("Der Proxy 127.0.0.1:" + std::to_string(proxy.port()) +
                                " verlangt eine Anmeldung (407: Proxy Authentication "
                                "Required).\nSie fehlt."),
            std::string::npos)
      << child.output();
  EXPECT_EQ(child.output().find("asks for a login"), std::string::npos);

  const std::string manifest = home_.path("home/bad-text.ini");
  WriteFile(manifest, file + "[Strings]\n1491=Der Proxy %i verlangt eine Anmeldung (%s %s).\n");
  const RunResult refused = BrandStub(manifest, home_.path("home/bad-text"));
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("1491: the text takes int, string, string where the program "
                                "passes string, int, string"),
            std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(home_.path("home/bad-text")));
}

TEST_F(DownloadRunTest, ProxyOptionsThatCannotBeUsedAreRefused) {
  const std::string program = brand("badproxy", serve("bad.bin", pattern(1000, 9)));
  const struct {
    std::vector<std::string> options;
    const char* reason;
  } cases[] = {
      {{"--proxy", "ftp://127.0.0.1:21"}, "--proxy takes http://"},
      {{"--proxy", "127.0.0.1:3128"}, "--proxy takes http://"},
      {{"--proxy", "http://127.0.0.1"}, "needs a port"},
      {{"--proxy", "http://127.0.0.1:70000"}, "needs a port"},
      {{"--proxy", "http://joe:pw@127.0.0.1:3128"}, "takes no login"},
      {{"--proxy", "socks4://127.0.0.1:1080", "--proxy-user", "joe"}, "SOCKS 4"},
      {{"--proxy-user", "joe"}, "--proxy-user needs --proxy"},
      {{"--set", "ProxyHttpLoginPass=secret"}, "passwords are not set with --set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ChildProcess child(args(program, c.options), log(++runs_));
    EXPECT_EQ(child.wait(kRunLimitMs), 2) << child.output();
    EXPECT_NE(child.output().find(c.reason), std::string::npos) << child.output();
  }
}

TEST_F(DownloadRunTest, StopSignalsFinishLaterAndTheNextStartResumes) {
  const std::string full = pattern(1000000, 4);
  const std::string program = brand("later", serve("limited/f.bin", full, false));
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    fs::remove(saved("f.bin"));
    ChildProcess child(args(program, {"--non-interactive"}), log(++runs_));
    ASSERT_TRUE(waitForBytes("f.bin", 150000)) << child.output();
    ASSERT_TRUE(child.signal(sig));
    ASSERT_EQ(child.wait(kRunLimitMs), 3) << child.output();
    ASSERT_TRUE(fs::exists(listPath(program)));
    EXPECT_TRUE(fs::exists(shortcut()));
    const int64_t partial = sizeOf(saved("f.bin"));
    const int64_t recorded = recordedStart(program);
    const int64_t rollback = rollbackBytes();  // gone with the settings once a run finishes
    EXPECT_LT(partial, static_cast<int64_t>(full.size()));
    EXPECT_GE(recorded, 150000);
    // The file holds every byte the list counts as done, and they are the right ones.
    ASSERT_GE(partial, recorded);
    EXPECT_EQ(ReadFile(saved("f.bin")).substr(0, partial), full.substr(0, partial));

    std::string output;
    EXPECT_EQ(runToEnd(program, &output), 0) << output;
    EXPECT_EQ(ReadFile(saved("f.bin")), full);
    // Resumed at the recorded progress less the rollback the program stores, not from 0.
    EXPECT_EQ(lastRangeStart("limited/f.bin", static_cast<int64_t>(full.size())),
              std::max<int64_t>(0, recorded - rollback))
        << nginx_.accessLog();
    expectNoTraces();
  }
}

TEST_F(DownloadRunTest, TypedCancelAndFinishLaterKeysEndTheRunAsAnswered) {
  const std::string full = pattern(800000, 5);
  const std::string program = brand("keys", serve("limited/k.bin", full));
  struct Case {
    const char* name;
    const char* key;
    const char* answers;
    int status;
    bool kept;  // the partial file, the list and the shortcut
  } cases[] = {
      // "Finish later?" No, "delete the partial file?" Yes: everything goes.
      {"cancel and delete", "c", "no,yes", 0, false},
      // "Finish later?" Yes: the run ends unfinished.
      {"cancel and finish later", "c", "yes", 3, true},
      {"finish later", "l", "", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(saved("k.bin"));
    fs::remove_all(home_.dataFolder());
    fs::remove(shortcut());
    std::vector<std::string> extra;
    if (*c.answers) extra = {"--answer", c.answers};
    ChildProcess child(args(program, extra), log(++runs_), /*terminalInput=*/true);
    ASSERT_TRUE(waitForBytes("k.bin", 100000)) << child.output();
    ASSERT_TRUE(child.type(std::string(c.key) + "\n"));
    ASSERT_EQ(child.wait(kRunLimitMs), c.status) << child.output();
    EXPECT_EQ(fs::exists(saved("k.bin")), c.kept);
    if (c.kept) {
      EXPECT_LT(sizeOf(saved("k.bin")), static_cast<int64_t>(full.size()));
    }
    EXPECT_EQ(fs::exists(listPath(program)), c.kept);
    EXPECT_EQ(fs::exists(shortcut()), c.kept);
  }
}

TEST_F(DownloadRunTest, TypedPauseStopsTheTransferAndResumeGoesOnToTheEnd) {
  const std::string full = pattern(800000, 7);
  // Known by its address only: fetched whole, so the resume point is the one rolled-back number
  // (a file in pieces resumes each piece where it stood; the killed-runs test covers that).
  const std::string program = brand("pause", serve("limited/p.bin", full, false));
  ChildProcess child(args(program, {}), log(++runs_), /*terminalInput=*/true);
  ASSERT_TRUE(waitForBytes("p.bin", 100000)) << child.output();
  ASSERT_TRUE(child.type("p\n"));
  // Paused: the file stops growing well before its end (at 400 KB/s it grows every few ms
  // while the transfer runs) and stays as it is.
  int64_t paused = -1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const int64_t before = sizeOf(saved("p.bin"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        paused = sizeOf(saved("p.bin"));
        return paused == before;
      },
      kRunLimitMs));
  ASSERT_LT(paused, static_cast<int64_t>(full.size())) << child.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(sizeOf(saved("p.bin")), paused) << child.output();
  const int64_t rollback = rollbackBytes();
  ASSERT_TRUE(child.type("p\n"));
  ASSERT_EQ(child.wait(kRunLimitMs), 0) << child.output();
  EXPECT_EQ(ReadFile(saved("p.bin")), full);
  // Resumed once, rolled back by the stored Rollback and down to a whole KiB.
  EXPECT_EQ(lastRangeStart("limited/p.bin", static_cast<int64_t>(full.size())),
            std::max<int64_t>(0, paused - rollback) / 1024 * 1024)
      << nginx_.accessLog();
  expectNoTraces();
}

TEST_F(DownloadRunTest, KilledAtRandomMomentsTheNextStartsStillEndWithTheWholeFile) {
  const std::string full = pattern(2500000, 6);
  const std::string program = brand("killed", serve("limited/x.bin", full));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> after(100, 600);
  for (int kill = 0; kill < 6; ++kill) {
    const int ms = after(gen);
    SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(ms) + " ms");
    ChildProcess child(args(program, {"--non-interactive"}), log(++runs_));
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ASSERT_TRUE(child.signal(SIGKILL));
    ASSERT_EQ(child.wait(kRunLimitMs), ChildProcess::kKilled) << child.output();
    // Whatever is on disk is the start of the file, never anything else.
    const std::string partial = ReadFile(saved("x.bin"));
    ASSERT_LT(partial.size(), full.size());
    ASSERT_EQ(partial, full.substr(0, partial.size()));
  }
  std::string output;
  EXPECT_EQ(runToEnd(program, &output), 0) << output;
  EXPECT_EQ(ReadFile(saved("x.bin")), full);
  // The list, the build data and the shortcut go. (A kill in the middle of an atomic write can
  // leave that write's temporary beside them, which the finished end does not know to remove:
  // the folder itself is not checked here.)
  for (const char* ending : {".data", ".data0", ".d000", ".d001"})
    EXPECT_FALSE(fs::exists(home_.dataFolder() + "/killed" + ending)) << ending;
  EXPECT_TRUE(home_.filesIn(home_.desktop()).empty()) << "resume shortcut left behind";
}

// The segment map after a kill, as the list on disk has it: each segment's next byte.
std::vector<int64_t> recordedSegments(const std::string& listPath, int64_t* segmentSize) {
  CIniData list;
  list.Load(listPath);
  list.SetNoSave(true);
  *segmentSize = std::stoll(list.GetString("0000", "SegSize", "0"));
  std::vector<int64_t> positions;
  for (int i = 0;; ++i) {
    const std::string at = list.GetString("0000", "SegStart" + std::to_string(i), "");
    if (at.empty()) break;
    positions.push_back(std::stoll(at));
  }
  return positions;
}

// The first bytes of the ranges asked for in the access log text.
std::vector<int64_t> rangeStarts(const std::string& text) {
  static const std::regex range("range=\"bytes=([0-9]+)-");
  std::vector<int64_t> starts;
  for (std::sregex_iterator it(text.begin(), text.end(), range), end; it != end; ++it)
    starts.push_back(std::stoll((*it)[1].str()));
  return starts;
}

TEST_F(DownloadRunTest, KilledInAnAcceleratedDownloadEverySegmentGoesOnWhereItStood) {
  // 30 MB at 400 KB/s would take over a minute on one connection: the program accelerates.
  const int64_t size = 30000000;
  const std::string full = pattern(static_cast<size_t>(size), 8);
  const std::string program =
      brand("segments", "Accelerate=1\nConnections=8\n" + serve("limited/s.bin", full));
  size_t resumed = 0;
  std::vector<int64_t> before;  // the map the previous kill left
  int64_t segmentSize = 0;
  size_t logBefore = 0;
  for (int kill = 0; kill < 3; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    ChildProcess child(args(program, {"--non-interactive"}), log(++runs_));
    ASSERT_TRUE(child.started());
    // Killed once several connections have been fetching for a while. After a kill the list
    // already holds segments: this run must have moved them on (on a loaded machine its start
    // can take longer than the wait below, and it would be killed before asking for anything).
    int64_t size0 = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::vector<int64_t> now = recordedSegments(listPath(program), &size0);
          return now.size() > 1 && now != before;
        },
        kRunLimitMs))
        << child.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(child.signal(SIGKILL));
    ASSERT_EQ(child.wait(kRunLimitMs), ChildProcess::kKilled) << child.output();
    // nginx writes a request's line when it finds the connection gone, at its next paced send:
    // the run's lines are all in once the log stops growing.
    std::string text = nginx_.accessLog();
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      std::string now = nginx_.accessLog();
      if (now.size() == text.size()) break;
      text = std::move(now);
    }
    // This run began from the map the previous kill left: no segment that had bytes on disk was
    // asked for again from its first byte, and some went on from where they stood.
    const std::vector<int64_t> starts = rangeStarts(text.substr(logBefore));
    logBefore = text.size();
    for (size_t i = 0; i < before.size(); ++i) {
      const int64_t first = static_cast<int64_t>(i) * segmentSize;
      if (before[i] <= first + rollbackBytes()) continue;
      EXPECT_EQ(std::count(starts.begin(), starts.end(), first), 0) << "segment " << i;
      resumed += static_cast<size_t>(std::count_if(
          starts.begin(), starts.end(), [&](int64_t s) { return s > first && s <= before[i]; }));
    }
    before = recordedSegments(listPath(program), &segmentSize);
  }
  EXPECT_GT(resumed, 0u) << "no segment was resumed from the middle";
  std::string output;
  // Rate-limited connections on a machine that may be running other downloads in parallel
  // (or sanitized builds): a ceiling, not a measure.
  EXPECT_EQ(runToEnd(program, &output, 120000), 0) << output;
  EXPECT_EQ(ReadFile(saved("s.bin")), full);
}

}  // namespace
