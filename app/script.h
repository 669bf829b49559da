#pragma once
// CHMScript: the small line-oriented condition script a build may carry. On a first run it lets
// the build adapt its file list to the machine: ask yes/no questions, test files and registry
// values, show messages and add download items. Each download item may also carry a Condition,
// one script "if" line; items whose condition is false are dropped before anything is shown.
// docs/condition-script.md describes the language.
//
// Nothing here fails: an unknown statement is ignored, an unknown condition is true, a program
// without a script block gives an empty script, and an unbalanced script ends instead of
// looping.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace items {
class DownloadList;
}

// The markers around the script block that the build tool appends after the build data block,
// turned round at run time like the build data markers: the program never holds them forward.
struct ScriptMarkers {
  static std::string Start();  // "----START-SCRIPT----"
  static std::string End();    // "----END-SCRIPT----"
};

class CHMScript {
 public:
  // The list that add and insert fill. It must outlive the script.
  explicit CHMScript(items::DownloadList& list) : list_(list) {}
  CHMScript(const CHMScript&) = delete;
  CHMScript& operator=(const CHMScript&) = delete;

  // Replaces the script by this text and prepares it: lines split at LF and trimmed, empty and
  // "//" lines dropped, every if/else matched with its endif. The next line to run is the first.
  void Load(std::string_view text);
  // Loads the script block of a branded program file (searched from the build data offset on).
  // A file without a complete block, or one that cannot be read, gives an empty script; the
  // result says whether a block was found.
  bool LoadFromProgram(const std::string& programPath);

  // Runs the script from its first line until it ends.
  void Run();
  // Runs the line with this index and moves the next line on (past a skipped block when the
  // line is a false "if " or an "else"). True when the script is to end: done, exitscript, a
  // jump with no target, or an index outside the script.
  bool RunLine(int32_t line);
  // The condition of an "if " line or of an item's Condition; token 0 is not looked at.
  // Unknown conditions, types and operators are true.
  bool Evaluate(std::string_view line);

  // The effect of add and insert (also used for downloads a page adds). `address` may be a
  // field list "url=...|name=...|image=..."; run is the word "run" (any case) or anything else;
  // size is a decimal text ("" for unknown). With insert every slot first moves up one so the
  // item becomes slot 0. The slot that received the item, or -1 when the address is empty or no
  // slot is free.
  int32_t AddItem(std::string_view address, std::string_view name, std::string_view run,
                  std::string_view size, bool insert);

  // Where added items are saved: their file path is this folder and the address's file name.
  // Empty (the default): not known yet, the file path is left unset.
  void SetDownloadFolder(std::string folder) { downloadFolder_ = std::move(folder); }

  bool ItemsAdded() const { return itemsAdded_; }
  // True while a message or question of the script is on screen.
  bool MessageShowing() const { return messageShowing_.load(); }
  const std::vector<std::string>& Lines() const { return lines_; }
  // Per line: the index of the line to continue at when the line skips, 0 for none.
  const std::vector<int32_t>& Jumps() const { return jumps_; }
  int32_t NextLine() const { return nextLine_; }

  // A line split at single blanks outside double or single quotes (two blanks in a row give an
  // empty token), each token with one pair of enclosing quotes removed.
  static std::vector<std::string> Tokens(std::string_view line);
  // Removes one pair of enclosing double or single quotes.
  static std::string Unquote(std::string_view text);

 private:
  void prepare();
  bool jumpFrom(int32_t line);
  void showMessage(std::string_view text);
  bool askQuestion(std::string_view question);

  items::DownloadList& list_;
  std::string downloadFolder_;
  std::vector<std::string> lines_;
  std::vector<int32_t> jumps_;
  int32_t nextLine_ = 0;
  bool itemsAdded_ = false;
  std::atomic<bool> messageShowing_{false};
};

// The first-run check of every item's Condition, slots 0 to 100: an item whose condition is
// false is cleared and the slots above close the gap, and the item that moved into its slot is
// checked next. True when any item was dropped.
bool ApplyItemConditions(items::DownloadList& list, CHMScript& script);
