#pragma once
// FTP replies as text: assembling multi-line replies, their codes, and the values the client
// reads out of them (passive addresses, sizes, dates, the system type, the login directory,
// the features offered), plus the classes of a refusal. Nothing here touches a socket; every
// function takes any bytes a server may send. See docs/ftp-transfer.md.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net::ftp {

// The number in the first three characters of a line; 0 when they are not three digits.
int ReplyCode(std::string_view line);
// 1xx preliminary, 2xx and 3xx positive: the command went through.
inline bool PositiveReply(int code) {
  return code >= 100 && code <= 399;
}

// How far a reply has come.
enum class ReplyVerdict {
  kNeedMore,  // the reply is not complete: feed the bytes that follow
  kDone,      // Code() and Text() hold a whole reply
  kError,     // the reply broke a bound (Error() says which); nothing more is taken
};
struct ReplyStep {
  size_t consumed = 0;  // bytes of the input taken; the rest belongs to what follows
  ReplyVerdict verdict = ReplyVerdict::kNeedMore;
  bool lineEnded = false;  // a line was completed: LastLine() holds it
};

// What one reply may hold, every line since the last complete reply (or Clear) counted,
// with the line being read: a server that never ends its reply is cut off here.
inline constexpr size_t kMaxReplyBytes = 64 * 1024;
inline constexpr size_t kMaxReplyLines = 1000;

// Reads replies from the bytes of the control connection. A line ends at LF (a CR before it
// is dropped; a NUL byte ends a line too). "123-" opens a multi-line reply; lines that do not
// begin with the same code continue it; "123 " (the code without "-") ends it. Lines without
// a code outside a reply are kept with the reply that follows.
class ReplyReader {
 public:
  // Takes bytes up to the end of the next line (one line per call, so the caller can show
  // each line as it comes) and keeps an unfinished line for the next call. After kDone the
  // next call starts a new reply; after kError every call takes nothing until Clear.
  ReplyStep Feed(std::string_view bytes);
  // The code of the reply completed by the last kDone.
  int Code() const { return code_; }
  // The lines of the current (or just completed) reply, each with CR LF.
  const std::string& Text() const { return text_; }
  // The last complete line, without its line end.
  const std::string& LastLine() const { return lastLine_; }
  bool Open() const { return openCode_ != 0; }
  // Why the reader stopped (kError), for the log and the item's error.
  const std::string& Error() const { return error_; }
  // Before a command is sent: the next reply starts afresh (an unfinished line is kept, it
  // is already the start of that reply).
  void Clear();

 private:
  // A complete line: the verdict it gives.
  ReplyVerdict takeLine();
  ReplyVerdict fail(std::string why);

  int openCode_ = 0;
  int code_ = 0;
  bool done_ = false;
  size_t lines_ = 0;
  std::string partial_;
  std::string text_;
  std::string lastLine_;
  std::string error_;
};

struct Endpoint {
  std::string host;  // dotted IPv4
  uint16_t port = 0;
};
// The address of a 227 reply: six numbers "h1,h2,h3,h4,p1,p2", inside parentheses or standing
// anywhere after the code, however the server words the rest.
std::optional<Endpoint> ParsePasvReply(std::string_view text);
// The port of a 229 reply: "(|||port|)" with any delimiter character.
std::optional<uint16_t> ParseEpsvReply(std::string_view text);

// The number after the code of a SIZE reply ("213 1234"); a negative number is 0; -1 when
// there is none.
int64_t ParseSizeReply(std::string_view text);
// The byte count a RETR reply announces: the number before "BYTES)" or "BYTES.)" after the
// last "("; "(0 bytes)" counts as 1 byte. -1 when there is none.
int64_t ParseAnnouncedSize(std::string_view text);
// The date of an MDTM reply ("213 YYYYMMDDHHMMSS[.fff]") or of a "modify=" fact, written
// "YYYY/MM/DD HH:MM:SS"; empty when the reply holds none.
std::string ParseFileDate(std::string_view text);

// The system type of a SYST reply and its listing style: 1 Unix-like (also for "Windows_NT"),
// 3 VMS, 5 NetWare. A refused SYST gives "???" and style 1.
struct SystemType {
  std::string name;
  int style = 1;
};
SystemType ParseSystReply(std::string_view text, bool refused);
// The directory of a PWD reply: the text between its first two double quotes; for VMS only
// what follows its last "/" (empty without one).
std::string ParsePwdReply(std::string_view text, bool vms);
// The log line naming the features of a FEAT reply the client knows about, in a fixed order
// ("Features:  REST #; SIZE; \r\n"); empty when it names none of them.
std::string FeaturesLine(std::string_view text);

// What a refusal says about the server.
struct Refusal {
  bool loginFailure = false;  // the user name or password was refused
  bool busy = false;          // too many users, try later, or a stated wait
  int waitSeconds = 0;        // the wait the server names (+1 second), with useServerDelay
};
// The longest wait a server can ask for; a longer one is cut to this (the server's number is
// only a hint, and a hostile one must not park the download for a day).
inline constexpr int kMaxServerWaitSeconds = 300;
Refusal ClassifyRefusal(std::string_view text, bool useServerDelay);
// The file is not there ("no such file", "not found").
bool MissingFileReply(std::string_view text);
// The server wants uploads before downloads.
bool NeedsCreditsReply(std::string_view text);
// A refused USER that asks for a secure login ("secure", "SSL", "TLS", "encrypt…").
bool AsksForSecurity(std::string_view text);
// Contains, without regard to case.
bool ContainsNoCase(std::string_view text, std::string_view word);

}  // namespace net::ftp
