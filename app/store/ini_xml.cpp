// The flat XML form of CIniData: elements nest into sections whose names are joined with '-',
// leaf elements and attributes become keys. Nothing is unescaped, as the writer escapes nothing.
#include <string>
#include <string_view>

#include "app/store/hidden_text.h"
#include "app/store/ini_data.h"
#include "app/store/memory.h"
#include "app/store/no_case.h"

namespace {

// Deeper nesting than any real block is read flat instead of recursing further.
constexpr int kMaxDepth = 64;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

// Line ends vanish without leaving a blank: "a\r\nb" becomes "ab".
std::string withoutLineEnds(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string_view unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

// One forward pass over the text by recursive descent. The reader keeps a reference and a view, so
// the store and the text must outlive it.
class IniXmlReader {
 public:
  IniXmlReader(CIniData& store, std::string_view text) : store_(store), text_(text) {}

  // With an empty element at depth 0, text outside the elements is not stored and no closing tag
  // can end the outermost loop.
  void Run() { parseContent("", "", 0); }

 private:
  // Reads the content of element `element` (whose section path is `path`) up to its closing tag.
  void parseContent(const std::string& path, const std::string& element, int depth) {
    bool hadChild = false;
    bool hadText = false;
    while (pos_ < text_.size()) {
      const size_t lt = text_.find('<', pos_);
      const std::string_view content =
          text_.substr(pos_, lt == std::string_view::npos ? std::string_view::npos : lt - pos_);
      // The value needs its own string: trim returns a view into the temporary from
      // withoutLineEnds, which dies with this statement.
      const std::string value(trim(withoutLineEnds(content)));
      if (!value.empty() && !element.empty()) {
        // path already ends with this element, so its text belongs to the enclosing section: with
        // path "a-b", element "b" becomes key "b" of section "a".
        store_.addUniqueUnlocked(parentOf(path, element), element, value);
        hadText = true;
      }
      if (lt == std::string_view::npos) {
        pos_ = text_.size();
        return;
      }
      const size_t gt = text_.find('>', lt);
      const std::string_view tag =
          text_.substr(lt, gt == std::string_view::npos ? std::string_view::npos : gt - lt + 1);
      pos_ = gt == std::string_view::npos ? text_.size() : gt + 1;

      // Skipped before hadChild is set, so a leaf that holds just a comment still stores its empty
      // key.
      if (StartsWithNoCase(tag, xmlDeclaration_) || tag.starts_with("<!--")) continue;
      if (tag.size() >= 2 && tag[1] == '/') {
        if (depth > 0 && EqualsNoCase(tagName(tag), element)) {
          // An empty leaf still names its key: it reads as empty, not as missing.
          if (!hadChild && !hadText) store_.addUniqueUnlocked(parentOf(path, element), element, "");
          return;
        }
        continue;  // a closing tag that closes nothing open here
      }
      hadChild = true;
      const bool selfClosing = tag.ends_with("/>");
      const std::string name = tagName(tag);
      // path is still the enclosing section here: inside "a", an element b with x="1" and
      // value="2" stores x=1 and b=2, both in section "a".
      storeAttributes(path, name, tag, selfClosing);
      // At the depth limit the loop already running goes on, so text of deeper elements is stored
      // under the element at the limit.
      if (selfClosing || name.empty() || depth >= kMaxDepth) continue;
      parseContent(path.empty() ? name : path + "-" + name, name, depth + 1);
    }
  }

  // Takes off the whole element name instead of cutting at the last '-', since a name may hold '-'
  // itself: path "x-a-b" with element "a-b" gives "x". A path that is just the element gives the
  // empty section.
  static std::string parentOf(const std::string& path, const std::string& element) {
    const std::string suffix = "-" + element;
    if (path.size() > suffix.size() &&
        EqualsNoCase(std::string_view(path).substr(path.size() - suffix.size()), suffix))
      return path.substr(0, path.size() - suffix.size());
    return EqualsNoCase(path, element) ? std::string() : path;
  }

  static std::string tagName(std::string_view tag) {
    if (tag.starts_with("<")) tag.remove_prefix(1);
    if (tag.ends_with(">")) tag.remove_suffix(1);
    if (tag.starts_with("/")) tag.remove_prefix(1);
    tag = trim(tag);
    const size_t blank = tag.find_first_of(" \t\r\n");
    if (blank != std::string_view::npos) tag = tag.substr(0, blank);
    if (tag.ends_with("/")) tag.remove_suffix(1);
    return std::string(tag);
  }

  void storeAttributes(const std::string& path, const std::string& element, std::string_view tag,
                       bool selfClosing) {
    size_t at = tag.find_first_of(" \t\r\n");
    while (at != std::string_view::npos && at < tag.size()) {
      while (at < tag.size() && isBlank(tag[at]))
        ++at;
      const size_t end = tag.find_first_of(" \t\r\n", at);
      std::string_view word =
          tag.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      at = end;
      const size_t eq = word.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      std::string_view key = unquote(word.substr(0, eq));
      std::string_view raw = word.substr(eq + 1);
      // The tag's own ending must go before unquote can see a matching pair: x="1"/> loses '>'
      // first, then '/'.
      if (raw.ends_with(">")) raw.remove_suffix(1);
      if (selfClosing && raw.ends_with("/")) raw.remove_suffix(1);
      const std::string value(unquote(withoutLineEnds(raw)));
      if (EqualsNoCase(key, "value"))
        store_.addUniqueUnlocked(path, element, value);
      else
        store_.addUniqueUnlocked(path, key, value);
    }
  }

  CIniData& store_;
  std::string_view text_;
  // Shared by all recursion levels: an inner call leaves it after its closing tag, where the outer
  // loop goes on.
  size_t pos_ = 0;
  const std::string xmlDeclaration_ = CIniData::XmlDeclarationStart();
};

std::string CIniData::XmlDeclarationStart() {
  return RevealText("lmx?<");
}

// LoadFile's result is not used: when nothing can be read, the reader runs over an empty text and
// the call still returns true. False means an empty path.
bool CIniData::LoadXml(const std::string& path) {
  SetPath(path);
  if (path.empty()) return false;
  CMemory file;
  file.LoadFile(path);
  isXml_ = true;
  IniXmlReader(*this, file.View()).Run();
  dirty_ = false;
  loaded_ = true;
  return true;
}
