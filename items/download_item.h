#pragma once
// DownloadItem: one file to download. It holds the address and its alternates, where the file
// is saved, how much of it is done, the segment layout and checksums, and the flags and texts
// the transfer engine and the window keep with it, together with the key/value text form that
// the download list file and the build data store it in.
//
// Threads: the list-saving worker serialises items while the user-interface thread changes
// them. String fields are copied and stored under the item's lock (the machine-wide "HM<slot>"
// plus an in-process mutex, so a lock left busy by a stuck peer can never let two of our own
// threads tear a string). Numbers are relaxed atomics and need no lock. Never call one locked
// member from inside another: the locks are not recursive.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "items/list_flags.h"

namespace items {

inline constexpr int32_t kSlotCount = 101;  // slots 0..100
inline constexpr int32_t kAlternateCount = 16;
inline constexpr int32_t kMaxSegments = 500;

// Words of the ExtraInfo field.
inline constexpr std::string_view kNoAccelerate = "NOACCELERATE";
inline constexpr std::string_view kNoTestRest = "NOTESTREST";
inline constexpr std::string_view kNoStat = "NOSTAT";
inline constexpr std::string_view kFormatWarned = "FMTWARN";
inline constexpr std::string_view kUserFileName = "USERFN";
// The piece checksums failed too often and were set aside for the rest of the download: the
// file may finish, but it is not what the build describes and is never run or opened.
inline constexpr std::string_view kUnverified = "UNVERIFIED";
// The item's file was created by the program for this item (not found on disk): only then may
// a rename remove it.
inline constexpr std::string_view kMadeFile = "MADEFILE";

// A number that any thread may read or set without a lock.
template <typename T>
class Relaxed {
 public:
  Relaxed(T value = T()) : value_(value) {}
  T get() const { return value_.load(std::memory_order_relaxed); }
  void set(T value) { value_.store(value, std::memory_order_relaxed); }
  operator T() const { return get(); }
  Relaxed& operator=(T value) {
    set(value);
    return *this;
  }

 private:
  std::atomic<T> value_;
};

// Run-time measurements of one alternate address; never stored.
struct AlternateStats {
  Relaxed<int32_t> latencyMs{10000};   // 10000: not measured, or no address
  Relaxed<int32_t> speedKBs{0};        // 0 while unmeasured
  Relaxed<int32_t> switchCount{0};     // connections moved onto this address
  Relaxed<int64_t> lastSwitchTick{0};  // tick of the last move onto it, 0 when none
  void reset();
};

// Placement of the download window; -1 each while unknown.
struct WindowRect {
  int32_t x = -1;
  int32_t y = -1;
  int32_t width = -1;
  int32_t height = -1;
};

// Called when a slot's item receives its first address, so the transfer engine can zero its
// per-slot counters. Install once at start-up.
using FirstAddressHook = void (*)(int32_t slot);
void SetFirstAddressHook(FirstAddressHook hook);

class DownloadItem {
 public:
  explicit DownloadItem(ListFlags* flags = nullptr);  // nullptr: a private ListFlags
  ~DownloadItem();
  DownloadItem(const DownloadItem&) = delete;
  DownloadItem& operator=(const DownloadItem&) = delete;

  // ---- Identity and bookkeeping ----
  int32_t Slot() const { return slot_; }  // -1 while not in the table
  void SetSlot(int32_t n);                // also sets SectionName() = "%04i"
  const std::string& SectionName() const { return sectionName_; }
  bool IsDirty() const { return dirty_; }
  void ClearDirty() { dirty_ = false; }
  void MarkDirty();                        // the item and the list need saving
  bool IsEmpty() const { return empty_; }  // no address
  bool HasUrl() const { return hasUrl_; }
  ListFlags& Flags() const { return *flags_; }

  // ---- Text form ----
  std::string Serialize();          // "key=value\r\n" lines; "" when the address is empty
  std::string SerializeSegments();  // segment block + "\r\n"; "" when the address is empty
  void SetFromKey(std::string_view key, std::string_view value);  // keys ignore case
  // After the last line of a section: recompute segment starts read as 0 (except the first)
  // and, when the item has an address, clear dirty.
  void FinishReading();
  void Clear();   // every field to its default (slot kept), empty
  void Remove();  // Clear, after deleting the torrent files; marks item and list dirty

  // ---- Addresses ----
  std::string GetAddress() const;  // the address in use (currentUrl over url); "" while empty
  void SetAddress(std::string_view text);  // takes prefixed (encoded) forms too
  std::string GetUrl() const;
  std::string GetSavedUrl() const;
  void SetSavedUrl(std::string_view v) { setText(Text::kSavedUrl, v); }
  // The address the item had before any redirect or alternate replaced it (URLsav, else URL).
  std::string GetFirstAddress() const;
  std::string GetCurrentUrl() const;
  void SetCurrentUrl(std::string_view v) { setText(Text::kCurrentUrl, v); }
  std::string GetUrlFileName() const { return text(Text::kUrlFileName); }
  // Alternates n = 0..15; others read as empty and are not set.
  std::string GetAlternate(int32_t n) const;  // "" while the item is empty
  void SetAlternate(int32_t n, std::string_view address) {
    setAlternateText(alternates_, n, address);
  }
  std::string GetAlternateUser(int32_t n) const { return alternateText(alternateUsers_, n); }
  void SetAlternateUser(int32_t n, std::string_view user) {
    setAlternateText(alternateUsers_, n, user);
  }
  std::string GetAlternatePassword(int32_t n) const {  // plain
    return alternateText(alternatePasswords_, n);
  }
  void SetAlternatePassword(int32_t n, std::string_view password) {
    setAlternateText(alternatePasswords_, n, password);
  }
  AlternateStats* GetAlternateStats(int32_t n);  // nullptr out of range
  int32_t GetHasAlternates() const { return number(Number::kHasAlternates); }
  void SetHasAlternates(int32_t v) { setNumber(Number::kHasAlternates, v); }

  // ---- Progress ----
  // The resume point. For an item that is not segmented, a local file now shorter than the
  // recorded point (a crash left it ahead of the data) moves it back first; see the .cpp.
  int64_t GetStart() const;
  void SetStart(int64_t bytes);  // negative -> 0
  int64_t GetSize() const { return size_; }
  void SetSize(int64_t bytes);  // negative -> 0
  std::string GetSizeText() const;
  std::string GetDoneText() const;
  int64_t GetSent() const { return sent_; }
  void SetSent(int64_t bytes);

  // ---- Text fields ----
  std::string GetTime() const { return text(Text::kTime); }
  void SetTime(std::string_view v) { setText(Text::kTime, v); }
  std::string GetFile() const { return text(Text::kFile); }
  // A path ending in '/' or '\' is completed with a safe name made from the address.
  void SetFile(std::string_view v) { setText(Text::kFile, v); }
  std::string GetSourceUrl() const { return text(Text::kSourceUrl); }
  void SetSourceUrl(std::string_view v) { setText(Text::kSourceUrl, v); }
  std::string GetReferer() const { return text(Text::kReferer); }
  void SetReferer(std::string_view v) { setText(Text::kReferer, v); }
  std::string GetLastModified() const { return text(Text::kLastModified); }
  void SetLastModified(std::string_view v) { setText(Text::kLastModified, v); }
  // The entity tag of the answer the bytes on disk came from, to resume the same version.
  std::string GetETag() const { return text(Text::kETag); }
  void SetETag(std::string_view v) { setText(Text::kETag, v); }
  std::string GetDescription() const { return text(Text::kDescription); }
  void SetDescription(std::string_view v) { setText(Text::kDescription, v); }
  std::string GetPercentText() const { return text(Text::kPercentText); }
  void SetPercentText(std::string_view v) { setText(Text::kPercentText, v); }
  std::string GetEstimateText() const { return text(Text::kEstimateText); }
  void SetEstimateText(std::string_view v) { setText(Text::kEstimateText, v); }
  std::string GetUser() const { return text(Text::kUser); }
  void SetUser(std::string_view v) { setText(Text::kUser, v); }
  std::string GetPassword() const { return text(Text::kPassword); }  // plain
  void SetPassword(std::string_view v) { setText(Text::kPassword, v); }
  std::string GetResumeAnswer() const { return text(Text::kResumeAnswer); }
  void SetResumeAnswer(std::string_view v) { setText(Text::kResumeAnswer, v); }
  std::string GetAddedAt() const { return text(Text::kAddedAt); }
  // "now" (any case) stores the local time as "YYYY/MM/DD hh:mm:ss".
  void SetAddedAt(std::string_view v) { setText(Text::kAddedAt, v); }
  std::string GetFolder() const { return text(Text::kFolder); }
  void SetFolder(std::string_view v) { setText(Text::kFolder, v); }
  std::string GetPlaylist() const { return text(Text::kPlaylist); }
  void SetPlaylist(std::string_view v) { setText(Text::kPlaylist, v); }
  std::string GetPostData() const { return text(Text::kPostData); }
  void SetPostData(std::string_view v) { setText(Text::kPostData, v); }
  std::string GetMimeType() const { return text(Text::kMimeType); }
  void SetMimeType(std::string_view v) { setText(Text::kMimeType, v); }
  std::string GetServerDate() const { return text(Text::kServerDate); }
  void SetServerDate(std::string_view v) { setText(Text::kServerDate, v); }
  // Whole-file checksum: "!" + base64 becomes upper-case hex; a text longer than 32 is cut to
  // after its first '=' and then to its last word; only lengths 0, 10, 32 and 40 are taken.
  // The item carries a whole-file digest or piece checksums: what the file must be is known,
  // and nothing a server says changes that.
  bool HasIntegrityChecks() const;
  std::string GetDigest() const { return text(Text::kDigest); }
  void SetDigest(std::string_view v) { setText(Text::kDigest, v); }
  void SetItemChecksum(std::string_view v) { SetDigest(v); }
  // Whole-file SHA-256 ("SHA256"): 64 hex digits, or "!" + base64 of the 32 bytes; any other
  // text is not taken. Where it is given it decides over the "MD5" digest.
  std::string GetSha256() const { return text(Text::kSha256); }
  void SetSha256(std::string_view v) { setText(Text::kSha256, v); }
  std::string GetExtraFlags() const { return text(Text::kExtraFlags); }  // plain
  void SetExtraFlags(std::string_view v) { setText(Text::kExtraFlags, v); }
  std::string GetExtraInfo() const { return text(Text::kExtraInfo); }
  void SetExtraInfo(std::string_view v) { setText(Text::kExtraInfo, v); }
  void AddExtraInfo(std::string_view word);        // appended after ", " unless present
  bool HasExtraInfo(std::string_view word) const;  // the text contains the word
  std::string GetCustom() const { return text(Text::kCustom); }
  void SetCustom(std::string_view v) { setText(Text::kCustom, v); }
  std::string GetCondition() const { return text(Text::kCondition); }
  void SetCondition(std::string_view v) { setText(Text::kCondition, v); }
  std::string GetTorrentFile() const { return text(Text::kTorrentFile); }
  void SetTorrentFile(std::string_view v) { setText(Text::kTorrentFile, v); }
  std::string GetTorrentAnnounceFile() const { return text(Text::kTorrentAnnounceFile); }
  void SetTorrentAnnounceFile(std::string_view v) { setText(Text::kTorrentAnnounceFile, v); }
  std::string GetTorrentInfoHash() const { return text(Text::kTorrentInfoHash); }
  void SetTorrentInfoHash(std::string_view v) { setText(Text::kTorrentInfoHash, v); }
  std::string GetTorrentAssistFile() const { return text(Text::kTorrentAssistFile); }
  void SetTorrentAssistFile(std::string_view v) { setText(Text::kTorrentAssistFile, v); }
  std::string GetTorrentBitfield() const { return text(Text::kTorrentBitfield); }
  void SetTorrentBitfield(std::string_view v) { setText(Text::kTorrentBitfield, v); }

  // ---- Numeric fields ----
  int32_t GetTorrentPieceLength() const { return number(Number::kTorrentPieceLength); }
  void SetTorrentPieceLength(int32_t v) { setNumber(Number::kTorrentPieceLength, v); }
  int32_t GetStupid() const { return number(Number::kStupid); }
  void SetStupid(int32_t v) { setNumber(Number::kStupid, v); }
  int32_t GetFml() const { return number(Number::kFml); }
  void SetFml(int32_t v) { setNumber(Number::kFml, v); }
  int32_t GetResumes() const { return number(Number::kResumes); }
  void SetResumes(int32_t v) { setNumber(Number::kResumes, v); }
  int32_t GetMirrorChecked() const { return number(Number::kMirrorChecked); }
  void SetMirrorChecked(int32_t v) { setNumber(Number::kMirrorChecked, v); }
  int32_t GetRolledBack() const { return number(Number::kRolledBack); }
  void SetRolledBack(int32_t v) { setNumber(Number::kRolledBack, v); }
  int32_t GetIsHtml() const { return number(Number::kIsHtml); }
  void SetIsHtml(int32_t v) { setNumber(Number::kIsHtml, v); }
  int32_t GetFtpSearch() const { return number(Number::kFtpSearch); }
  void SetFtpSearch(int32_t v) { setNumber(Number::kFtpSearch, v); }
  int32_t GetRunWhenDone() const { return number(Number::kRunWhenDone); }
  void SetRunWhenDone(int32_t v) { setNumber(Number::kRunWhenDone, v); }
  int32_t GetExtraNotify() const { return number(Number::kExtraNotify); }
  void SetExtraNotify(int32_t v) { setNumber(Number::kExtraNotify, v); }
  int32_t GetResumeNumber() const { return number(Number::kResumeNumber); }
  void SetResumeNumber(int32_t v) { setNumber(Number::kResumeNumber, v); }
  int32_t GetPriority() const { return number(Number::kPriority); }
  void SetPriority(int32_t v) { setNumber(Number::kPriority, v); }
  int32_t GetOrder() const { return number(Number::kOrder); }
  void SetOrder(int32_t v) { setNumber(Number::kOrder, v); }
  int32_t GetElapsed() const { return number(Number::kElapsed); }  // -1: not counted
  void SetElapsed(int32_t v) { setNumber(Number::kElapsed, v); }
  int32_t GetAutoSegment() const { return number(Number::kAutoSegment); }
  void SetAutoSegment(int32_t v) { setNumber(Number::kAutoSegment, v); }
  int32_t GetFmid() const { return number(Number::kFmid); }
  void SetFmid(int32_t v) { setNumber(Number::kFmid, v); }
  int32_t GetUpload() const { return number(Number::kUpload); }
  void SetUpload(int32_t v) { setNumber(Number::kUpload, v); }
  WindowRect GetWindowRect() const;
  void SetWindowRect(const WindowRect& rect);
  // A run-time counter the transfer engine keeps with the item; zeroed when the item receives
  // its first address, never stored.
  int32_t GetRunCounter() const { return runCounter_; }
  void SetRunCounter(int32_t v) { runCounter_ = v; }

  // ---- Segments ----
  bool IsSegmented() const { return number(Number::kSegmented) != 0; }
  int32_t GetSegmented() const { return number(Number::kSegmented); }
  void SetSegmented(int32_t v) { setNumber(Number::kSegmented, v); }  // 0: segment afresh
  int32_t GetSegmentConnections() const { return number(Number::kSegmentConnections); }
  void SetSegmentConnections(int32_t n);       // clamped to 1..500 and the number of segments
  std::string GetSegmentMap() const;           // one mark per segment, 'n' not done
  void SetSegmentMap(std::string_view marks);  // taken as it stands (first 500)
  int32_t SegmentCount() const { return segmentCount_; }
  int64_t GetSegmentSize() const { return segmentSize_; }
  void SetSegmentSize(int64_t bytes);
  // Position (first byte not known to be written) of segment n; 0 outside the map. A stored 0
  // rebuilds the whole layout first, so a request for segment 0 always does.
  int64_t SegmentPosition(int32_t n);
  int64_t StoredSegmentPosition(int32_t n) const;        // as stored, without the rebuild
  void SetSegmentPosition(int32_t n, int64_t position);  // ignored outside the map
  void RebuildSegmentPositions();  // size / count per segment, position j = j * size
  // Cuts the item into segments; the first segment still to fetch, or -1 when it was
  // segmented already or has no size.
  int32_t MakeSegments();
  bool MarkSegmentDone(int32_t n, int32_t mark);  // only a segment still 'n'; '0' + mark
  void ResetSegment(int32_t n);
  bool IsSegmentDone(int32_t n) const;  // true outside the map
  int32_t CountUndoneSegments() const;
  bool AllSegmentsDone() const { return CountUndoneSegments() == 0; }
  std::string GetPieceChecksum(int32_t n) const;
  // Within the map only (any n < 500 while it is empty); "!" + base64 becomes hex.
  void SetPieceChecksum(int32_t n, std::string_view checksum);

 private:
  enum class Text : uint8_t {
    kTime,
    kUrl,
    kSavedUrl,
    kCurrentUrl,
    kUrlFileName,
    kFile,
    kSourceUrl,
    kReferer,
    kLastModified,
    kDescription,
    kPercentText,
    kEstimateText,
    kUser,
    kPassword,
    kResumeAnswer,
    kAddedAt,
    kFolder,
    kPlaylist,
    kPostData,
    kMimeType,
    kServerDate,
    kDigest,
    kExtraFlags,
    kExtraInfo,
    kCustom,
    kCondition,
    kTorrentFile,
    kTorrentAnnounceFile,
    kTorrentInfoHash,
    kTorrentAssistFile,
    kTorrentBitfield,
    kETag,
    kSha256,
    kCount
  };
  enum class Number : uint8_t {
    kTorrentPieceLength,
    kStupid,
    kFml,
    kResumes,
    kMirrorChecked,
    kRolledBack,
    kIsHtml,
    kFtpSearch,
    kRunWhenDone,
    kExtraNotify,
    kResumeNumber,
    kPriority,
    kOrder,
    kElapsed,
    kAutoSegment,
    kFmid,
    kUpload,
    kWinX,
    kWinY,
    kWinW,
    kWinH,
    kHasAlternates,
    kSegmented,
    kSegmentConnections,
    kCount
  };
  class Guard;  // the item's lock
  using AlternateTexts = std::array<std::string, kAlternateCount>;
  struct KeyRule;

  std::string text(Text field) const;
  void setText(Text field, std::string_view value);
  std::string& slotOf(Text field) { return texts_[static_cast<size_t>(field)]; }
  const std::string& slotOf(Text field) const { return texts_[static_cast<size_t>(field)]; }
  int32_t number(Number field) const { return numbers_[static_cast<size_t>(field)]; }
  void setNumber(Number field, int32_t value);
  std::string addressRead(Text field) const;
  std::string alternateText(const AlternateTexts& table, int32_t n) const;
  void setAlternateText(AlternateTexts& table, int32_t n, std::string_view value);
  std::string completedFilePath(std::string_view path) const;  // caller holds the lock
  int32_t seedSlot() const { return slot_ < 0 ? 0 : slot_.get(); }
  int64_t rollBack(const std::string& file, int64_t start) const;
  static std::span<const KeyRule> keyRules();
  void applySavedAddress(std::string_view value);
  bool applySegmentKey(std::string_view key, std::string_view value);
  bool applyAlternateKey(std::string_view key, std::string_view value);
  void appendFields(std::string& out) const;  // caller holds the lock
  void resetFields();
  void clampConnectionsToMap();

  ListFlags* flags_;
  std::unique_ptr<ListFlags> ownFlags_;
  mutable std::mutex mutex_;

  Relaxed<int32_t> slot_{-1};
  std::string sectionName_;
  Relaxed<bool> dirty_{false};
  Relaxed<bool> empty_{true};
  Relaxed<bool> hasUrl_{false};
  Relaxed<int32_t> runCounter_{0};

  std::array<std::string, static_cast<size_t>(Text::kCount)> texts_;
  std::array<Relaxed<int32_t>, static_cast<size_t>(Number::kCount)> numbers_;
  mutable Relaxed<int64_t> start_{0};  // moved back by the resume-point getter
  Relaxed<int64_t> size_{0};
  Relaxed<int64_t> sent_{0};

  AlternateTexts alternates_;
  AlternateTexts alternateUsers_;
  AlternateTexts alternatePasswords_;
  std::array<AlternateStats, kAlternateCount> alternateStats_;

  Relaxed<int32_t> segmentCount_{0};
  std::array<std::atomic<char>, kMaxSegments> segmentMarks_{};
  Relaxed<int64_t> segmentSize_{0};
  std::array<Relaxed<int64_t>, kMaxSegments> segmentPositions_{};
  std::array<std::string, kMaxSegments> pieceChecksums_;
};

}  // namespace items
