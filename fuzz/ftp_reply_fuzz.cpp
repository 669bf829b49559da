// The FTP reply reader and the reply value parsers on arbitrary bytes. Traps when a parsed value
// breaks its own promise: a port outside its range, a host that is not four numbers, a date not
// in its fixed shape, a multi-line reply closed by a line that does not carry its code.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/ftp/ftp_reply.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkDate(const std::string& date) {
  if (date.empty()) return;
  check(date.size() == 19 && date[4] == '/' && date[7] == '/' && date[10] == ' ' &&
        date[13] == ':' && date[16] == ':');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  net::ftp::ReplyReader reader;
  size_t at = 0;
  while (at < input.size()) {
    const size_t lf = input.find('\n', at);
    const size_t end = lf == std::string_view::npos ? input.size() : lf + 1;
    const std::string_view line = input.substr(at, end - at);
    const bool wasOpen = reader.Open();
    const int code = reader.Feed(line);
    check(code == 0 || (code >= 100 && code <= 999));
    if (code != 0) check(code == net::ftp::ReplyCode(line));
    if (code != 0 && wasOpen) check(line.size() < 4 || line[3] != '-');
    at = end;
  }
  const std::string& text = reader.Text();
  if (auto pasv = net::ftp::ParsePasvReply(input)) {
    int dots = 0;
    for (char c : pasv->host)
      dots += c == '.' ? 1 : 0;
    check(dots == 3 && pasv->host.size() >= 7 && pasv->host.size() <= 15);
  }
  if (auto port = net::ftp::ParseEpsvReply(input)) check(*port > 0);
  check(net::ftp::ParseSizeReply(input) >= -1);
  const int64_t announced = net::ftp::ParseAnnouncedSize(input);
  check(announced == -1 || announced >= 1);
  checkDate(net::ftp::ParseFileDate(input));
  const net::ftp::Refusal r = net::ftp::ClassifyRefusal(input, true);
  check(r.waitSeconds >= 0 && (r.waitSeconds == 0 || r.busy));
  const std::string features = net::ftp::FeaturesLine(text);
  check(features.empty() || features.rfind("Features:  ", 0) == 0);
  net::ftp::ParseSystReply(input, false);
  net::ftp::ParsePwdReply(input, true);
  return 0;
}
