// The chunked decoder and the multipart/byteranges reader on arbitrary bytes (the first byte
// picks which). Traps when feeding the input whole and in pieces (split where the input itself
// says) disagree, or when more data comes out than went in.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/chunked_decoder.h"
#include "net/http/multipart_ranges.h"

namespace {

using net::http::WireStatus;

// The trap ends the process, which the fuzzer records as a crash for this input.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Outcome {
  WireStatus status = WireStatus::kNeedMore;
  int error = 0;
  size_t taken = 0;
  std::string data;  // chunked: the body; multipart: "offset:" before each discontinuity
  bool operator==(const Outcome&) const = default;
};

// Cuts must be in rising order and within the input, or the lengths wrap. Equal cuts are fine and
// give an empty piece: {3, 3} on 10 bytes gives pieces of 3, 0 and 7.
std::vector<std::string_view> split(std::string_view input, const std::vector<size_t>& cuts) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t cut : cuts) {
    pieces.push_back(input.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(input.substr(from));
  return pieces;
}

Outcome runChunked(std::string_view input, const std::vector<size_t>& cuts) {
  net::http::ChunkedDecoder decoder;
  Outcome o;
  for (std::string_view piece : split(input, cuts)) {
    const auto r = net::http::decodeChunked(decoder, piece, [&](std::string_view d) {
      check(!d.empty() && d.size() <= piece.size());
      o.data.append(d);
    });
    check(r.consumed <= piece.size());
    o.taken += r.consumed;
    o.status = r.status;
    if (r.status != WireStatus::kNeedMore) break;
    // The loop does not offer left-over bytes again, so a decoder that wants more must have taken
    // the whole piece.
    check(r.consumed == piece.size());
  }
  // Must run before taken is cleared below; the framing only adds bytes, so the body cannot be
  // longer than what was consumed.
  check(o.data.size() <= o.taken);
  o.error = static_cast<int>(decoder.error());
  if (o.status != WireStatus::kDone) o.taken = 0;  // only a finished body pins the count
  return o;
}

Outcome runMultipart(std::string_view input, const std::vector<size_t>& cuts) {
  net::http::MultipartRangesReader reader("xyz");
  Outcome o;
  // No valid offset equals -1, so the first data always writes its offset. Data that continues at
  // next adds no marker: "ab" at 0 and "cd" at 2 give "|0:abcd", the same as one run of four
  // bytes, so the way of cutting does not show.
  int64_t next = -1;
  for (std::string_view piece : split(input, cuts)) {
    size_t used = 0;
    net::http::MultipartResult r;
    do {
      // One call may stop before the end of the piece, so the rest is fed again until it is used
      // up or the status changes. An empty piece is still fed once.
      r = reader.feed(piece.substr(used));
      check(r.consumed <= piece.size() - used);
      used += r.consumed;
      if (!r.data.empty()) {
        check(r.offset >= 0);
        if (r.offset != next) o.data += "|" + std::to_string(r.offset) + ":";
        o.data.append(r.data);
        next = r.offset + static_cast<int64_t>(r.data.size());
      }
    } while (r.status == WireStatus::kNeedMore && used < piece.size());
    o.taken += used;
    o.status = r.status;
    if (r.status != WireStatus::kNeedMore) break;
  }
  o.error = static_cast<int>(reader.error());
  if (o.status != WireStatus::kDone) o.taken = 0;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool multipart = data[0] & 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto run = multipart ? runMultipart : runChunked;
  const Outcome whole = run(input, {});
  const size_t n = input.size();
  // The cuts come from the input's own bytes, so a failing input fails again in the same way. With
  // first byte 2, last byte 5 and n = 9, a is 267 % 10 = 7. The remainder can be 0 or n, which
  // also tests empty pieces.
  const size_t a = (data[0] * 131u + data[size - 1]) % (n + 1);
  const size_t b = (data[size / 2] * 7u + size) % (n + 1);
  check(run(input, {a}) == whole);
  // Sorted, because split needs rising cuts.
  check(run(input, {a < b ? a : b, a < b ? b : a}) == whole);
  // Short inputs are also fed one byte at a time, which puts a cut at every possible place.
  if (n <= 256) {
    std::vector<size_t> every;
    for (size_t i = 1; i < n; ++i)
      every.push_back(i);
    check(run(input, every) == whole);
  }
  return 0;
}
