// DownloadItem: construction, the lock, the field setters and their rules, the address setter,
// clearing and removing.
#include "items/download_item.h"

#include <cstdio>

#include "app/store/memory.h"
#include "app/store/no_case.h"
#include "app/store/placeholders.h"
#include "app/store/sha256.h"
#include "items/address_encoding.h"
#include "items/download_item_internal.h"
#include "items/slot_errors.h"
#include "net/url/url.h"
#include "platform/file.h"
#include "platform/local_time.h"

namespace items {
namespace {

// Keeps the state of one download slot: texts sit behind the item's lock, while sizes and the
// empty and has-address flags are written outside it. Text setters normalise a value, store it
// under the lock and then call MarkDirty, which also raises the change flags in the shared
// ListFlags. SetAddress is the central path: it decodes the stored form, keeps the first address,
// derives the file name and, when the slot had no address before, starts its counters and errors
// afresh. Text reads copy under the lock and expand placeholders after releasing it.
std::atomic<FirstAddressHook> firstAddressHook{nullptr};

// Every value is one line of the list file: a line end inside it would split the record and
// turn the rest of the value into lines of their own.
std::string oneLine(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string localTimeText() {
  const platform::LocalTime t = platform::localTimeNow();
  char text[64];
  std::snprintf(text, sizeof text, "%04i/%02i/%02i %02i:%02i:%02i", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// The whole-file checksum rules; false when the value is not taken.
bool normaliseDigest(std::string& value) {
  // The '!' form becomes hex first, so the lengths tested below count hex digits: 20 raw bytes
  // arrive as 40 characters.
  value = checksumText(value);
  // A longer value may carry text around the digest: "SHA1 (a.iso) = " followed by 40 digits loses
  // everything through the '=', and then only its last word is kept.
  if (value.size() > 32) {
    if (const size_t eq = value.find('='); eq != std::string::npos) value.erase(0, eq + 1);
    // The last blank-separated word.
    const size_t end = value.find_last_not_of(" \t");
    if (end == std::string::npos) {
      value.clear();
    } else {
      const size_t space = value.find_last_of(" \t", end);
      // With no blank found, space is npos and end - space wraps to end + 1, the whole length: end
      // 39 gives 40 characters.
      value = value.substr(space == std::string::npos ? 0 : space + 1, end - space);
    }
  }
  const size_t n = value.size();
  // Empty is accepted so that a digest can be cleared.
  return n == 0 || n == 10 || n == 32 || n == 40;
}

}  // namespace

// The reference stays valid after the call, since the table is a function-local static, built once
// even when several threads arrive first.
const std::string& itemLockName(int32_t slot) {
  // Built once for every slot; an item without a slot uses slot 0's.
  static const auto names = [] {
    std::array<std::string, kSlotCount> built;
    for (int32_t i = 0; i < kSlotCount; ++i)
      built[static_cast<size_t>(i)] = "HM" + std::to_string(i);
    return built;
  }();
  return names[slot >= 0 && slot < kSlotCount ? static_cast<size_t>(slot) : 0];
}

std::string trimmedText(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  // Blanks between words stay: " a b " has first 1 and last 3, so 3 characters are taken from
  // position 1.
  return std::string(text.substr(first, last - first + 1));
}

// A leading '!' marks Base64 of the raw digest bytes, which comes back as hex; other text is
// returned unchanged.
std::string checksumText(std::string_view value) {
  if (value.empty() || value.front() != '!') return std::string(value);
  CMemory bytes;
  bytes.Base64Decode(value.substr(1));
  return bytes.HexEncode();
}

void AlternateStats::reset() {
  latencyMs = 10000;
  speedKBs = 0;
  switchCount = 0;
  lastSwitchTick = 0;
}

// One hook serves the whole process: a later call replaces it, and a null hook turns the call in
// SetAddress off.
void SetFirstAddressHook(FirstAddressHook hook) {
  firstAddressHook.store(hook);
}

// An item made without a list's flags owns a private set, so flags_ is never null and the setters
// use it unchecked. Flags passed in must outlive the item.
DownloadItem::DownloadItem(ListFlags* flags) : flags_(flags) {
  if (!flags_) {
    ownFlags_ = std::make_unique<ListFlags>();
    flags_ = ownFlags_.get();
  }
  resetFields();
}

DownloadItem::~DownloadItem() = default;

void DownloadItem::SetSlot(int32_t n) {
  slot_ = n;
  char name[16];
  // Slot 7 becomes "0007"; the buffer has room for the longest 32-bit value with its sign.
  std::snprintf(name, sizeof name, "%04i", n);
  sectionName_ = name;
}

void DownloadItem::MarkDirty() {
  dirty_ = true;
  flags_->listDirty = true;
  flags_->listChanged = true;
}

std::string DownloadItem::text(Text field) const {
  std::string copy;
  {
    Guard guard(*this);
    copy = slotOf(field);
  }
  return ApplyNamePlaceholders(copy);
}

// A digest that fails its rule returns before anything is stored, so the old value stays and the
// item is not marked dirty.
void DownloadItem::setText(Text field, std::string_view value) {
  std::string stored = oneLine(value);
  if (field == Text::kAddedAt && EqualsNoCase(value, "now")) stored = localTimeText();
  if (field == Text::kDigest && !normaliseDigest(stored)) return;
  if (field == Text::kSha256) {
    stored = checksumText(trimmedText(stored));
    if (!stored.empty() && !IsSha256Text(stored)) return;
  }
  // Display texts and the torrent strings are often set again to the same value; the item
  // stays clean then.
  bool compare = false;
  // Fields outside this list mark the item dirty even when the value is the same.
  switch (field) {
    case Text::kPercentText:
    case Text::kEstimateText:
    case Text::kResumeAnswer:
    case Text::kAddedAt:
    case Text::kTorrentFile:
    case Text::kTorrentAnnounceFile:
    case Text::kTorrentInfoHash:
    case Text::kTorrentAssistFile:
    case Text::kTorrentBitfield:
      compare = true;
      break;
    default:
      break;
  }
  {
    Guard guard(*this);
    // Done under the lock, because completedFilePath reads the address and its file name without
    // locking.
    if (field == Text::kFile) stored = completedFilePath(stored);
    std::string& current = slotOf(field);
    if (compare && current == stored) return;
    current = std::move(stored);
  }
  MarkDirty();
}

void DownloadItem::setNumber(Number field, int32_t value) {
  numbers_[static_cast<size_t>(field)] = value;
  MarkDirty();
}

// The caller holds the lock. A path ending in a slash is a folder and gets the address's file name
// appended: "/data/" with "a.zip" gives "/data/a.zip". Without an address the folder stays as it
// is, so the address has to be set before the folder for this to work.
std::string DownloadItem::completedFilePath(std::string_view path) const {
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) return std::string(path);
  const std::string& url = slotOf(Text::kUrl);
  if (url.empty()) return std::string(path);
  return std::string(path) + MakeSafeFileName(slotOf(Text::kUrlFileName));
}

// ---- Addresses ----

std::string DownloadItem::addressRead(Text field) const {
  if (empty_) return {};
  return text(field);
}

std::string DownloadItem::GetAddress() const {
  if (empty_) return {};
  std::string address;
  {
    Guard guard(*this);
    // Both addresses are looked at under one lock, so a change between the two reads cannot mix
    // them.
    const std::string& current = slotOf(Text::kCurrentUrl);
    address = current.empty() ? slotOf(Text::kUrl) : current;
  }
  return ApplyNamePlaceholders(address);
}

std::string DownloadItem::GetUrl() const {
  return addressRead(Text::kUrl);
}
std::string DownloadItem::GetSavedUrl() const {
  return addressRead(Text::kSavedUrl);
}
std::string DownloadItem::GetFirstAddress() const {
  // SetAddress fills the saved address only when a second one replaces the first; until then the
  // URL itself is still the first.
  std::string saved = GetSavedUrl();
  return saved.empty() ? GetUrl() : saved;
}
std::string DownloadItem::GetCurrentUrl() const {
  return addressRead(Text::kCurrentUrl);
}

void DownloadItem::SetAddress(std::string_view text) {
  // Read before anything changes, because the end of the method needs to know whether this is the
  // slot's first address.
  const bool hadUrl = hasUrl_;
  // A commented-out or empty address line never replaces a real one.
  if ((text.empty() || text.front() == '#') && hadUrl) return;
  bool encoded = false;
  // Line ends are dropped after decoding, since the decoded text can hold some that the stored
  // form did not show.
  const std::string address = oneLine(decodeAddress(text, addressSeed(seedSlot()), &encoded));
  // One encoded address switches encoding on for the whole list; nothing here switches it off
  // again.
  if (encoded) flags_->encodeUrls = true;
  bool nowEmpty = true;
  {
    Guard guard(*this);
    std::string& url = slotOf(Text::kUrl);
    if (address == url) return;
    if (url.empty()) numbers_[static_cast<size_t>(Number::kUpload)] = 0;
    if (address.starts_with("torrpeer://")) return;
    // The first address is kept when a redirect or an alternate takes over, so what the build
    // asked for stays known apart from what a server answered.
    std::string& saved = slotOf(Text::kSavedUrl);
    // With addresses A, B and C set in turn, A is saved when B arrives and is left alone when C
    // does.
    if (saved.empty() && !url.empty()) saved = url;
    url = trimmedText(address);
    slotOf(Text::kUrlFileName) = url.empty() ? std::string() : GetURLFileName(url);
    nowEmpty = url.empty();
  }
  numbers_[static_cast<size_t>(Number::kStupid)] = 0;
  MarkDirty();
  // Address reads return nothing while empty_ is set, so it changes only after the text is in
  // place.
  empty_ = nowEmpty;
  hasUrl_ = !nowEmpty;
  const int32_t slot = slot_;
  // Only a change from no address to an address goes on; replacements, cleared items and items
  // without a slot stop here.
  if (hadUrl || nowEmpty || slot < 0) return;
  // The slot's first address: whatever the engine counted for its previous use starts afresh.
  if (const FirstAddressHook hook = firstAddressHook.load()) hook(slot);
  runCounter_ = 0;
  SlotErrors::Instance().Clear(slot);
  int32_t highest = flags_->highestSlot.load();
  // Raises the shared maximum without a lock. A failed exchange reloads highest, so if another
  // thread stores 9 while this one tries 5, the loop ends and 9 stays.
  while (highest < slot && !flags_->highestSlot.compare_exchange_weak(highest, slot)) {
  }
}

std::string DownloadItem::alternateText(const AlternateTexts& table, int32_t n) const {
  if (n < 0 || n >= kAlternateCount) return {};
  std::string copy;
  {
    Guard guard(*this);
    copy = table[static_cast<size_t>(n)];
  }
  return ApplyNamePlaceholders(copy);
}

// An index out of range is ignored without marking the item dirty. Unlike SetAddress, this does
// not decode a prefix.
void DownloadItem::setAlternateText(AlternateTexts& table, int32_t n, std::string_view value) {
  if (n < 0 || n >= kAlternateCount) return;
  {
    Guard guard(*this);
    table[static_cast<size_t>(n)] = oneLine(value);
  }
  MarkDirty();
}

std::string DownloadItem::GetAlternate(int32_t n) const {
  return empty_ ? std::string() : alternateText(alternates_, n);
}

// The pointer leads into the item itself, so it must not outlive it; an index out of range gives
// null.
AlternateStats* DownloadItem::GetAlternateStats(int32_t n) {
  if (n < 0 || n >= kAlternateCount) return nullptr;
  return &alternateStats_[static_cast<size_t>(n)];
}

// ---- Progress and display texts ----

void DownloadItem::SetStart(int64_t bytes) {
  // Clamped before the comparison, so a negative value on an item already at 0 does not mark it
  // dirty.
  if (bytes < 0) bytes = 0;
  if (start_ == bytes) return;
  start_ = bytes;
  MarkDirty();
}

void DownloadItem::SetSize(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  if (size_ == bytes) return;
  size_ = bytes;
  MarkDirty();
}

void DownloadItem::SetSent(int64_t bytes) {
  sent_ = bytes;
  MarkDirty();
}

std::string DownloadItem::GetSizeText() const {
  // Read once, so every branch below judges and prints the same value even if the size changes
  // meanwhile.
  const int64_t size = size_;
  char text[48];
  if (size <= 0) return "???";
  if (size < 1000) {
    std::snprintf(text, sizeof text, "%lu bytes", static_cast<unsigned long>(size));
  } else if (size <= 10'000'000) {
    // 5000 bytes gives "4k" as the division drops the remainder, and 10,000,000 gives "9765k"; one
    // byte more switches to "9.54MB".
    std::snprintf(text, sizeof text, "%luk", static_cast<unsigned long>(size / 1024));
  } else {
    std::snprintf(text, sizeof text, "%.2fMB", static_cast<double>(size) / 1024 / 1024);
  }
  return text;
}

std::string DownloadItem::GetDoneText() const {
  // A stored percent text wins, and resetFields sets it to "0%", so the calculation below runs
  // only once that text has been emptied.
  std::string percent = text(Text::kPercentText);
  if (!percent.empty()) return percent;
  const int64_t size = size_;
  if (size == 0) return "0%";
  char done[24];
  // Multiplying first keeps the integer division useful: 50 of 200 bytes is 5000 / 200 = 25, where
  // 50 / 200 would be 0.
  std::snprintf(done, sizeof done, "%i%%", static_cast<int>(GetStart() * 100 / size));
  return done;
}

void DownloadItem::AddExtraInfo(std::string_view word) {
  {
    Guard guard(*this);
    std::string& info = slotOf(Text::kExtraInfo);
    // The same substring test as in HasExtraInfo, so a word skipped here is still reported as
    // present there.
    if (info.find(word) != std::string::npos) return;
    if (!info.empty()) info += ", ";
    info += word;
  }
  MarkDirty();
}

bool DownloadItem::HasExtraInfo(std::string_view word) const {
  Guard guard(*this);
  return slotOf(Text::kExtraInfo).find(word) != std::string::npos;
}

WindowRect DownloadItem::GetWindowRect() const {
  return {number(Number::kWinX), number(Number::kWinY), number(Number::kWinW),
          number(Number::kWinH)};
}

void DownloadItem::SetWindowRect(const WindowRect& rect) {
  // Written directly instead of through setNumber, so the four values mark the item dirty once.
  numbers_[static_cast<size_t>(Number::kWinX)] = rect.x;
  numbers_[static_cast<size_t>(Number::kWinY)] = rect.y;
  numbers_[static_cast<size_t>(Number::kWinW)] = rect.width;
  numbers_[static_cast<size_t>(Number::kWinH)] = rect.height;
  MarkDirty();
}

// ---- Clearing ----

void DownloadItem::resetFields() {
  {
    Guard guard(*this);
    for (std::string& t : texts_)
      t.clear();
    slotOf(Text::kPercentText) = "0%";
    slotOf(Text::kResumeAnswer) = "???";
    for (auto* table : {&alternates_, &alternateUsers_, &alternatePasswords_})
      for (std::string& t : *table)
        t.clear();
    for (std::string& t : pieceChecksums_)
      t.clear();
    segmentCount_ = 0;
  }
  for (auto& n : numbers_)
    n = 0;
  numbers_[static_cast<size_t>(Number::kPriority)] = 3;
  numbers_[static_cast<size_t>(Number::kOrder)] = -1;
  // Starting at -1 keeps a rectangle that was never set apart from one placed at 0, 0.
  for (Number f : {Number::kWinX, Number::kWinY, Number::kWinW, Number::kWinH})
    numbers_[static_cast<size_t>(f)] = -1;
  numbers_[static_cast<size_t>(Number::kSegmentConnections)] = 1;
  start_ = 0;
  size_ = 0;
  sent_ = 0;
  segmentSize_ = 0;
  for (auto& mark : segmentMarks_)
    mark.store('\0', std::memory_order_relaxed);
  for (auto& position : segmentPositions_)
    position = 0;
  for (AlternateStats& stats : alternateStats_)
    stats.reset();
  runCounter_ = 0;
}

// The slot and section name survive, and the item is not marked dirty; Remove does that itself.
void DownloadItem::Clear() {
  resetFields();
  hasUrl_ = false;
  empty_ = true;
}

void DownloadItem::Remove() {
  std::string torrentFiles[2];
  {
    Guard guard(*this);
    slotOf(Text::kUrl).clear();
    slotOf(Text::kSavedUrl).clear();
    // The paths are copied before Clear wipes them, and the files are deleted after the lock is
    // released, so disk access does not hold up other threads.
    torrentFiles[0] = slotOf(Text::kTorrentFile);
    torrentFiles[1] = slotOf(Text::kTorrentAnnounceFile);
  }
  // A torrent file that cannot be deleted is left behind; nothing depends on it any more.
  for (const std::string& path : torrentFiles)
    if (!path.empty() && platform::FileExists(path)) platform::RemoveFile(path);
  Clear();
  hasUrl_ = false;
  empty_ = true;
  MarkDirty();
}

}  // namespace items
