#include "app/script.h"

#include <algorithm>

#include "app/build_data.h"
#include "app/program_file.h"
#include "app/store/hidden_text.h"
#include "app/store/ini_data.h"
#include "app/store/no_case.h"
#include "app/store/text.h"
#include "items/download_list.h"
#include "net/url/url.h"

namespace {

bool isEndIf(std::string_view line) {
  return StartsWithNoCase(line, "endif") || StartsWithNoCase(line, "end if");
}

std::string token(const std::vector<std::string>& tokens, size_t n) {
  return n < tokens.size() ? tokens[n] : std::string();
}

// The values of a "url=...|name=...|image=..." list. A value is quoted, or ends at the next '|'.
struct AddressFields {
  std::string url;
  std::string name;
  bool hasName = false;
  std::string image;
};

AddressFields readFields(std::string_view text) {
  AddressFields fields;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eq = text.find('=', pos);
    const size_t bar = text.find('|', pos);
    if (eq == std::string_view::npos || (bar != std::string_view::npos && bar < eq)) {
      if (bar == std::string_view::npos) break;  // a last field without '='
      pos = bar + 1;
      continue;
    }
    const std::string_view key = TrimSpace(text.substr(pos, eq - pos));
    std::string_view value;
    const size_t start = eq + 1;
    size_t next = std::string_view::npos;
    if (start < text.size() && (text[start] == '"' || text[start] == '\'')) {
      const size_t close = text.find(text[start], start + 1);
      value = text.substr(start + 1, close == std::string_view::npos ? close : close - start - 1);
      if (close != std::string_view::npos) next = text.find('|', close + 1);
    } else {
      next = text.find('|', start);
      value = text.substr(start, next == std::string_view::npos ? next : next - start);
    }
    if (EqualsNoCase(key, "url")) {
      fields.url = value;
    } else if (EqualsNoCase(key, "name")) {
      fields.name = value;
      fields.hasName = true;
    } else if (EqualsNoCase(key, "image")) {
      fields.image = value;
    }
    pos = next == std::string_view::npos ? text.size() : next + 1;
  }
  return fields;
}

// "my_tool-setup.exe?x=1" -> "My Tool".
std::string describe(std::string_view address) {
  std::string name = GetURLFileName(address);
  name = name.substr(0, name.find('?'));
  const size_t setup = std::min(name.find("-setup.exe"), name.find("-Setup.exe"));
  if (setup != std::string::npos) name.resize(setup);
  std::replace(name.begin(), name.end(), '_', ' ');
  std::replace(name.begin(), name.end(), '-', ' ');
  return CapitalizeWords(name);
}

}  // namespace

std::string ScriptMarkers::Start() {
  return RevealText("----TPIRCS-TRATS----");
}
std::string ScriptMarkers::End() {
  return RevealText("----TPIRCS-DNE----");
}

// --- Loading ----------------------------------------------------------------------------------

void CHMScript::Load(std::string_view text) {
  lines_.clear();
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = TrimSpace(text.substr(pos, end - pos));
    if (!line.empty() && !line.starts_with("//")) lines_.emplace_back(line);
    pos = end + 1;
  }
  prepare();
  nextLine_ = 0;
}

bool CHMScript::LoadFromProgram(const std::string& programPath) {
  Load({});
  ProgramFile program;
  if (!program.Open(programPath)) return false;
  const std::string start = ScriptMarkers::Start();
  const int64_t found = program.Find(start, kBuildDataSearchFrom);
  if (found < 0) return false;
  const int64_t from = found + static_cast<int64_t>(start.size());
  // A block cut off before its end marker is not trusted: whatever follows the program's data
  // (a signature) would be read as script lines.
  const int64_t end = program.Find(ScriptMarkers::End(), from);
  if (end < 0) return false;
  std::string text;
  if (!program.Read(from, end, text)) return false;
  Load(text);
  return true;
}

// Matches every if and else with the endif that closes its block. A block that is never closed
// keeps jump 0, "no target": running into its skip ends the script. A stray else (no open if)
// opens a block of its own, as though the part before it had run.
void CHMScript::prepare() {
  jumps_.assign(lines_.size(), 0);
  std::vector<int32_t> open;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    const auto index = static_cast<int32_t>(i);
    if (isEndIf(line)) {
      if (open.empty()) continue;  // a stray endif has no effect
      jumps_[static_cast<size_t>(open.back())] = index + 1;
      open.pop_back();
    } else if (StartsWithNoCase(line, "else")) {
      if (open.empty()) {
        open.push_back(index);
      } else {
        jumps_[static_cast<size_t>(open.back())] = index + 1;
        open.back() = index;
      }
    } else if (StartsWithNoCase(line, "if")) {
      open.push_back(index);
    }
  }
}

// --- Running ----------------------------------------------------------------------------------

void CHMScript::Run() {
  nextLine_ = 0;
  // Every line moves nextLine_ strictly forward (see jumpFrom), so this ends.
  while (nextLine_ >= 0 && nextLine_ < static_cast<int32_t>(lines_.size()))
    if (RunLine(nextLine_)) break;
}

bool CHMScript::jumpFrom(int32_t line) {
  const int32_t target = jumps_[static_cast<size_t>(line)];
  const auto count = static_cast<int32_t>(lines_.size());
  // No target (0), or one that is not ahead: the rest of the script cannot be trusted to make
  // progress, so it ends here.
  nextLine_ = target > line ? std::min(target, count) : count;
  return nextLine_ >= count;
}

bool CHMScript::RunLine(int32_t line) {
  const auto count = static_cast<int32_t>(lines_.size());
  if (line < 0 || line >= count) {
    nextLine_ = count;
    return true;
  }
  const std::string& text = lines_[static_cast<size_t>(line)];
  nextLine_ = line + 1;
  if (StartsWithNoCase(text, "if ")) return Evaluate(text) ? false : jumpFrom(line);
  if (StartsWithNoCase(text, "else")) return jumpFrom(line);
  if (isEndIf(text)) return false;
  if (StartsWithNoCase(text, "message")) {
    const size_t blank = text.find(' ');
    showMessage(Unquote(blank == std::string::npos ? std::string_view() : text.substr(blank + 1)));
    return false;
  }
  const bool insert = StartsWithNoCase(text, "insert");
  if (insert || StartsWithNoCase(text, "add")) {
    const std::vector<std::string> tokens = Tokens(text);
    AddItem(token(tokens, 1), token(tokens, 2), token(tokens, 3), token(tokens, 4), insert);
    return false;
  }
  if (StartsWithNoCase(text, "done") || StartsWithNoCase(text, "exitscript")) {
    nextLine_ = count;
    return true;
  }
  return false;  // anything else is ignored
}

// --- Items ------------------------------------------------------------------------------------

int32_t CHMScript::AddItem(std::string_view address, std::string_view name, std::string_view run,
                           std::string_view size, bool insert) {
  AddressFields fields;
  if (StartsWithNoCase(address, "url=")) {
    fields = readFields(address);
  } else {
    fields.url = address;
  }
  const std::string url(TrimSpace(fields.url));
  if (url.empty()) return -1;
  if (insert) {
    // Slot 100 comes round to the front, so it must be free; when it is not, the list is full.
    const items::DownloadItem* last = list_.Item(items::DownloadList::kSlotCount - 1);
    if (last && !last->IsEmpty()) return -1;
    list_.MakeRoomAtFront();
  }
  items::DownloadItem* item = nullptr;
  for (int32_t slot = 0; slot < items::DownloadList::kSlotCount && !item; ++slot) {
    items::DownloadItem* candidate = list_.EnsureItem(slot);
    if (candidate && candidate->IsEmpty()) item = candidate;
  }
  if (!item) return -1;

  item->SetAddress(url);
  if (!downloadFolder_.empty()) {
    const bool separated = downloadFolder_.back() == '/';
    // The name comes from an address a page may have supplied: it must stay inside the folder.
    item->SetFile(downloadFolder_ + (separated ? "" : "/") + MakeSafeFileName(GetURLFileName(url)));
  }
  item->SetRunWhenDone(EqualsNoCase(run, "run") ? 1 : 0);
  item->SetSize(size.empty() ? 0 : ParseIniInteger(size));
  const std::string description(fields.hasName ? fields.name : std::string(name));
  item->SetDescription(description.empty() ? describe(url) : description);
  item->SetCustom(fields.image);
  itemsAdded_ = true;
  return item->Slot();
}

bool ApplyItemConditions(items::DownloadList& list, CHMScript& script) {
  bool dropped = false;
  // A dropped item is cleared (so its condition goes with it) before it moves to slot 100: every
  // drop leaves one conditioned item fewer, and the loop ends.
  for (int32_t slot = 0; slot < items::DownloadList::kSlotCount;) {
    items::DownloadItem* item = list.Item(slot);
    const std::string condition = item ? item->GetCondition() : std::string();
    if (condition.empty() || script.Evaluate(condition)) {
      ++slot;
      continue;
    }
    item->Clear();
    item->MarkDirty();  // the list file still holds the item
    list.CloseGap(slot);
    dropped = true;
  }
  return dropped;
}
