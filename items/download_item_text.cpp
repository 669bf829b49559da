// DownloadItem: the key/value text form of the download list file and the build data.
#include <string>

#include "app/store/ini_data.h"
#include "app/store/no_case.h"
#include "items/address_encoding.h"
#include "items/download_item.h"
#include "items/download_item_internal.h"

namespace items {
namespace {

// Turns a download item into "key=value" lines and applies such lines back to an item. One rule
// table drives both directions: appendFields walks it to write the plain fields, and SetFromKey
// looks a key up in it and hands the value to the matching setter. Segment and alternate keys
// carry an index, so they stay outside the table and are tried only when no rule matches. Reading
// goes line by line and must end with FinishReading, which settles what depends on several keys at
// once. Addresses are encoded with seeds taken from the item, so both directions must derive the
// same seed.
enum class KeyKind : uint8_t {
  kText,
  kNumber,
  kUrl,
  kSavedUrl,
  kSecret,  // a text stored in the password encoding
  kStart,
  kSize,
  kSent,
  kExtraInfo,
  kWindow,  // written for the record, never read back: each run places the window afresh
};

// Numbers are tested through shouldWrite. Text rules tell only kAlways from the rest, and secrets,
// start, size and sent have fixed conditions of their own in appendFields.
enum class WriteWhen : uint8_t {
  kAlways,
  kNotEmpty,
  kNotZero,
  kPositive,
  kNotDefault,
  kNonNegative
};

// The value def matters only for kNotDefault. With def 3, a value of 3 is left out and 0 is
// written; under kNonNegative 0 is written too, and only negative values are left out.
bool shouldWrite(WriteWhen when, int64_t value, int64_t def) {
  switch (when) {
    case WriteWhen::kAlways:
      return true;
    case WriteWhen::kNotEmpty:
    case WriteWhen::kNotZero:
      return value != 0;
    case WriteWhen::kPositive:
      return value > 0;
    case WriteWhen::kNotDefault:
      return value != def;
    case WriteWhen::kNonNegative:
      return value >= 0;
  }
  return false;
}

void appendLine(std::string& out, std::string_view key, std::string_view value) {
  out.append(key).append("=").append(value).append("\r\n");
}

// The number after a key prefix ("SegStart12" -> 12); -1 when the rest is not a plain number.
int32_t keyIndex(std::string_view key, std::string_view prefix) {
  // The prefix is matched without regard to case, but all that follows it must be digits:
  // "SegStart" alone and "SegStart1x" both give -1.
  if (!StartsWithNoCase(key, prefix)) return -1;
  const std::string_view digits = key.substr(prefix.size());
  // Six digits at most keep the result at or below 999999, so the sum below cannot overflow.
  // Whether the index fits an array is left to the caller.
  if (digits.empty() || digits.size() > 6) return -1;
  int32_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// Skips leading blanks and tabs, then a single '#', and leaves the rest to ParseIniInteger: "
// #12" is passed on as "12".
int64_t parseTextInteger(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
    ++i;
  if (i < value.size() && value[i] == '#') ++i;
  return ParseIniInteger(value.substr(i));
}

// Clamps instead of cutting off high bits: 3000000000 becomes 2147483647, where a plain cast would
// give a negative number.
int32_t parseTextInteger32(std::string_view value) {
  const int64_t n = parseTextInteger(value);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

// One stored field. kCount in text or number means that the rule names no such field, so it must
// not be used as an index; the kind decides which of the two is read.
struct DownloadItem::KeyRule {
  std::string_view key;
  KeyKind kind;
  Text text = Text::kCount;
  Number number = Number::kCount;
  WriteWhen when = WriteWhen::kNotEmpty;
  int32_t def = 0;
};

// The stored fields in the order they are written.
std::span<const DownloadItem::KeyRule> DownloadItem::keyRules() {
  using K = KeyKind;
  using W = WriteWhen;
  // The order matters to the reader as well: URL stands before URLsav because applySavedAddress
  // looks at hasUrl_. A new entry needs the field that its kind uses, and a key that no earlier
  // entry has, since SetFromKey stops at the first match.
  static const KeyRule rules[] = {
      {"TIME", K::kText, Text::kTime, Number::kCount, W::kAlways},
      {"URL", K::kUrl, Text::kUrl, Number::kCount, W::kAlways},
      {"URLsav", K::kSavedUrl, Text::kSavedUrl, Number::kCount, W::kAlways},
      {"File", K::kText, Text::kFile, Number::kCount, W::kAlways},
      {"Start", K::kStart},
      {"Size", K::kSize},
      {"Sent", K::kSent},
      {"SrcURL", K::kText, Text::kSourceUrl},
      {"Referer", K::kText, Text::kReferer},
      {"LastMod", K::kText, Text::kLastModified},
      {"ETag", K::kText, Text::kETag},
      {"Desc", K::kText, Text::kDescription},
      {"Pct", K::kText, Text::kPercentText},
      {"EstTime", K::kText, Text::kEstimateText},
      {"User", K::kText, Text::kUser},
      {"Pass", K::kSecret, Text::kPassword},
      {"ResumeStr", K::kText, Text::kResumeAnswer},
      {"AddedAt", K::kText, Text::kAddedAt},
      {"Folder", K::kText, Text::kFolder},
      {"Playlist", K::kText, Text::kPlaylist},
      {"PostData", K::kText, Text::kPostData},
      {"MIME", K::kText, Text::kMimeType},
      {"ServerDate", K::kText, Text::kServerDate},
      {"MD5", K::kText, Text::kDigest},
      {"SHA256", K::kText, Text::kSha256},
      {"ExtraFlags", K::kSecret, Text::kExtraFlags},
      {"ExtraInfo", K::kExtraInfo, Text::kExtraInfo},
      {"Custom", K::kText, Text::kCustom},
      {"Condition", K::kText, Text::kCondition},
      {"TorrentFile", K::kText, Text::kTorrentFile},
      {"TorrAnnounceFile", K::kText, Text::kTorrentAnnounceFile},
      {"TorrInfoHash", K::kText, Text::kTorrentInfoHash},
      {"TorrAssistFile", K::kText, Text::kTorrentAssistFile},
      {"TorrBitfield", K::kText, Text::kTorrentBitfield},
      {"TorrPieceLen", K::kNumber, Text::kCount, Number::kTorrentPieceLength, W::kNotZero},
      {"Stupid", K::kNumber, Text::kCount, Number::kStupid, W::kNotZero},
      {"FML", K::kNumber, Text::kCount, Number::kFml, W::kNotZero},
      {"Resumes", K::kNumber, Text::kCount, Number::kResumes, W::kNotZero},
      {"MirrorChked", K::kNumber, Text::kCount, Number::kMirrorChecked, W::kNotZero},
      {"RolledBack", K::kNumber, Text::kCount, Number::kRolledBack, W::kNotZero},
      {"HTML", K::kNumber, Text::kCount, Number::kIsHtml, W::kNotZero},
      {"FTPSearch", K::kNumber, Text::kCount, Number::kFtpSearch, W::kNotZero},
      {"RunWhenDone", K::kNumber, Text::kCount, Number::kRunWhenDone, W::kNotZero},
      {"ExtraNotify", K::kNumber, Text::kCount, Number::kExtraNotify, W::kNotZero},
      {"ResumeNum", K::kNumber, Text::kCount, Number::kResumeNumber, W::kPositive},
      {"Priority", K::kNumber, Text::kCount, Number::kPriority, W::kNotDefault, 3},
      {"Order", K::kNumber, Text::kCount, Number::kOrder, W::kNonNegative},
      {"Elapsed", K::kNumber, Text::kCount, Number::kElapsed, W::kNonNegative},
      {"AutoSeg", K::kNumber, Text::kCount, Number::kAutoSegment, W::kNotZero},
      {"FMid", K::kNumber, Text::kCount, Number::kFmid, W::kPositive},
      {"Upload", K::kNumber, Text::kCount, Number::kUpload, W::kAlways},
      {"WinX", K::kWindow, Text::kCount, Number::kWinX, W::kNotDefault, -1},
      {"WinY", K::kWindow, Text::kCount, Number::kWinY, W::kNotDefault, -1},
      {"WinW", K::kWindow, Text::kCount, Number::kWinW, W::kNotDefault, -1},
      {"WinH", K::kWindow, Text::kCount, Number::kWinH, W::kNotDefault, -1},
      {"HasAlts", K::kNumber, Text::kCount, Number::kHasAlternates, W::kNotZero},
  };
  return rules;
}

// An item without an address gives an empty string, not a record of empty fields. The guard is
// taken here because appendFields reads the slots without taking one itself.
std::string DownloadItem::Serialize() {
  Guard guard(*this);
  if (slotOf(Text::kUrl).empty()) return {};
  std::string out;
  out.reserve(1024);
  appendFields(out);
  return out;
}

void DownloadItem::appendFields(std::string& out) const {
  // Read once, so all addresses of one record are written in the same form even if the shared flag
  // changes meanwhile.
  const bool encode = flags_->encodeUrls;
  const auto address = [&](const std::string& plain, uint32_t seed) {
    return encode ? encodeAddress(plain, seed) : plain;
  };
  for (const KeyRule& rule : keyRules()) {
    switch (rule.kind) {
      case KeyKind::kText:
      case KeyKind::kExtraInfo: {
        const std::string& value = slotOf(rule.text);
        // The empty check is the default for texts; TIME and File are written even when empty, as
        // "TIME=" and "File=".
        if (rule.when == WriteWhen::kAlways || !value.empty()) appendLine(out, rule.key, value);
        break;
      }
      // An empty secret is left out before it reaches the encoder.
      case KeyKind::kSecret:
        if (!slotOf(rule.text).empty())
          appendLine(out, rule.key, encodePassword(slotOf(rule.text)));
        break;
      case KeyKind::kUrl:
        appendLine(out, rule.key, address(slotOf(Text::kUrl), addressSeed(seedSlot())));
        break;
      // Without a saved address the main one is written in its place, so the two lines then carry
      // the same address. Both use the same seed, which applySavedAddress relies on.
      case KeyKind::kSavedUrl: {
        const std::string& saved = slotOf(Text::kSavedUrl);
        appendLine(out, rule.key,
                   address(saved.empty() ? slotOf(Text::kUrl) : saved, addressSeed(seedSlot())));
        break;
      }
      case KeyKind::kStart: {
        // A segmented item writes its start as it stands. Otherwise the value goes through
        // rollBack together with the file name, so the written number can differ from start_.
        const int64_t start = IsSegmented() ? start_.get() : rollBack(slotOf(Text::kFile), start_);
        if (start != 0) appendLine(out, rule.key, std::to_string(start));
        break;
      }
      case KeyKind::kSize:
        if (size_ != 0) appendLine(out, rule.key, std::to_string(size_.get()));
        break;
      case KeyKind::kSent:
        if (sent_ != 0) appendLine(out, rule.key, std::to_string(sent_.get()));
        break;
      case KeyKind::kNumber:
      case KeyKind::kWindow: {
        const int32_t value = number(rule.number);
        if (shouldWrite(rule.when, value, rule.def))
          appendLine(out, rule.key, std::to_string(value));
        break;
      }
    }
  }
  // The flag decides, not the arrays: alternates that are filled in while it is 0 are not written.
  if (number(Number::kHasAlternates) == 0) return;
  for (int32_t n = 0; n < kAlternateCount; ++n) {
    const auto i = static_cast<size_t>(n);
    const std::string suffix = std::to_string(n);
    if (!alternates_[i].empty())
      appendLine(out, "Alt" + suffix, address(alternates_[i], alternateSeed(seedSlot(), n)));
    if (!alternateUsers_[i].empty()) appendLine(out, "AltU" + suffix, alternateUsers_[i]);
    if (!alternatePasswords_[i].empty())
      appendLine(out, "AltP" + suffix, encodePassword(alternatePasswords_[i]));
  }
}

// Gives the indexed part of the record. An item with an address but no segments gives just the
// closing blank line; an item without an address gives nothing. With three segments the position
// lines run from SegStart0 to SegStart2, and SegCHK lines appear only for checksums that exist.
std::string DownloadItem::SerializeSegments() {
  Guard guard(*this);
  if (slotOf(Text::kUrl).empty()) return {};
  std::string out;
  if (const int32_t segmented = number(Number::kSegmented); segmented != 0) {
    const int32_t count = segmentCount_;
    out.reserve(64 + static_cast<size_t>(count) * 24);
    appendLine(out, "Seg", std::to_string(segmented));
    appendLine(out, "SegNum", std::to_string(number(Number::kSegmentConnections)));
    std::string marks;
    // One mark per segment, joined in index order, so the position in SegDone is the segment's
    // number. Relaxed loads are enough for reading each mark by itself; they give no order between
    // marks.
    for (int32_t i = 0; i < count; ++i)
      marks += segmentMarks_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
    appendLine(out, "SegDone", marks);
    appendLine(out, "SegSize", std::to_string(segmentSize_.get()));
    for (int32_t i = 0; i < count; ++i)
      appendLine(out, "SegStart" + std::to_string(i),
                 std::to_string(segmentPositions_[static_cast<size_t>(i)].get()));
    // Checksums are kept only within the map (any index while it is empty).
    const int32_t kept = count > 0 ? count : kMaxSegments;
    for (int32_t i = 0; i < kept; ++i)
      if (const std::string& sum = pieceChecksums_[static_cast<size_t>(i)]; !sum.empty())
        appendLine(out, "SegCHK" + std::to_string(i), sum);
  }
  out += "\r\n";
  return out;
}

// Compares the whole key without regard to case. A key found in the table ends the search there,
// and a key that nothing recognises is dropped without an error.
void DownloadItem::SetFromKey(std::string_view key, std::string_view value) {
  for (const KeyRule& rule : keyRules()) {
    if (!EqualsNoCase(key, rule.key)) continue;
    switch (rule.kind) {
      case KeyKind::kText:
        setText(rule.text, value);
        break;
      case KeyKind::kNumber:
        // Goes through the clamping parser, so an oversized number in the file ends at the int32
        // limit instead of wrapping.
        setNumber(rule.number, parseTextInteger32(value));
        break;
      case KeyKind::kUrl:
        SetAddress(value);
        break;
      case KeyKind::kSavedUrl:
        applySavedAddress(value);
        break;
      case KeyKind::kSecret:
        setText(rule.text, decodePassword(value));
        break;
      case KeyKind::kStart:
        SetStart(parseTextInteger(value));
        GetStart();  // a crash may have left the recorded point ahead of the file
        break;
      case KeyKind::kSize:
        SetSize(parseTextInteger(value));
        break;
      case KeyKind::kSent:
        SetSent(parseTextInteger(value));
        break;
      case KeyKind::kExtraInfo:
        AddExtraInfo(value);
        break;
      // The key still counts as recognised: the return below keeps it from being tried as a
      // segment or alternate key.
      case KeyKind::kWindow:
        break;
    }
    return;
  }
  if (!applySegmentKey(key, value)) applyAlternateKey(key, value);
}

void DownloadItem::applySavedAddress(std::string_view value) {
  // Once the item has an address, an empty value or one starting with '#' changes nothing.
  if ((value.empty() || value.front() == '#') && hasUrl_) return;
  bool encoded = false;
  const std::string address = decodeAddress(value, addressSeed(seedSlot()), &encoded);
  // A single encoded address turns encoding on through the shared flags, so later writes encode
  // too. A plain address does not turn it off.
  if (encoded) flags_->encodeUrls = true;
  // Such an address is dropped after decoding, since the prefix cannot be seen in the encoded
  // form; the saved address keeps its former value.
  if (address.starts_with("torrpeer://")) return;
  setText(Text::kSavedUrl, trimmedText(address));
}

// Returns true when the key belongs to the segments, whatever the setter makes of the value, and
// false to let applyAlternateKey try it.
bool DownloadItem::applySegmentKey(std::string_view key, std::string_view value) {
  if (EqualsNoCase(key, "Seg")) {
    SetSegmented(parseTextInteger32(value));
  } else if (EqualsNoCase(key, "SegNum")) {
    SetSegmentConnections(parseTextInteger32(value));
  } else if (EqualsNoCase(key, "SegDone")) {
    SetSegmentMap(value);
  } else if (EqualsNoCase(key, "SegSize")) {
    SetSegmentSize(parseTextInteger(value));
  } else if (const int32_t i = keyIndex(key, "SegStart"); i >= 0) {
    SetSegmentPosition(i, parseTextInteger(value));
  } else if (int32_t n = keyIndex(key, "SegCHK");
             n >= 0 || (n = keyIndex(key, "SegSHA")) >= 0 || (n = keyIndex(key, "CS")) >= 0) {
    // Three prefixes are accepted, while SerializeSegments writes only SegCHK. For "CS7" the first
    // two tries set n to -1 and the third sets it to 7.
    SetPieceChecksum(n, value);
  } else {
    return false;
  }
  return true;
}

// "AltU3" cannot be taken for an address: after the prefix "Alt" the rest is "U3", which keyIndex
// refuses.
bool DownloadItem::applyAlternateKey(std::string_view key, std::string_view value) {
  if (const int32_t n = keyIndex(key, "AltU"); n >= 0) {
    SetAlternateUser(n, value);
  } else if (const int32_t p = keyIndex(key, "AltP"); p >= 0) {
    SetAlternatePassword(p, decodePassword(value));
  } else if (const int32_t a = keyIndex(key, "Alt"); a >= 0) {
    // An index past the last alternate is dropped before a seed is made from it, yet it counts as
    // recognised.
    if (a >= kAlternateCount) return true;
    bool encoded = false;
    const std::string address = decodeAddress(value, alternateSeed(seedSlot(), a), &encoded);
    if (encoded) flags_->encodeUrls = true;
    SetAlternate(a, address);
  } else {
    return false;
  }
  return true;
}

// Call once after the last line of an item's section; the checks here need the segment map, size
// and positions together, and the keys arrive one at a time.
void DownloadItem::FinishReading() {
  if (IsSegmented()) {
    // The first segment's position is legitimately 0; asking for it would rebuild the layout.
    for (int32_t i = 1; i < segmentCount_; ++i)
      if (StoredSegmentPosition(i) == 0) SegmentPosition(i);
  }
  // Has to wait until now: SegNum is written before SegDone, so the map is not yet known when the
  // connection count is read.
  clampConnectionsToMap();
  // What was just read is already in the file, so an item with an address does not start out
  // asking to be saved.
  if (hasUrl_) ClearDirty();
}

}  // namespace items
