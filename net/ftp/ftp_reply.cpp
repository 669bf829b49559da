/*
 * Turns the bytes of an FTP control connection into whole replies and reads values out of their
 * text. Feed collects one line in partial_ and passes it to takeLine, which adds it to text_ and
 * uses openCode_ to decide whether the reply has ended; done_ then makes the next Feed start over.
 * Both report a broken bound through fail, after which the reader stays stopped until Clear. The
 * parsing functions further down keep no state: they work on the text the caller passes and share
 * the small number and case helpers at the top.
 */
#include "net/ftp/ftp_reply.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace net::ftp {
namespace {

// Compares ranges instead of calling std::isdigit, so negative char values and the locale do not
// matter.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Changes characters one for one, so an offset found in the result also fits the original text;
// ParseFileDate relies on that. The cast to unsigned char is needed because std::toupper is
// undefined for negative values.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// Reads a decimal number at text[at], at most maxDigits long, into *value. Returns the index
// after it, or npos when no digit stands there.
size_t readNumber(std::string_view text, size_t at, int64_t* value, size_t maxDigits = 18) {
  size_t end = at;
  int64_t v = 0;
  // Eighteen digits, the default limit, stay below 2^63, so v cannot overflow. Digits past
  // maxDigits are left unread at the returned index, and the caller decides whether they matter.
  while (end < text.size() && isDigit(text[end]) && end - at < maxDigits)
    v = v * 10 + (text[end++] - '0');
  if (end == at) return std::string_view::npos;
  *value = v;
  return end;
}

// Six comma-separated numbers from 0 to 255 starting at text[at] (blanks around commas allowed).
bool readSixNumbers(std::string_view text, size_t at, int64_t out[6]) {
  for (int i = 0; i < 6; ++i) {
    while (at < text.size() && text[at] == ' ')
      ++at;
    // Four digits are enough to reject by value: "1234" is above 255, and with a longer run a
    // digit stands where the comma is due.
    const size_t end = readNumber(text, at, &out[i], 4);
    if (end == std::string_view::npos || out[i] > 255) return false;
    at = end;
    if (i == 5) break;
    while (at < text.size() && text[at] == ' ')
      ++at;
    if (at >= text.size() || text[at] != ',') return false;
    ++at;
  }
  return true;
}

// The last number standing before position end in text; -1 when there is none.
int64_t lastNumberBefore(std::string_view text, size_t end) {
  size_t at = end;
  // Steps back over the text between the number and end, then over its digits. For "wait 30
  // seconds" with end at the "s" of "seconds", at stops just after "30", first goes back to the
  // "3", and the result is 30.
  while (at > 0 && !isDigit(text[at - 1]))
    --at;
  if (at == 0) return -1;
  size_t first = at;
  while (first > 0 && isDigit(text[first - 1]) && at - first < 9)
    --first;
  int64_t value = 0;
  readNumber(text, first, &value, 9);
  return value;
}

}  // namespace

bool ContainsNoCase(std::string_view text, std::string_view word) {
  // std::search finds an empty word at the beginning, which in an empty text is also its end and
  // would read as "not found"; hence the early answer.
  if (word.empty()) return true;
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// Looks at three characters only; takeLine checks the fourth for the "-" itself.
int ReplyCode(std::string_view line) {
  if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) return 0;
  if (line[0] == '0') return 0;  // codes begin at 100; "083 ..." is a line of text
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Emptying error_ is what lets Feed take bytes again, and resetting openCode_ keeps an abandoned
// multi-line reply from swallowing the next one. lastLine_ survives, as does partial_.
void ReplyReader::Clear() {
  text_.clear();
  openCode_ = code_ = 0;
  done_ = false;
  lines_ = 0;
  error_.clear();
}

// Feed treats a non-empty error_ as its stopped flag, so why must not be empty. partial_ is
// dropped here because Clear keeps it: the start of an oversized line would otherwise open the
// next reply.
ReplyVerdict ReplyReader::fail(std::string why) {
  error_ = std::move(why);
  partial_.clear();
  text_.clear();
  openCode_ = 0;
  return ReplyVerdict::kError;
}

ReplyStep ReplyReader::Feed(std::string_view bytes) {
  ReplyStep step;
  if (!error_.empty()) {
    step.verdict = ReplyVerdict::kError;
    return step;
  }
  // The clearing waits until now so that Text() and Code() stay readable after kDone.
  if (done_) {
    // The previous reply was handed over: this is the next one.
    text_.clear();
    code_ = 0;
    lines_ = 0;
    done_ = false;
  }
  // The explicit length 2 keeps the NUL in the search set; built from a plain literal, the view
  // would stop before it.
  const size_t end = bytes.find_first_of(std::string_view("\n\0", 2));
  const bool lineEnds = end != std::string_view::npos;
  const size_t take = lineEnds ? end + 1 : bytes.size();
  // The line end itself does not count: a reply of exactly the limit still fits. The bytes
  // that break the bound are not taken.
  const size_t lineBytes = partial_.size() + (lineEnds ? end : take);
  // text_ already counts the CR LF added to each earlier line, so these two bytes per line use up
  // the limit too. The check comes before consumed is set, which leaves it at 0 on failure.
  if (text_.size() + lineBytes > kMaxReplyBytes) {
    step.verdict = fail("the reply is longer than " + std::to_string(kMaxReplyBytes) + " bytes");
    return step;
  }
  step.consumed = take;
  partial_.append(bytes.substr(0, lineEnds ? end : take));
  if (!lineEnds) return step;
  step.lineEnded = true;
  step.verdict = takeLine();
  return step;
}

ReplyVerdict ReplyReader::takeLine() {
  std::string line = std::move(partial_);
  partial_.clear();
  while (!line.empty() && line.back() == '\r')
    line.pop_back();
  if (++lines_ > kMaxReplyLines)
    return fail("the reply has more than " + std::to_string(kMaxReplyLines) + " lines");
  // Appended before the move below, which leaves line without its content.
  text_ += line;
  text_ += "\r\n";
  lastLine_ = std::move(line);
  const int code = ReplyCode(lastLine_);
  const bool dash = lastLine_.size() > 3 && lastLine_[3] == '-';
  // With "220-Hello", "220-more", "files: 3", "220 Ready", the first line sets openCode_ to 220,
  // the next two return kNeedMore (one for its dash, one for its code 0), and the last ends the
  // reply with code_ 220. A bare "220" ends it as well, since dash needs a fourth character.
  if (openCode_ != 0) {
    // Inside a multi-line reply only its own code without "-" ends it.
    if (code != openCode_ || dash) return ReplyVerdict::kNeedMore;
    openCode_ = 0;
  } else if (code == 0) {
    return ReplyVerdict::kNeedMore;
  } else if (dash) {
    openCode_ = code;
    return ReplyVerdict::kNeedMore;
  }
  code_ = code;
  done_ = true;
  return ReplyVerdict::kDone;
}

std::optional<Endpoint> ParsePasvReply(std::string_view text) {
  int64_t n[6];
  const size_t open = text.find('(');
  // Parentheses without six numbers do not end the search; the scan below then runs over the text.
  // n may hold leftovers of a failed attempt, so it is read only once found is true.
  bool found = open != std::string_view::npos && readSixNumbers(text, open + 1, n);
  // Without parentheses: the first place after the code where six numbers stand in a row.
  for (size_t at = std::min<size_t>(3, text.size()); !found && at < text.size(); ++at)
    if (isDigit(text[at]) && !isDigit(text[at - 1])) found = readSixNumbers(text, at, n);
  if (!found) return std::nullopt;
  Endpoint e;
  e.host = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
           std::to_string(n[3]);
  // The port comes as high and low byte: "4,1" gives 4 * 256 + 1 = 1025. Both are at most 255, so
  // the sum fits 16 bits.
  e.port = static_cast<uint16_t>(n[4] * 256 + n[5]);
  return e;
}

std::optional<uint16_t> ParseEpsvReply(std::string_view text) {
  const size_t open = text.find('(');
  // The "(" and three delimiters take four characters, so the port begins at open + 4 and must lie
  // inside the text. This also covers the three reads below.
  if (open == std::string_view::npos || open + 4 >= text.size()) return std::nullopt;
  const char d = text[open + 1];
  // A digit as delimiter could not be told from the port, so it is refused.
  if (isDigit(d) || text[open + 2] != d || text[open + 3] != d) return std::nullopt;
  int64_t port = 0;
  const size_t end = readNumber(text, open + 4, &port, 6);
  // The closing delimiter must follow directly. In "(|||6446|)" readNumber stops at the fourth
  // "|"; a port of seven digits leaves a digit there and is refused.
  if (end == std::string_view::npos || end >= text.size() || text[end] != d) return std::nullopt;
  if (port <= 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

// The code is skipped without being checked, so the caller has to know that this is a SIZE reply.
int64_t ParseSizeReply(std::string_view text) {
  text = withoutLineEnd(text);
  if (text.size() < 4) return -1;
  // "213-" opens a multi-line reply; the value follows the code and blanks.
  size_t at = text[3] == '-' ? 4 : 3;
  while (at < text.size() && text[at] == ' ')
    ++at;
  const bool negative = at < text.size() && text[at] == '-';
  int64_t value = 0;
  if (readNumber(text, negative ? at + 1 : at, &value) == std::string_view::npos) return -1;
  return negative ? 0 : value;
}

int64_t ParseAnnouncedSize(std::string_view text) {
  const std::string up = upper(text);
  const size_t open = up.rfind('(');
  if (open == std::string::npos) return -1;
  size_t end = up.find("BYTES)", open);
  if (end == std::string::npos) end = up.find("BYTES.)", open);
  if (end == std::string::npos) return -1;
  const int64_t n = lastNumberBefore(std::string_view(up).substr(0, end), end);
  if (n < 0) return -1;
  // The number must stand inside the parentheses.
  const size_t digits = up.find_first_of("0123456789", open);
  if (digits == std::string::npos || digits > end) return -1;
  return n == 0 ? 1 : n;
}

std::string ParseFileDate(std::string_view text) {
  std::string_view digits;
  const size_t fact = upper(text).find("MODIFY=");
  if (fact != std::string::npos) {
    digits = text.substr(fact + 7);
  } else {
    text = withoutLineEnd(text);
    if (ReplyCode(text) != 213 || text.size() < 5) return {};
    digits = text.substr(4);
    while (!digits.empty() && digits.front() == ' ')
      digits.remove_prefix(1);
  }
  // Fourteen digits are required and a fraction after them is ignored. Only digits are checked,
  // not ranges: "20240131235959" becomes "2024/01/31 23:59:59", and a month 13 would pass through.
  if (digits.size() < 14) return {};
  for (size_t i = 0; i < 14; ++i)
    if (!isDigit(digits[i])) return {};
  const auto d = [&](size_t at, size_t n) { return std::string(digits.substr(at, n)); };
  return d(0, 4) + "/" + d(4, 2) + "/" + d(6, 2) + " " + d(8, 2) + ":" + d(10, 2) + ":" + d(12, 2);
}

SystemType ParseSystReply(std::string_view text, bool refused) {
  SystemType t;
  if (refused) {
    t.name = "???";
    return t;
  }
  // Only the first line counts; without a "\n", find gives npos and substr keeps the whole text.
  text = withoutLineEnd(text.substr(0, text.find('\n')));
  t.name = text.size() > 4 ? std::string(text.substr(4)) : std::string();
  const std::string up = upper(t.name);
  // UNIX and WINDOWS_NT may stand anywhere in the name, while VMS and NETWARE must begin it (rfind
  // from 0 tests just that position). Other names keep the default style 1.
  if (up.find("WINDOWS_NT") != std::string::npos || up.find("UNIX") != std::string::npos) {
    t.style = 1;
  } else if (up.rfind("VMS", 0) == 0) {
    t.style = 3;
  } else if (up.rfind("NETWARE", 0) == 0) {
    t.style = 5;
  }
  return t;
}

std::string ParsePwdReply(std::string_view text, bool vms) {
  const size_t first = text.find('"');
  if (first == std::string_view::npos) return {};
  const size_t second = text.find('"', first + 1);
  if (second == std::string_view::npos) return {};
  std::string dir(text.substr(first + 1, second - first - 1));
  if (vms) {
    const size_t slash = dir.rfind('/');
    // The slash itself stays in the result: "a/b" gives "/b".
    dir = slash == std::string::npos ? std::string() : dir.substr(slash);
  }
  return dir;
}

std::string FeaturesLine(std::string_view text) {
  const std::string up = upper(text);
  const auto has = [&](std::string_view w) { return up.find(w) != std::string::npos; };
  std::string line;
  if (has("REST STREAM")) line += "REST #; ";
  if (has("APPE")) line += "APPE; ";
  if (has("CHMOD")) line += "CHMOD; ";
  if (has("SIZE")) line += "SIZE; ";
  if (has("MDTM")) line += "MDTM; ";
  if (has("AUTH SSL") || has("AUTH TLS")) line += "FTPS; ";
  return line.empty() ? line : "Features:  " + line + "\r\n";
}

Refusal ClassifyRefusal(std::string_view text, bool useServerDelay) {
  const auto has = [&](std::string_view w) { return ContainsNoCase(text, w); };
  Refusal r;
  r.loginFailure = (has("user ") && has(" unknown")) || has("Password not accepted") ||
                   has("Login incorrect") || has("name not found") || has("Password incorrect");
  r.busy = has(" busy") || has("too many ") || (has("try ") && has(" later")) ||
           (has("maximum ") && has(" already connected")) ||
           (has("too many connection") && has("from your host"));
  const std::string up = upper(text);
  // Minutes are tried first and the first word found ends the loop. "Try again in 2 minutes" gives
  // 2 * 60 + 1 = 121 seconds; "5 minutes" gives 301 and is cut to 300. Without a number the
  // refusal still counts as busy, with waitSeconds 0.
  for (const auto& [word, factor] : {std::pair{"MINUTE", 60}, std::pair{"SECOND", 1}}) {
    const size_t at = up.find(word);
    if (at == std::string::npos) continue;
    r.busy = true;
    if (!useServerDelay) break;
    const int64_t n = lastNumberBefore(up, at);
    if (n >= 0)
      r.waitSeconds = static_cast<int>(std::min<int64_t>(n * factor + 1, kMaxServerWaitSeconds));
    break;
  }
  return r;
}

// "name not found" matches here and also sets loginFailure in ClassifyRefusal, so a caller using
// both must mind the order.
bool MissingFileReply(std::string_view text) {
  return ContainsNoCase(text, "no such file") || ContainsNoCase(text, "not found");
}

// "insufficient" and "credits" may stand apart and in either order.
bool NeedsCreditsReply(std::string_view text) {
  return (ContainsNoCase(text, "insufficient") && ContainsNoCase(text, "credits")) ||
         ContainsNoCase(text, "upload first") || ContainsNoCase(text, "no credits");
}

// Judges the wording alone; that the text refuses a USER is for the caller to know.
bool AsksForSecurity(std::string_view text) {
  return ContainsNoCase(text, "secure") || ContainsNoCase(text, "SSL") ||
         ContainsNoCase(text, "TLS") || ContainsNoCase(text, "encrypt");
}

}  // namespace net::ftp
