// FTP against our own misbehaving server: a data connection cut in the middle resumes with
// REST; a busy server is waited out for the time it names; a refused login asks or fails; odd
// passive wording and multi-line replies; a server that will not resume; a missing file; the
// FTP proxy login kinds; the whole conversation through a SOCKS 5 proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/store/settings.h"
#include "app/store/sha1.h"
#include "items/slot_errors.h"
#include "net/proxy/proxy_hooks.h"
#include "net/proxy/proxy_settings.h"
#include "net/transfer/transfer_context.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/ftp_fault_server.h"
#include "tests/peers/socks_server.h"
#include "tests/support/pattern_bytes.h"

namespace {

using peers::FtpFaultServer;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

void setShared(std::string_view name, int32_t value) {
  SetSetting(settings::kSharedConfig, name, value);
}

bool ended(const ConnectionHarness& h) {
  for (uint32_t e : {transfer::kEvNoMoreWork, transfer::kEvGaveUp, transfer::kEvLoginNeeded,
                     transfer::kEvNotFound})
    if (h.owner.saw(e)) return true;
  return false;
}

// Starts the item in slot 0 and runs until the connection finished, gave up or asks.
CHMInternet* run(ConnectionHarness& h, int64_t timeoutMs = 15000) {
  CHMInternet* conn = h.connect(0);
  if (conn == nullptr) return nullptr;
  conn->StartRequest();
  h.runUntil([&] { return ended(h); }, timeoutMs);
  return conn;
}

bool has(const std::vector<std::string>& commands, const std::string& prefix) {
  return std::any_of(commands.begin(), commands.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

TEST(FtpFaults, CutDataConnectionResumesWithRest) {
  FtpFaultServer::Behaviour cut;
  cut.cutAfterBytes = 300000;
  FtpFaultServer server(cut);
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = PatternBytes(1 << 20, 7);
  server.addFile("/dir/r.bin", content);
  ConnectionHarness h;
  setShared("Rollback", 0);
  h.addItem(0, server.url("dir/r.bin"), "r.bin");
  CHMInternet* conn = run(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("r.bin")), content);
  ASSERT_EQ(server.sessions(), 2);
  // The second session restarts where the first left the file, not at 0.
  const std::vector<std::string> second = server.sessionCommands(1);
  const auto rest = std::find_if(second.begin(), second.end(),
                                 [](const std::string& c) { return c.rfind("REST ", 0) == 0; });
  ASSERT_NE(rest, second.end());
  EXPECT_EQ(std::stoll(rest->substr(5)), 300000);
  EXPECT_TRUE(has(second, "RETR /dir/r.bin"));
}

TEST(FtpFaults, BusyServerIsWaitedOutForTheTimeItNames) {
  FtpFaultServer::Behaviour busy;
  busy.busySessions = 1;
  busy.busyReply = "421 Too many users, please try again in 1 second.";
  FtpFaultServer server(busy);
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = PatternBytes(5000, 8);
  server.addFile("b.bin", content);
  ConnectionHarness h;
  h.addItem(0, server.url("b.bin"), "b.bin");
  CHMInternet* conn = run(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("b.bin")), content);
  EXPECT_TRUE(h.owner.saw(transfer::kEvBusyReport));
  const auto times = server.sessionTimes();
  ASSERT_EQ(times.size(), 2u);
  // "1 second" waits 2 seconds (the tick counts whole seconds: allow one less), not the
  // default pause of 60.
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - times[0]);
  EXPECT_GE(gap.count(), 900);
  EXPECT_LE(gap.count(), 10000);
}

TEST(FtpFaults, RefusedLoginAsksOrFailsWhenNobodyCanBeAsked) {
  struct Case {
    const char* name;
    bool quiet;
  };
  for (const Case c : {Case{"asks the user", false}, Case{"quiet run fails the item", true}}) {
    SCOPED_TRACE(c.name);
    FtpFaultServer::Behaviour refuse;
    refuse.refuseLogin = true;
    FtpFaultServer server(refuse);
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("l.bin", "x");
    ConnectionHarness h;
    transfer::Context().autoClose = c.quiet;
    h.addItem(0, server.url("l.bin"), "l.bin");
    CHMInternet* conn = run(h);
    ASSERT_NE(conn, nullptr);
    EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
    EXPECT_EQ(server.sessions(), 1) << "a refused login is not retried as busy";
    if (c.quiet) {
      EXPECT_TRUE(h.owner.saw(transfer::kEvGaveUp)) << conn->LogText();
      EXPECT_TRUE(conn->Failed());
      EXPECT_EQ(items::SlotErrors::Instance().Get(0).rfind("ERR:Login: ", 0), 0u);
    } else {
      EXPECT_EQ(h.owner.last(transfer::kEvLoginNeeded), 1) << conn->LogText();
    }
    transfer::Context().autoClose = false;
  }
}

TEST(FtpFaults, OddRepliesStillDownload) {
  struct Case {
    const char* name;
    std::string pasvFormat;
    std::string systReply;
    bool passive;
  };
  const Case cases[] = {
      {"PASV without parentheses", "227 Entering Passive Mode %s", "215 UNIX Type: L8", true},
      {"PASV after an equals sign", "227 =%s", "215 UNIX Type: L8", true},
      {"SYST refused", "227 Entering Passive Mode (%s).", "500 SYST not understood", true},
      {"active mode", "227 (%s)", "215 Windows_NT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpFaultServer::Behaviour b;
    b.pasvFormat = c.pasvFormat;
    b.systReply = c.systReply;
    b.greeting = "220-Welcome.\r\n220-It is a\r\n230 fine day\r\n220 Ready.";
    FtpFaultServer server(b);
    ASSERT_TRUE(server.started()) << server.error();
    const std::string content = PatternBytes(70000, 9);
    server.addFile("o.bin", content);
    ConnectionHarness h;
    setShared("PasvFTP", c.passive ? 1 : 0);
    h.addItem(0, server.url("o.bin"), "o.bin");
    CHMInternet* conn = run(h);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
    EXPECT_EQ(ReadFile(h.file("o.bin")), content);
    EXPECT_TRUE(has(server.commands(), c.passive ? "PASV" : "PORT 127,0,0,1,"));
    // One USER after the whole greeting, not one per greeting line.
    const std::vector<std::string> commands = server.commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& s) { return s.rfind("USER", 0) == 0; }),
              1);
  }
}

TEST(FtpFaults, ServerThatWillNotResumeStartsOverFromZero) {
  FtpFaultServer::Behaviour noRest;
  noRest.refuseRest = true;
  FtpFaultServer server(noRest);
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = PatternBytes(40000, 10);
  server.addFile("n.bin", content);
  ConnectionHarness h;
  setShared("Rollback", 0);
  items::DownloadItem* item = h.addItem(0, server.url("n.bin"), "n.bin", 40000);
  // Half a file of wrong bytes from an earlier run: a server without REST must not keep them.
  testing_support::WriteFile(h.file("n.bin"), std::string(20480, '#'));
  item->SetStart(20480);
  CHMInternet* conn = run(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("n.bin")), content);
  EXPECT_TRUE(has(server.commands(), "REST 20480"));
  EXPECT_TRUE(has(server.commands(), "RETR /n.bin"));
  EXPECT_EQ(h.owner.last(transfer::kEvResumeState), 0);
}

TEST(FtpFaults, MissingFileReportsNotFound) {
  FtpFaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  ConnectionHarness h;
  h.addItem(0, server.url("gone.bin"), "gone.bin");
  CHMInternet* conn = run(h);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(h.owner.last(transfer::kEvNotFound), 1) << conn->LogText();
  EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
  EXPECT_TRUE(h.boxes.shown.empty()) << "a missing file is reported, not shown";
}

TEST(FtpFaults, FtpProxyKindsLogInThroughTheProxy) {
  struct Case {
    const char* type;
    std::vector<std::string> login;  // the first commands the proxy receives
  };
  // The server the proxy is asked for; the proxy (our server) serves the file itself.
  const std::string target = "127.0.0.2:2121";
  const Case cases[] = {
      {"USER with no login", {"USER anonymous@" + target, "PASS haulmark@", "SYST"}},
      {"OPEN Address", {"OPEN " + target, "USER anonymous", "PASS haulmark@", "SYST"}},
      {"SITE Address", {"SITE " + target, "USER anonymous", "PASS haulmark@", "SYST"}},
      {"CONNECT Address", {"CONNECT " + target, "USER anonymous", "PASS haulmark@", "SYST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FtpFaultServer proxyServer;
    ASSERT_TRUE(proxyServer.started()) << proxyServer.error();
    const std::string content = PatternBytes(3000, 11);
    proxyServer.addFile("p.bin", content);
    ConnectionHarness h;
    proxy::ProxySettings s;
    s.useProxy = true;
    s.ftpProxy = "127.0.0.1:" + std::to_string(proxyServer.port());
    s.ftpType = c.type;
    proxy::SaveProxySettings(s);
    h.addItem(0, "ftp://" + target + "/p.bin", "p.bin");
    CHMInternet* conn = run(h);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
    EXPECT_EQ(ReadFile(h.file("p.bin")), content);
    const std::vector<std::string> got = proxyServer.commands();
    ASSERT_GE(got.size(), c.login.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + c.login.size()), c.login);
  }
}

TEST(FtpFaults, WholeConversationThroughSocks5) {
  FtpFaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  peers::SocksServer socks("walker", "p@ss word");
  ASSERT_TRUE(socks.started()) << socks.error();
  const std::string content = PatternBytes(200000, 12);
  server.addFile("s.bin", content);
  ConnectionHarness h;
  proxy::InstallProxyHooks();  // the stored SOCKS password is scrambled
  proxy::ProxySettings s;
  s.useProxy = true;
  s.socksHost = "127.0.0.1";
  s.socksPort = std::to_string(socks.port());
  s.socksType = proxy::SocksType::Socks5;
  s.socksLogin = true;
  s.socksUser = "walker";
  s.socksPassword = "p@ss word";
  proxy::SaveProxySettings(s);
  setShared("PasvFTP", 0);  // SOCKS forces passive mode
  h.addItem(0, server.url("s.bin"), "s.bin");
  CHMInternet* conn = run(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("s.bin")), content);
  EXPECT_EQ(socks.connectionsTo(server.port()), 1);  // the control connection
  EXPECT_TRUE(has(server.commands(), "PASV"));
  EXPECT_FALSE(has(server.commands(), "PORT"));
}

}  // namespace

namespace {

// A server that wants no TLS, met by an address that must be secure: refusing AUTH (TLS, then
// SSL) or accepting it and going on in clear both end the item before any login, and nothing
// is tried in clear.
TEST(FtpFaults, ServerWithoutTlsNeverGetsTheLoginOfASecureAddress) {
  struct Case {
    const char* label;
    const char* authReply;
    const char* error;  // the item's error begins so
    std::vector<std::string> auth;
  };
  const Case cases[] = {
      {"AUTH refused", "500 Unknown command.", "ERR:NoSSL: ", {"AUTH TLS", "AUTH SSL"}},
      {"AUTH accepted, then clear text",
       "234 Proceed with negotiation.",
       "ERR:Secure: secure handshake failed",
       {"AUTH TLS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FtpFaultServer::Behaviour b;
    b.authReply = c.authReply;
    FtpFaultServer server(b);
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("s.bin", "secret bytes");
    ConnectionHarness h;
    setShared("FtpsExplicit", 1);
    h.addItem(0, "ftps" + server.url("s.bin").substr(3), "s.bin");
    CHMInternet* conn = run(h);
    ASSERT_NE(conn, nullptr);
    h.runUntil([] { return false; }, 1000);  // a retry would show up here
    EXPECT_TRUE(h.owner.saw(transfer::kEvGaveUp)) << conn->LogText();
    EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
    EXPECT_TRUE(conn->Failed());
    EXPECT_EQ(items::SlotErrors::Instance().Get(0).rfind(c.error, 0), 0u)
        << items::SlotErrors::Instance().Get(0);
    EXPECT_EQ(server.sessions(), 1);
    std::vector<std::string> commands = server.commands();
    // After an accepted AUTH the server reads our TLS hello as a garbled command line.
    commands.resize(std::min(commands.size(), c.auth.size()));
    EXPECT_EQ(commands, c.auth);
    EXPECT_FALSE(has(server.commands(), "USER"));
    EXPECT_FALSE(has(server.commands(), "PASS"));
  }
}

}  // namespace

namespace {

// What a hostile server says about where the data goes, how long its reply is and how big the
// file is never overrides what we know: the server's address, our bounds, the build's size.
TEST(FtpFaults, PassiveReplyNamingAnotherHostStillReachesTheServer) {
  FtpFaultServer::Behaviour b;
  b.pasvHost = "10,255,255,1";  // nobody there: following it would time out
  b.cutAfterBytes = 30000;      // a second session shows what the first one taught
  FtpFaultServer server(b);
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = PatternBytes(100000, 21);
  server.addFile("f.bin", content);
  ConnectionHarness h;
  setShared("PasvFTP", 1);
  setShared("Rollback", 0);
  h.addItem(0, server.url("f.bin"), "f.bin");
  CHMInternet* conn = run(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("f.bin")), content);
  EXPECT_NE(conn->LogText().find("The passive reply named 10.255.255.1; the data connection goes "
                                 "to the server at 127.0.0.1"),
            std::string::npos)
      << conn->LogText();
  // EPSV first; refused, PASV; the refusal is remembered for the next session.
  ASSERT_EQ(server.sessions(), 2);
  const std::vector<std::string> first = server.sessionCommands(0);
  const auto epsv = std::find(first.begin(), first.end(), "EPSV");
  ASSERT_NE(epsv, first.end());
  EXPECT_NE(std::find(epsv, first.end(), "PASV"), first.end());
  EXPECT_FALSE(has(server.sessionCommands(1), "EPSV"));
  EXPECT_TRUE(has(server.sessionCommands(1), "PASV"));
  // Every data connection went passive to the server: none failed over to active mode.
  EXPECT_FALSE(has(server.commands(), "PORT"));
}

TEST(FtpFaults, ActiveListenerTakesOnlyTheServersConnection) {
  FtpFaultServer::Behaviour b;
  b.strangerFrom = "127.0.0.2";
  FtpFaultServer server(b);
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = PatternBytes(50000, 22);
  server.addFile("a.bin", content);
  ConnectionHarness h;
  setShared("PasvFTP", 0);
  h.addItem(0, server.url("a.bin"), "a.bin");
  CHMInternet* conn = run(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_TRUE(server.strangerRefused()) << "the other source was not hung up on";
  EXPECT_EQ(ReadFile(h.file("a.bin")), content);
  EXPECT_NE(conn->LogText().find("Refused a data connection from 127.0.0.2"), std::string::npos)
      << conn->LogText();
  EXPECT_EQ(server.sessions(), 1);
}

TEST(FtpFaults, EndlessRepliesEndTheItemWithinTheBound) {
  struct Case {
    const char* name;
    bool asReplies;
    const char* error;  // the item's error names the bound
  };
  for (const Case c : {Case{"one reply that never ends", false, "longer than 65536 bytes"},
                       Case{"replies that never end", true, "more than 8 replies"}}) {
    SCOPED_TRACE(c.name);
    FtpFaultServer::Behaviour b;
    b.endlessReplyTo = "FEAT";
    b.endlessAsReplies = c.asReplies;
    FtpFaultServer server(b);
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("e.bin", "x");
    ConnectionHarness h;
    h.addItem(0, server.url("e.bin"), "e.bin");
    CHMInternet* conn = run(h);
    ASSERT_NE(conn, nullptr);
    h.runUntil([] { return false; }, 1000);  // a retry would show up here
    EXPECT_TRUE(h.owner.saw(transfer::kEvGaveUp)) << conn->LogText();
    EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
    EXPECT_TRUE(conn->Failed());
    const std::string error = items::SlotErrors::Instance().Get(0);
    EXPECT_EQ(error.rfind("ERR:ServerProblem(?): ", 0), 0u) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(server.sessions(), 1);
    // We hung up long before the server's own 64 MiB stop.
    EXPECT_LT(server.endlessBytesSent(), 16 << 20);
  }
}

std::string sha1Hex(const std::string& bytes) {
  CSHA1 sha;
  sha.Update(bytes.data(), bytes.size());
  sha.Final();
  return sha.DigestHex();
}

TEST(FtpFaults, SizeThatDisagreesWithACheckedItemNeverWipesTheChecks) {
  const std::string content = PatternBytes(40000, 23);
  const std::string sum = sha1Hex(content);
  struct Case {
    const char* name;
    bool checked;  // the build gives a checksum
    bool mirror;   // a second address with the right file
  };
  for (const Case c : {Case{"no other address: the item fails", true, false},
                       Case{"the next address is used", true, true},
                       Case{"without checks the server's size is taken", false, false}}) {
    SCOPED_TRACE(c.name);
    FtpFaultServer other;  // serves a different (shorter) file under the same name
    FtpFaultServer right;
    ASSERT_TRUE(other.started() && right.started());
    other.addFile("c.bin", PatternBytes(30000, 24));
    right.addFile("c.bin", content);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, other.url("c.bin"), "c.bin", 40000);
    if (c.checked) item->SetPieceChecksum(0, sum);
    CHMInternet* conn = nullptr;
    if (!c.checked) {
      conn = run(h);
      ASSERT_NE(conn, nullptr);
      ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
      EXPECT_EQ(ReadFile(h.file("c.bin")), PatternBytes(30000, 24));
      EXPECT_EQ(item->GetSize(), 30000);
      continue;
    }
    if (c.mirror) {
      item->SetAlternate(0, other.url("c.bin"));
      item->SetAlternate(1, right.url("c.bin"));
      item->SetHasAlternates(1);
    }
    conn = run(h);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(item->GetPieceChecksum(0), sum);
    EXPECT_EQ(item->GetSize(), 40000);
    EXPECT_FALSE(has(other.commands(), "RETR")) << conn->LogText();
    if (c.mirror) {
      ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
      EXPECT_EQ(ReadFile(h.file("c.bin")), content);
      EXPECT_TRUE(has(right.commands(), "RETR /c.bin"));
      continue;
    }
    h.runUntil([] { return false; }, 1000);  // nothing more may happen
    EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
    EXPECT_TRUE(h.owner.saw(transfer::kEvGaveUp)) << conn->LogText();
    EXPECT_TRUE(conn->Failed());
    const std::string error = items::SlotErrors::Instance().Get(0);
    EXPECT_NE(error.find("30000 bytes"), std::string::npos) << error;
    EXPECT_NE(error.find("40000 bytes"), std::string::npos) << error;
    EXPECT_EQ(other.sessions(), 1);
  }
}

}  // namespace
