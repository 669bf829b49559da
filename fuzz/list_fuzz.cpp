// The download list reader on arbitrary files. Whatever a list held when read, a full save must
// keep: read back, it holds the same items; and rewriting each unchanged record in place must
// succeed and change nothing either.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/store/line_reader.h"
#include "fuzz/fuzz_file.h"
#include "items/download_list.h"
#include "platform/file.h"

namespace {

// A full save syncs the file and its folder; on a memory file system that costs nothing, which
// makes the target several times faster.
const std::string& listFolder() {
  // Never destroyed, so that the clean-up at exit can still read it.
  static const std::string& folder = *new std::string([] {
    const std::string scratch = fuzzing::ScratchDir();  // also puts the lock files there
    setenv("HAULMARK_REGISTRY_DIR", (scratch + "/registry").c_str(), 1);
    char pattern[] = "/dev/shm/hm-list-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) return scratch;
    std::atexit([] {  // memory, not disk: give it back
      std::error_code ignored;
      std::filesystem::remove_all(listFolder(), ignored);
    });
    return std::string(pattern);
  }());
  return folder;
}

// What the list holds where it is written: every stored slot with an address, as its text.
std::string heldItems(items::DownloadList& list) {
  std::string out;
  for (int32_t slot = 0; slot < items::DownloadList::kStoredSlots; ++slot) {
    items::DownloadItem* item = list.Item(slot);
    if (!item) continue;
    const std::string text = item->Serialize();
    if (text.empty()) continue;
    out += std::to_string(slot) + '\n' + text + item->SerializeSegments();
  }
  return out;
}

// Whether an item read from its own text comes out the same. Not every value does: an address
// decoded from a prefix form may hold bytes that the CR form drops. Those are the item's rules,
// tested with the item; a list holding such an item says nothing about the list.
bool readsBackItself(items::DownloadItem& item, const items::ListFlags& listFlags) {
  items::ListFlags flags;
  flags.encodeUrls.store(listFlags.encodeUrls.load());
  items::DownloadItem fresh(&flags);
  fresh.SetSlot(item.Slot());
  const std::string text = item.Serialize() + item.SerializeSegments();
  ForEachIniLine(text, [&](std::string_view line) {
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos && eq > 0)
      fresh.SetFromKey(line.substr(0, eq), line.substr(eq + 1));
    return true;
  });
  fresh.FinishReading();
  return fresh.Serialize() + fresh.SerializeSegments() == text;
}

std::string heldAfterReading(const std::string& path) {
  items::DownloadList list(path);
  if (!list.LoadList()) __builtin_trap();
  return heldItems(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = listFolder() + "/input.data";
  {
    platform::File input;
    if (!input.Open(path, platform::File::Mode::CreateTruncate) || !input.Write(data, size))
      __builtin_trap();
  }
  platform::RemoveFile(items::DownloadList::CompanionPath(path, "000"));
  platform::RemoveFile(items::DownloadList::CompanionPath(path, "001"));

  std::string held;
  {
    items::DownloadList first(path);
    if (!first.LoadList()) __builtin_trap();
    for (int32_t slot = 0; slot < items::DownloadList::kStoredSlots; ++slot) {
      items::DownloadItem* item = first.Item(slot);
      if (item && !item->IsEmpty() && !readsBackItself(*item, first.Flags())) return 0;
    }
    held = heldItems(first);
    if (!first.SaveListNow()) __builtin_trap();
    if (heldAfterReading(path) != held) __builtin_trap();

    for (int32_t slot = 0; slot < items::DownloadList::kStoredSlots; ++slot) {
      items::DownloadItem* item = first.Item(slot);
      if (item && !item->IsEmpty() && !first.UpdateInPlace(*item)) __builtin_trap();
    }
  }
  if (heldAfterReading(path) != held) __builtin_trap();
  return 0;
}
