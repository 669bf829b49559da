#pragma once
// FTP replies as text: assembling multi-line replies, their codes, and the values the client
// reads out of them (passive addresses, sizes, dates, the system type, the login directory,
// the features offered), plus the classes of a refusal. Nothing here touches a socket; every
// function takes any bytes a server may send. See docs/ftp-transfer.md.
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

// Collects the lines of one reply. "123-" opens a multi-line reply; lines that do not begin
// with the same code continue it; "123 " (the code without "-") ends it.
class ReplyReader {
 public:
  // Takes one line (the CR LF may be there or not). Returns the code when the line completes a
  // reply, 0 while a multi-line reply is still open or the line has no code.
  int Feed(std::string_view line);
  // The lines of the reply since the last Clear, each with CR LF.
  const std::string& Text() const { return text_; }
  // The last line taken, without its line end.
  const std::string& LastLine() const { return lastLine_; }
  bool Open() const { return openCode_ != 0; }
  // Before a command is sent: the next reply starts afresh.
  void Clear() {
    text_.clear();
    openCode_ = 0;
  }

 private:
  int openCode_ = 0;
  std::string text_;
  std::string lastLine_;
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
