// The conditions of "if " lines and item Conditions, the script's message boxes, and the
// tokenizer they share with the statements.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/script.h"
#include "app/store/ini_data.h"
#include "app/store/no_case.h"
#include "app/store/settings.h"
#include "platform/file.h"
#include "ui/model/message_box.h"

namespace {

// Unanswered script boxes close by themselves after this long: a build left alone must still
// get on with its downloads.
constexpr int kScriptBoxSeconds = 180;

std::string token(const std::vector<std::string>& tokens, size_t n) {
  return n < tokens.size() ? tokens[n] : std::string();
}

// Scripts written for the classic desktop system ask which family of it they run on. There is
// none here; the machine counts as the newest family, because a build that asks "xp or later?"
// or "vista?" wants a modern system, and one that asks "9x?" or "2000?" wants an old one.
// Unknown words are true, as every unknown condition is.
bool windowsVersionHolds(std::string_view version) {
  if (EqualsNoCase(version, "xp") || EqualsNoCase(version, "vista")) return true;
  if (EqualsNoCase(version, "2000") || EqualsNoCase(version, "9x") ||
      EqualsNoCase(version, "other"))
    return false;
  return true;
}

// The script's number as an unsigned 32-bit value: its leading decimal number, a negative one
// taken as its 32-bit two's complement and anything beyond the range held at the nearest end.
uint32_t dwordOf(std::string_view text) {
  const int64_t n = ParseIniInteger(text);
  if (n < 0) {
    const int64_t low = std::max<int64_t>(n, std::numeric_limits<int32_t>::min());
    return static_cast<uint32_t>(static_cast<int32_t>(low));
  }
  return static_cast<uint32_t>(std::min<int64_t>(n, std::numeric_limits<uint32_t>::max()));
}

// Whether `order` (<0, 0, >0, left against right) satisfies the operator; unknown ones are true.
bool orderHolds(int order, std::string_view op) {
  if (op == "=" || op == "==") return order == 0;
  if (op == "!=" || op == "<>") return order != 0;
  if (op == "<") return order < 0;
  if (op == ">") return order > 0;
  if (op == "<=") return order <= 0;
  if (op == ">=") return order >= 0;
  return true;
}

bool registryHolds(std::string_view type, std::string_view path, std::string_view op,
                   std::string_view value) {
  if (EqualsNoCase(type, "string"))
    return orderHolds(CompareNoCase(ReadRegistryString(path), value), op);
  if (EqualsNoCase(type, "dword")) {
    const uint32_t stored = ReadRegistryDword(path);
    const uint32_t wanted = dwordOf(value);
    return orderHolds(stored < wanted ? -1 : (stored > wanted ? 1 : 0), op);
  }
  return true;
}

// Clears a flag when the scope ends, whatever the box returned.
class ShowingScope {
 public:
  explicit ShowingScope(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  ~ShowingScope() { flag_.store(false); }
  ShowingScope(const ShowingScope&) = delete;
  ShowingScope& operator=(const ShowingScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

std::string CHMScript::Unquote(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  return std::string(text);
}

std::vector<std::string> CHMScript::Tokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  char quote = 0;
  for (const char c : line) {
    if (quote) {
      if (c == quote) quote = 0;
      current += c;
    } else if (c == ' ') {
      tokens.push_back(Unquote(current));
      current.clear();
    } else {
      if (c == '"' || c == '\'') quote = c;
      current += c;
    }
  }
  tokens.push_back(Unquote(current));
  return tokens;
}

bool CHMScript::Evaluate(std::string_view line) {
  const std::vector<std::string> tokens = Tokens(line);
  const std::string word = token(tokens, 1);
  if (EqualsNoCase(word, "message")) return askQuestion(token(tokens, 2));
  if (EqualsNoCase(word, "windows")) return windowsVersionHolds(token(tokens, 2));
  if (EqualsNoCase(word, "file")) return platform::FileExists(token(tokens, 2));
  if (EqualsNoCase(word, "notfile")) return !platform::FileExists(token(tokens, 2));
  if (EqualsNoCase(word, "registry"))
    return registryHolds(token(tokens, 2), token(tokens, 3), token(tokens, 4), token(tokens, 5));
  return true;
}

void CHMScript::showMessage(std::string_view text) {
  ShowingScope showing(messageShowing_);
  ui::ShowMessage(text, ui::MB_OK, kScriptBoxSeconds);
}

bool CHMScript::askQuestion(std::string_view question) {
  ShowingScope showing(messageShowing_);
  // Yes is the first button, so a question nobody answers counts as Yes.
  return ui::ShowMessage(question, ui::MB_YESNO | ui::MB_ICONQUESTION, kScriptBoxSeconds) ==
         ui::IDYES;
}
