// HTTP dates in the three forms servers send, as seconds since 1970 UTC.
#include <array>

#include "net/http/http_response.h"
#include "net/http/http_text.h"

namespace net::http {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // lets one formula give the day of the year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months are numbered from March = 0. The unsigned sum with -3 wraps round to the right value,
  // as m is above 2 there.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Three letters decide, so "Nov" and "November" both give 11. No English weekday begins like a
// month, so weekdays give 0.
int monthFromName(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() < 3) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (EqualsNoCase(name.substr(0, 3), kMonths[i])) return static_cast<int>(i) + 1;
  return 0;
}

bool parseClock(std::string_view s, int& h, int& m, int& sec) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  const auto hh = parseDecimal(s.substr(0, 2));
  const auto mm = parseDecimal(s.substr(3, 2));
  const auto ss = parseDecimal(s.substr(6, 2));
  // A second of 60 is let through for leap seconds. The outputs are written only after every check
  // has passed, so hour keeps its -1 on failure.
  if (!hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 60) return false;
  h = static_cast<int>(*hh);
  m = static_cast<int>(*mm);
  sec = static_cast<int>(*ss);
  return true;
}

}  // namespace

// Tokens in any order: a weekday (ignored), a month name, a day of 1-2 digits, a year of 2 or 4
// digits, hh:mm:ss, and "GMT"/"UTC". That covers "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
std::optional<int64_t> parseHttpDate(std::string_view text) {
  int day = 0, month = 0, hour = -1, minute = 0, second = 0;
  int64_t year = -1;
  size_t i = 0;
  int tokens = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (isBlank(c) || c == ',' || c == '-') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !isBlank(text[end]) && text[end] != ',' && text[end] != '-')
      ++end;
    const std::string_view token = text.substr(i, end - i);
    i = end;
    if (++tokens > 8) return std::nullopt;
    if (token.find(':') != std::string_view::npos) {
      // hour starts at -1, so a value from 0 up means that a clock was already read, and a second
      // one is refused.
      if (hour >= 0 || !parseClock(token, hour, minute, second)) return std::nullopt;
    } else if (const std::optional<int64_t> n = parseDecimal(token)) {
      // The first short number is the day, so a two-digit year must come after it. In "06-Nov-94"
      // 06 is the day and 94 becomes 1994; 69 would become 2069.
      if (token.size() <= 2 && day == 0) {
        day = static_cast<int>(*n);
      } else if ((token.size() == 2 || token.size() == 4) && year < 0) {
        year = token.size() == 2 ? (*n < 70 ? 2000 + *n : 1900 + *n) : *n;
      } else {
        return std::nullopt;
      }
    } else if (int m = monthFromName(token); m != 0 && month == 0 && token.size() <= 9) {
      // Nine letters are enough for "September" and "Wednesday", the longest names; shorter
      // unknown words are ignored.
      month = m;
    } else if (!EqualsNoCase(token, "GMT") && !EqualsNoCase(token, "UTC") && token.size() > 9) {
      return std::nullopt;
    }
  }
  if (day < 1 || day > 31 || month == 0 || year < 1970 || hour < 0) return std::nullopt;
  // "Sun, 06 Nov 1994 08:49:37 GMT" is day 9075, so 9075 * 86400 + 31777 = 784111777.
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

}  // namespace net::http
