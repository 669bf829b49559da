// The response header parser on arbitrary bytes. Traps when feeding the input whole and in
// pieces (split where the input itself says) disagree, when a limit is overstepped, or when the
// bytes handed back as body do not add up to the input.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/http_response.h"

namespace {

using net::http::HttpResponse;
using net::http::ResponseHeaderParser;
using net::http::WireError;
using net::http::WireStatus;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Outcome {
  WireStatus status = WireStatus::kNeedMore;
  WireError error = WireError::kNone;
  size_t taken = 0;
  std::string rest;  // bytes after the header, or the body of a header-less reply
  std::string described;
};

std::string describe(const HttpResponse& h) {
  std::string out = std::to_string(h.status()) + "|" + h.reason() + "|" +
                    std::to_string(h.versionMajor()) + std::to_string(h.versionMinor());
  for (const auto& f : h.fields())
    out += "|" + f.name + "=" + f.value;
  // Every accessor runs on whatever was read.
  out += "|" + std::to_string(h.contentLength().value_or(-1));
  if (auto r = h.contentRange())
    out += "|" + std::to_string(r->first) + "-" + std::to_string(r->last);
  out += h.isChunked() ? "|c" : "|-";
  out += "|" + h.multipartBoundary() + "|" + h.acceptRanges() + "|" + h.contentMd5Hex();
  out += "|" + std::to_string(h.retryAfterSeconds(0).value_or(-1));
  for (const auto& c : h.challenges(false))
    out += "|" + c.scheme + c.realm;
  for (const auto& m : h.mirrorUrls())
    out += "|" + m;
  out += "|" + h.dispositionFileName() + (h.refusesAcceleration() ? "|a" : "|-");
  return out;
}

Outcome run(std::string_view input, const std::vector<size_t>& cuts) {
  ResponseHeaderParser parser;
  Outcome o;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : input.size();
    const std::string_view piece = input.substr(from, to - from);
    const auto r = parser.feed(piece);
    check(r.consumed <= piece.size());
    check(parser.heldBytes().size() <= net::http::kMaxLineBytes);
    check(parser.headerBytes() <= net::http::kMaxHeaderBytes);
    o.taken += r.consumed;
    o.status = r.status;
    if (r.status == WireStatus::kDone) {
      check(o.taken == parser.headerBytes());
      o.rest = std::string(input.substr(o.taken));
    } else if (r.status == WireStatus::kError && parser.error() == WireError::kNoStatusLine) {
      // Nothing was taken as header yet: held bytes and the rest are the whole input.
      o.rest = parser.heldBytes() + std::string(input.substr(from + r.consumed));
      check(o.rest == input);
    }
    if (r.status != WireStatus::kNeedMore) break;
    check(r.consumed == piece.size());
    from = to;
  }
  o.error = parser.error();
  o.described = describe(parser.response());
  return o;
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.status != b.status || a.error != b.error || a.described != b.described) return false;
  if (a.status == WireStatus::kDone && a.taken != b.taken) return false;
  return a.rest == b.rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Outcome whole = run(input, {});
  if (size == 0) return 0;
  const size_t a = (data[0] * 131u + data[size - 1]) % (size + 1);
  const size_t b = (data[size / 2] * 7u + size) % (size + 1);
  check(same(whole, run(input, {a})));
  check(same(whole, run(input, {a < b ? a : b, a < b ? b : a})));
  if (size <= 256) {
    std::vector<size_t> every;
    for (size_t i = 1; i < size; ++i)
      every.push_back(i);
    check(same(whole, run(input, every)));
  }
  return 0;
}
