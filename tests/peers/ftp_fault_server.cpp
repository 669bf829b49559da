/*
 * Plays an FTP server on loopback whose replies, refusals and cut transfers follow a Behaviour.
 * The accept thread numbers every control connection and gives it a thread, where serve() greets
 * the client, logs each line and passes it to handle(). PASV, EPSV, PORT and REST leave their
 * results in the Session, and a later RETR uses them up through retrieve() and openData(). Files,
 * logs and the set of open sockets are shared between threads under mutex_. The destructor shuts
 * those sockets down to wake blocked threads, then joins them.
 */
#include "tests/peers/ftp_fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace peers {
namespace {

// Limits the wait for a client to connect to a passive port, and the wait for it to hang up on the
// stranger, so a client that does neither cannot hold a session for good.
constexpr int kDataWaitMs = 5000;

// send may take only part of the data, so the rest is offered again until none is left. A closed
// peer gives false, not a SIGPIPE, thanks to MSG_NOSIGNAL.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool reply(int fd, const std::string& text) {
  return sendAll(fd, text + "\r\n");
}

// One line without its line end; false when the peer closed.
bool readLine(int fd, std::string& line) {
  line.clear();
  char c;
  for (;;) {
    // Reading one byte at a time means nothing beyond the line end is taken from the socket, so no
    // buffer has to be carried over to the next call.
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') break;
    if (c != '\r') line += c;
    // A line without an end cannot grow for ever: past 4096 characters it counts as a closed peer,
    // and the session ends.
    if (line.size() > 4096) return false;
  }
  return true;
}

int listenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The port stays 0, which makes the system choose a free one; getsockname then tells which. On
  // failure *port is left as it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

std::string upperWord(const std::string& line) {
  // Without a space find gives npos and substr takes the whole line, so "quit" becomes "QUIT". FTP
  // commands may come in either case.
  std::string word = line.substr(0, line.find(' '));
  for (char& c : word)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

}  // namespace

// The state of one control connection. It lives on the stack of that connection's thread, so it
// needs no lock. At most one of pasvFd and havePort is in force, as the commands that set one
// clear the other.
struct FtpFaultServer::Session {
  int control = -1;
  size_t number = 0;
  int pasvFd = -1;         // listener after PASV
  sockaddr_in portAddr{};  // after PORT
  bool havePort = false;
  int64_t rest = 0;
  std::string cwd;  // without leading "/"
};

FtpFaultServer::FtpFaultServer() : FtpFaultServer(Behaviour{}) {}

FtpFaultServer::FtpFaultServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
  if (::pipe(wakeFds_) != 0) {
    error_ = "pipe failed";
    return;
  }
  int port = 0;
  listenFd_ = listenOnLoopback(&port);
  if (listenFd_ < 0) {
    error_ = std::string("cannot listen: ") + std::strerror(errno);
    return;
  }
  // The accept thread starts last, when the pipe and the listener it polls are in place.
  port_ = port;
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FtpFaultServer::~FtpFaultServer() {
  {
    // stopping_ is set and the open sockets are shut down under one lock, so a socket is either in
    // the set now or meets stopping_ in track(). Shutdown wakes a blocked recv or send but leaves
    // closing to the thread that owns the descriptor.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (int fd : openFds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  if (wakeFds_[1] >= 0) {
    const char c = 0;
    (void)!::write(wakeFds_[1], &c, 1);
  }
  // The accept thread must end first: it is the one that adds to sessionThreads_, which the next
  // loop walks through.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (std::thread& t : sessionThreads_)
    t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : wakeFds_)
    if (fd >= 0) ::close(fd);
}

std::string FtpFaultServer::url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + (path.starts_with('/') ? "" : "/") + path;
}

void FtpFaultServer::addFile(const std::string& path, std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keys have no leading slash, the same form handle() builds from a command's argument. Adding a
  // path again replaces its bytes.
  files_[path.starts_with('/') ? path.substr(1) : path] = std::move(bytes);
}

std::vector<std::string> FtpFaultServer::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> FtpFaultServer::sessionCommands(size_t session) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session < sessionCommands_.size() ? sessionCommands_[session] : std::vector<std::string>{};
}

int FtpFaultServer::sessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(sessionTimes_.size());
}

std::vector<std::chrono::steady_clock::time_point> FtpFaultServer::sessionTimes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionTimes_;
}

void FtpFaultServer::track(int fd, bool add) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (add) {
    openFds_.insert(fd);
    // A socket opened while the server is stopping missed the destructor's round, so it is shut
    // down here.
    if (stopping_) ::shutdown(fd, SHUT_RDWR);
  } else {
    openFds_.erase(fd);
  }
}

void FtpFaultServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The wake pipe is looked at before the listener, so a waiting client cannot delay the stop.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    size_t number;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The number is the index of this session in both sessionTimes_ and sessionCommands_, which
      // grow together under the lock.
      number = sessionTimes_.size();
      sessionTimes_.push_back(std::chrono::steady_clock::now());
      sessionCommands_.emplace_back();
    }
    track(fd, true);
    sessionThreads_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

void FtpFaultServer::serve(int fd, size_t number) {
  Session s;
  s.control = fd;
  s.number = number;
  // With busySessions at 2, sessions 0 and 1 get the busy reply and are closed; session 2 is
  // greeted. The refused ones still count in sessions().
  if (static_cast<int>(number) < behaviour_.busySessions) {
    reply(fd, behaviour_.busyReply);
  } else if (reply(fd, behaviour_.greeting)) {
    std::string line;
    while (readLine(fd, line)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged before it is handled, so a test that has seen the reply will also find the
        // command.
        commands_.push_back(line);
        sessionCommands_[number].push_back(line);
      }
      if (!handle(s, line)) break;
    }
  }
  if (s.pasvFd >= 0) ::close(s.pasvFd);
  // Taken out of the set before closing. The system may reuse the number at once, and the
  // destructor could then shut down a socket that is not this one.
  track(fd, false);
  ::close(fd);
}

// Sends the reply to one command and returns false when the session should end, be it after QUIT,
// an endless reply or a failed send.
bool FtpFaultServer::handle(Session& s, const std::string& line) {
  const Behaviour& b = behaviour_;
  const std::string word = upperWord(line);
  const std::string arg = line.size() > word.size() + 1 ? line.substr(word.size() + 1) : "";
  const int fd = s.control;
  // An absolute path loses its slash and a relative one is put after the current folder: with cwd
  // "pub", "a.bin" gives "pub/a.bin" and "/a.bin" gives "a.bin".
  std::string path =
      arg.starts_with('/') ? arg.substr(1) : (s.cwd.empty() ? arg : s.cwd + "/" + arg);
  std::string file;
  bool found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(path);
    found = it != files_.end();
    // The bytes are copied under the lock, so a transfer goes on with the old ones if addFile
    // replaces them meanwhile.
    if (found) file = it->second;
  }
  if (!b.endlessReplyTo.empty() && word == b.endlessReplyTo) {
    if (!b.endlessAsReplies && !reply(fd, "211-Here is more than you asked for:")) return false;
    const std::string chunk =
        b.endlessAsReplies ? "150 Still working on it.\r\n" : " " + std::string(1000, 'x') + "\r\n";
    while (endlessSent_ < (int64_t{64} << 20) && sendAll(fd, chunk))
      endlessSent_ += static_cast<int64_t>(chunk.size());
    return false;
  }
  if (word == "AUTH") return reply(fd, b.authReply);
  if (word == "USER") return reply(fd, "331 Please specify the password.");
  if (word == "PASS")
    return reply(fd, b.refuseLogin ? "530 Login incorrect." : "230 Login successful.");
  if (word == "ACCT" || word == "OPEN" || word == "SITE" || word == "CONNECT")
    return reply(fd, "220 Connected.");
  if (word == "SYST") return reply(fd, b.systReply);
  if (word == "PWD") return reply(fd, "257 \"/\" is the current directory");
  if (word == "FEAT") return reply(fd, b.featReply);
  if (word == "TYPE") return reply(fd, "200 Switching to Binary mode.");
  if (word == "CWD") {
    // Any folder is accepted, known or not; a wrong one shows later, when the file is not found.
    s.cwd = path;
    return reply(fd, "250 Directory successfully changed.");
  }
  if (word == "MDTM")
    return reply(fd, found ? "213 20261215120000" : "550 Could not get file modification time.");
  if (word == "SIZE") {
    if (b.refuseSize || !found) return reply(fd, b.missingReply);
    return reply(fd, "213 " + std::to_string(file.size()));
  }
  if (word == "REST") {
    if (b.refuseRest) return reply(fd, "502 REST not implemented.");
    s.rest = std::atoll(arg.c_str());
    return reply(fd, "350 Restart position accepted (" + arg + ").");
  }
  if (word == "PASV") {
    if (b.refusePasv) return reply(fd, "502 PASV not implemented.");
    // A second PASV replaces the listener of the first, which would otherwise stay open.
    if (s.pasvFd >= 0) ::close(s.pasvFd);
    int port = 0;
    s.pasvFd = listenOnLoopback(&port);
    s.havePort = false;
    // The port goes out as two bytes: 50000 is 195 * 256 + 80, so "195,80". pasvHost is joined as
    // it stands and so needs commas between its numbers.
    const std::string numbers =
        b.pasvHost + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
    std::string text = b.pasvFormat;
    // pasvFormat must contain %s, where the numbers go; without it replace throws.
    text.replace(text.find("%s"), 2, numbers);
    return reply(fd, text);
  }
  if (word == "EPSV") {
    if (!b.offerEpsv) return reply(fd, "500 Unknown command.");
    if (s.pasvFd >= 0) ::close(s.pasvFd);
    int port = 0;
    s.pasvFd = listenOnLoopback(&port);
    s.havePort = false;
    // This reply carries a port alone; the client uses the host of the control connection.
    return reply(fd, "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
  }
  if (word == "PORT") {
    int n[6] = {0};
    if (std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) !=
        6)
      return reply(fd, "501 Illegal PORT command.");
    s.portAddr = {};
    s.portAddr.sin_family = AF_INET;
    s.portAddr.sin_addr.s_addr =
        htonl(static_cast<uint32_t>(n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3]));
    s.portAddr.sin_port = htons(static_cast<uint16_t>(n[4] * 256 + n[5]));
    s.havePort = true;
    // openData() prefers a passive listener, so an old one must go for the client's address to be
    // used.
    if (s.pasvFd >= 0) ::close(s.pasvFd);
    s.pasvFd = -1;
    return reply(fd, "200 PORT command successful.");
  }
  if (word == "RETR") {
    if (!found) return reply(fd, b.missingReply);
    return retrieve(s, file);
  }
  if (word == "ABOR") return reply(fd, "226 ABOR successful.");
  if (word == "QUIT") {
    reply(fd, "221 Goodbye.");
    return false;
  }
  return reply(fd, "500 Unknown command.");
}

// Opens the data connection the way the client last asked for, or returns -1. A passive listener
// serves one transfer and is then closed, so the next RETR needs a new PASV, EPSV or PORT.
int FtpFaultServer::openData(Session& s) {
  if (s.pasvFd >= 0) {
    pollfd p{s.pasvFd, POLLIN, 0};
    if (::poll(&p, 1, kDataWaitMs) <= 0) return -1;
    const int fd = ::accept(s.pasvFd, nullptr, nullptr);
    ::close(s.pasvFd);
    s.pasvFd = -1;
    return fd;
  }
  if (!s.havePort) return -1;
  // The stranger connects before the real data connection does, so a client that takes the first
  // caller gets the wrong one.
  if (!behaviour_.strangerFrom.empty()) sendStranger(s.portAddr);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&s.portAddr), sizeof s.portAddr) != 0) {
    ::close(fd);
    return -1;
  }
  s.havePort = false;
  return fd;
}

void FtpFaultServer::sendStranger(const sockaddr_in& to) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // Binding to strangerFrom first makes the connection come from that address. If that or the
  // connect fails, strangerRefused_ is left unchanged.
  if (::inet_pton(AF_INET, behaviour_.strangerFrom.c_str(), &from.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return;
  }
  track(fd, true);
  // Bytes the client must never take for the file; then wait for it to hang up on us.
  sendAll(fd, "NOT THE FILE\r\n");
  pollfd p{fd, POLLIN, 0};
  char c;
  // Only an ended connection counts as a refusal. A client that sends something, or keeps the
  // connection for the whole wait, does not set the flag.
  if (::poll(&p, 1, kDataWaitMs) > 0 && ::recv(fd, &c, 1, 0) <= 0) strangerRefused_ = true;
  track(fd, false);
  ::close(fd);
}

bool FtpFaultServer::retrieve(Session& s, const std::string& file) {
  // A restart beyond the end is pulled back to it: REST 1500 on a 1000-byte file sends nothing and
  // still reports success.
  const int64_t from = std::min<int64_t>(s.rest, static_cast<int64_t>(file.size()));
  // REST holds for one transfer, and it is used up even if the data connection then fails.
  s.rest = 0;
  if (!reply(s.control, "150 Opening BINARY mode data connection (" + std::to_string(file.size()) +
                            " bytes)."))
    return false;
  const int data = openData(s);
  if (data < 0) return reply(s.control, "425 Failed to establish connection.");
  track(data, true);
  std::string_view bytes = std::string_view(file).substr(static_cast<size_t>(from));
  bool cut = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The limit counts from the restart point, and the rest must be longer than it: with a cut at
    // 300, a restart at 800 of 1000 leaves 200 bytes and uses up no cut. cuts_ is shared by all
    // sessions, hence the lock.
    if (behaviour_.cutAfterBytes >= 0 &&
        cuts_<behaviour_.cutTimes&& static_cast<int64_t>(bytes.size())> behaviour_.cutAfterBytes) {
      ++cuts_;
      cut = true;
      bytes = bytes.substr(0, static_cast<size_t>(behaviour_.cutAfterBytes));
    }
  }
  const bool sent = sendAll(data, bytes);
  // The data connection closes before the final reply, since in this mode its close is what marks
  // the end of the file.
  track(data, false);
  ::close(data);
  // The control connection stays usable after a cut, so the client can send REST and RETR again in
  // the same session.
  if (cut || !sent) return reply(s.control, "426 Connection closed; transfer aborted.");
  return reply(s.control, "226 Transfer complete.");
}

}  // namespace peers
