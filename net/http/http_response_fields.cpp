// What the transfer code reads from a response header: sizes, ranges, types, dates, challenges,
// cookies and the alternate addresses some servers announce.
#include "app/store/memory.h"
#include "net/http/http_response.h"
#include "net/http/http_text.h"
#include "net/url/url.h"

namespace net::http {
namespace {

// The value of parameter `name` ("name=value" or name="value") within a field value.
std::string_view paramValue(std::string_view value, std::string_view name) {
  // An empty result stands both for a parameter that is absent and for one with an empty value.
  size_t at = 0;
  while ((at = findNoCase(value, name, at)) != std::string_view::npos) {
    // The name must begin a word and be followed by "=", blanks allowed between. So "filename" is
    // not found inside "xfilename=a", nor in "filename*=a", where the next character is "*". A
    // failed candidate is stepped over and the search goes on.
    const bool startsWord =
        at == 0 || value[at - 1] == ';' || value[at - 1] == ',' || isBlank(value[at - 1]);
    size_t eq = at + name.size();
    while (eq < value.size() && isBlank(value[eq]))
      ++eq;
    if (!startsWord || eq >= value.size() || value[eq] != '=') {
      at += name.size();
      continue;
    }
    std::string_view rest = trimBlanks(value.substr(eq + 1));
    // A quoted value runs to the next quote and may hold ";" or ","; without a closing quote it is
    // the whole rest. An unquoted value stops at the first ";" or ",".
    if (!rest.empty() && rest.front() == '"') {
      const size_t close = rest.find('"', 1);
      return rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    }
    return trimBlanks(rest.substr(0, rest.find_first_of(";,")));
  }
  return {};
}

std::string_view unquote(std::string_view s) {
  // The size test keeps a single quote character from counting as both the opening and the closing
  // one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

// "bytes 0-499/1234" gives first 0, last 499, total 1234. The order of first and last is not
// checked here: "bytes 9-5/20" is returned as read, and length() then answers -1, which callers
// have to test.
std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = trimBlanks(value);
  if (!StartsWithNoCase(value, "bytes")) return std::nullopt;
  value = trimBlanks(value.substr(5));
  if (!value.empty() && value.front() == '=') value = trimBlanks(value.substr(1));
  ContentRange range;
  const size_t slash = value.find('/');
  const std::string_view span = trimBlanks(value.substr(0, slash));
  if (slash != std::string_view::npos) {
    const std::string_view total = trimBlanks(value.substr(slash + 1));
    // "*" leaves total at -1, for unknown; anything else must be a number, or the whole value is
    // refused.
    if (total != "*") {
      const std::optional<int64_t> t = parseDecimal(total);
      if (!t) return std::nullopt;
      range.total = *t;
    }
  }
  if (span == "*") return range;
  const size_t dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = trimBlanks(span.substr(0, dash));
  const std::string_view last = trimBlanks(span.substr(dash + 1));
  // Either end may be missing: "bytes=500-" gives first 500 and last -1, while "bytes=-500" gives
  // first -1 and last 500.
  if (!first.empty()) {
    const std::optional<int64_t> f = parseDecimal(first);
    if (!f) return std::nullopt;
    range.first = *f;
  }
  if (!last.empty()) {
    const std::optional<int64_t> l = parseDecimal(last);
    if (!l) return std::nullopt;
    range.last = *l;
  }
  // A lone "-" names neither end and is refused.
  if (range.first < 0 && range.last < 0) return std::nullopt;
  return range;
}

// A field that is present but empty gives an empty view, not nullopt. The view points into
// fields_, so it must not outlive this response or a change to its fields.
std::optional<std::string_view> HttpResponse::field(std::string_view name) const {
  for (const HeaderField& f : fields_)
    if (EqualsNoCase(f.name, name)) return std::string_view(f.value);
  return std::nullopt;
}

// Values come in the order the server sent them, as views into fields_ with the same lifetime
// limit as those from field().
std::vector<std::string_view> HttpResponse::fieldValues(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const HeaderField& f : fields_)
    if (EqualsNoCase(f.name, name)) out.emplace_back(f.value);
  return out;
}

std::optional<int64_t> HttpResponse::contentLength() const {
  const std::optional<std::string_view> v = field("Content-Length");
  if (!v) return std::nullopt;
  // The digits after the minus sign must still parse: "-5" reads as 0, but "-x" is nullopt.
  if (!v->empty() && v->front() == '-') {
    if (!parseDecimal(v->substr(1))) return std::nullopt;
    return 0;
  }
  return parseDecimal(*v);
}

std::optional<ContentRange> HttpResponse::contentRange() const {
  std::optional<std::string_view> v = field("Content-Range");
  if (!v) v = field("Range");
  if (!v) return std::nullopt;
  return parseContentRange(*v);
}

bool HttpResponse::isChunked() const {
  std::optional<std::string_view> v = field("Transfer-Encoding");
  if (!v) v = field("Transfer-Coding");
  if (!v) return false;
  // Only the coding after the last comma counts: "gzip, chunked" is chunked, "chunked, gzip" is
  // not.
  const size_t comma = v->rfind(',');
  const std::string_view last = comma == std::string_view::npos ? *v : v->substr(comma + 1);
  return EqualsNoCase(trimBlanks(last), "chunked");
}

std::string_view HttpResponse::contentType() const {
  return field("Content-Type").value_or(std::string_view());
}

bool HttpResponse::isHtml() const {
  // A prefix test, so parameters such as "; charset=utf-8" do not matter.
  return StartsWithNoCase(contentType(), "text/html");
}

bool HttpResponse::isMirrorList() const {
  const std::string_view type = contentType();
  return containsNoCase(type, "file-mirror-list") || containsNoCase(type, "cnet-vsl");
}

std::string HttpResponse::multipartBoundary() const {
  const std::string_view type = contentType();
  // Both words are looked for anywhere in the type, so variants such as "multipart/x-byteranges"
  // are accepted too.
  if (!containsNoCase(type, "multipart") || !containsNoCase(type, "byterange")) return {};
  return std::string(unquote(paramValue(type, "boundary")));
}

std::string_view HttpResponse::location() const {
  return field("Location").value_or(std::string_view());
}
std::string_view HttpResponse::server() const {
  return field("Server").value_or(std::string_view());
}
std::string_view HttpResponse::lastModified() const {
  return field("Last-Modified").value_or(std::string_view());
}
std::string_view HttpResponse::date() const {
  return field("Date").value_or(std::string_view());
}

std::string HttpResponse::acceptRanges() const {
  std::optional<std::string_view> v = field("Accept-Ranges");
  if (!v) v = field("Accept-Range");
  return v ? toLowerAscii(*v) : std::string();
}

std::optional<int64_t> HttpResponse::retryAfterSeconds(int64_t nowUnix) const {
  const std::optional<std::string_view> v = field("Retry-After");
  if (!v) return std::nullopt;
  // The number is tried first: "120" is returned as it is. Other text is read as a date, and a
  // date at or before nowUnix gives 0. nowUnix must be in seconds since 1970 UTC, as parseHttpDate
  // gives them.
  if (const std::optional<int64_t> seconds = parseDecimal(*v)) return seconds;
  const std::optional<int64_t> when = parseHttpDate(*v);
  if (!when) return std::nullopt;
  return *when > nowUnix ? *when - nowUnix : 0;
}

std::string HttpResponse::contentMd5Hex() const {
  const std::optional<std::string_view> v = field("Content-MD5");
  CMemory digest;
  // Base64Decode also takes percent-coded text; a digest never holds '%'.
  if (!v || v->find('%') != std::string_view::npos || !digest.Base64Decode(*v)) return {};
  // Base64 that decodes to any length other than 16 bytes is treated like a missing field.
  return digest.Length() == 16 ? digest.HexEncode() : std::string();
}

// The scheme word is cut off before the search, so a value with no blank after its first word has
// no realm.
std::string challengeRealm(std::string_view value) {
  const size_t space = value.find_first_of(" \t");
  if (space == std::string_view::npos) return {};
  std::string realm;
  for (const char c : paramValue(trimBlanks(value.substr(space)), "realm")) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below 0x20
    // and be dropped. The limit counts the bytes kept, not those read.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f && realm.size() < 100) realm += c;
  }
  return realm;
}

// Each field line gives one entry. `Basic realm="Staff"` becomes scheme "Basic", params
// `realm="Staff"` and realm "Staff"; a bare "NTLM" gives only the scheme.
std::vector<AuthChallenge> HttpResponse::challenges(bool proxy) const {
  std::vector<AuthChallenge> out;
  for (std::string_view v : fieldValues(proxy ? "Proxy-Authenticate" : "WWW-Authenticate")) {
    const size_t space = v.find_first_of(" \t");
    AuthChallenge c;
    c.scheme = std::string(v.substr(0, space));
    if (space != std::string_view::npos) c.params = std::string(trimBlanks(v.substr(space)));
    c.realm = std::string(paramValue(c.params, "realm"));
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string_view> HttpResponse::setCookies() const {
  return fieldValues("Set-Cookie");
}

std::string HttpResponse::dispositionFileName() const {
  const std::string_view v = field("Content-Disposition").value_or(std::string_view());
  // The extended form wins wherever it stands in the value. With "filename=a.txt;
  // filename*=UTF-8''b%20c.txt" the part after the second apostrophe is decoded; the charset label
  // is not used.
  std::string_view extended = paramValue(v, "filename*");
  if (!extended.empty()) {
    // charset'language'percent-coded-name
    const size_t quote = extended.find('\'');
    // Without two apostrophes the extended form is ignored and the plain filename= is used.
    const size_t quote2 = quote == std::string_view::npos ? quote : extended.find('\'', quote + 1);
    if (quote2 != std::string_view::npos) return URLDecode(extended.substr(quote2 + 1));
  }
  return std::string(paramValue(v, "filename"));
}

std::vector<std::string> HttpResponse::mirrorUrls() const {
  std::vector<std::string> out;
  for (const HeaderField& f : fields_) {
    // Names are matched by prefix, so numbered fields such as "Mirror-URL-2" count as well.
    if (StartsWithNoCase(f.name, "Mirror-URL") || StartsWithNoCase(f.name, "X-Mirror-URL")) {
      out.push_back(f.value);
    } else if (EqualsNoCase(f.name, "Pragma") && (StartsWithNoCase(f.value, "mirror_url=") ||
                                                  StartsWithNoCase(f.value, "mirror-url="))) {
      // Both spellings of the prefix are 11 characters long, so one offset serves both; a new
      // spelling of another length would need its own.
      out.emplace_back(trimBlanks(std::string_view(f.value).substr(11)));
    }
  }
  return out;
}

bool HttpResponse::refusesAcceleration() const {
  for (const HeaderField& f : fields_) {
    // Names and values are compared by prefix, so "none" counts as well as "no". The first match
    // decides.
    if ((StartsWithNoCase(f.name, "Acceleration") || StartsWithNoCase(f.name, "Accelerate")) &&
        (StartsWithNoCase(f.value, "No") || StartsWithNoCase(f.value, "Ban")))
      return true;
    if (EqualsNoCase(f.name, "Pragma") && (StartsWithNoCase(f.value, "acceleration=no") ||
                                           StartsWithNoCase(f.value, "acceleration=ban") ||
                                           StartsWithNoCase(f.value, "accelerate=no")))
      return true;
  }
  return false;
}

}  // namespace net::http
