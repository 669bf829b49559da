// The FTP reply reader and the reply value parsers on arbitrary bytes. Traps when a parsed value
// breaks its own promise: a port outside its range, a host that is not four numbers, a date not
// in its fixed shape, a multi-line reply closed by a line that does not carry its code, a reader
// that takes more than it was given, keeps more than its bound, or reads the bytes differently
// when they come in other pieces.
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
  // The first byte chooses how the rest is cut: pieces of 1 to 64 bytes, or all at once.
  const size_t piece = size > 0 ? data[0] % 65 : 0;
  net::ftp::ReplyReader reader;
  net::ftp::ReplyReader whole;
  std::string codes;
  std::string wholeCodes;
  const auto feedAll = [](net::ftp::ReplyReader& r, std::string_view bytes, size_t cut,
                          std::string& seen) {
    while (!bytes.empty()) {
      const std::string_view part = cut == 0 ? bytes : bytes.substr(0, cut);
      const bool wasOpen = r.Open();
      const net::ftp::ReplyStep step = r.Feed(part);
      check(step.consumed <= part.size());
      check(r.Text().size() <= net::ftp::kMaxReplyBytes + 2 * net::ftp::kMaxReplyLines);
      if (step.verdict == net::ftp::ReplyVerdict::kError) {
        // Bytes past the bound are not taken; a line past the line count is.
        check(!r.Error().empty());
        check(step.consumed == 0 || step.lineEnded);
        return;
      }
      check(step.consumed > 0);
      if (step.verdict == net::ftp::ReplyVerdict::kDone) {
        const std::string& line = r.LastLine();
        check(step.lineEnded && r.Code() >= 100 && r.Code() <= 999);
        check(r.Code() == net::ftp::ReplyCode(line));
        if (wasOpen) check(line.size() < 4 || line[3] != '-');
        seen += std::to_string(r.Code()) + ":" + r.Text();
      }
      bytes.remove_prefix(step.consumed);
    }
  };
  feedAll(reader, input, piece, codes);
  feedAll(whole, input, 0, wholeCodes);
  check(codes == wholeCodes);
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
