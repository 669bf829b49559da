/*
 * Reads a Metalink of version 3 or 4 with expat and turns it into the same Manifest a hand-written
 * INI file would give. Expat calls static handlers that pass on to one Reader: start() notes
 * attributes and state, onText() gathers characters, and end() uses the finished text to fill the
 * current file. The first failure is kept as the reason and stops the parser. readMetalink() then
 * writes each parsed file as one section, and takes over the publisher's pieces only when they
 * match the program's segment layout.
 */
#include "tools/build/metalink.h"

#include <expat.h>

#include <algorithm>
#include <cctype>

#include "app/store/no_case.h"
#include "platform/file.h"

namespace build_tool {
namespace {

constexpr std::string_view kNamespace4 = "urn:ietf:params:xml:ns:metalink";
constexpr std::string_view kNamespace3 = "http://www.metalinker.org/";
// Expat puts this between a namespace and a local name. XML 1.0 forbids the character in
// documents, so it cannot occur in either part.
constexpr char kNamespaceSeparator = '\x01';
constexpr size_t kMaxText = 64 * 1024;  // one element's text: far above any address or hash
constexpr size_t kMaxFiles = 100;
constexpr size_t kMaxUrls = 1000;
constexpr size_t kMaxPieces = 100000;
constexpr int kMaxDepth = 32;
constexpr int kMaxSegments = 499;
constexpr size_t kMaxAlternates = 16;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Line feeds are stripped too, since an element's text may stand on lines of its own between its
// tags.
std::string trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

bool isHex(std::string_view s, size_t length) {
  return s.size() == length &&
         s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool parseNumber(std::string_view s, int64_t& out) {
  // At most 18 digits keeps the value below 10^18, well inside int64_t, so std::stoll cannot
  // throw. Signs and blanks are refused, and out is left untouched on failure.
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  out = std::stoll(std::string(s));
  return true;
}

// "sha-256", "SHA256" -> "sha256".
std::string hashType(std::string_view type) {
  std::string out;
  for (char c : lower(type))
    if (c != '-') out += c;
  return out;
}

bool acceptedScheme(std::string_view address) {
  const std::string l = lower(address.substr(0, 8));
  return l.starts_with("http://") || l.starts_with("https://") || l.starts_with("ftp://");
}

// A name the publisher's own folder may hold: relative, no "." or ".." segments, no control
// characters or backslashes.
bool acceptableName(std::string_view name) {
  if (name.empty() || name.size() > 1024 || name.front() == '/') return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f) return false;
  size_t start = 0;
  // The <= gives one more round when the name ends in a slash: for "a/" start becomes 2, the size,
  // and the empty last segment is refused.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// Serves one parse only, because the state fields are never reset. It appends to the caller's
// vector, which must outlive it and may hold some files after a failure; parseMetalink() clears
// them.
class Reader {
 public:
  explicit Reader(std::vector<MetalinkFile>& files) : files_(files) {}

  bool parse(std::string_view text, std::string& error) {
    XML_Parser parser = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
    if (parser == nullptr) {
      error = "out of memory";
      return false;
    }
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Reader::onStart, &Reader::onEnd);
    XML_SetCharacterDataHandler(parser, &Reader::onText);
    XML_SetStartDoctypeDeclHandler(parser, &Reader::onDoctype);
    XML_SetEntityDeclHandler(parser, &Reader::onEntity);
    // The whole document goes in at once, hence the final flag 1. parseMetalink() has already
    // limited the size, which the cast to int relies on.
    const bool ok =
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    // A handler that called fail() also makes XML_Parse report an error. Its own reason is more
    // exact than expat's, so it is kept. The line and error code must be read before the parser is
    // freed.
    if (!ok && error_.empty()) {
      error_ = "not well-formed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser)) +
               ": " + XML_ErrorString(XML_GetErrorCode(parser));
    }
    XML_ParserFree(parser);
    if (ok && error_.empty() && version_ == 0) error_ = "not a Metalink file";
    if (ok && error_.empty() && files_.empty()) error_ = "the Metalink names no file";
    error = error_;
    return error_.empty();
  }

 private:
  struct Name {
    std::string_view space, local;
  };
  // The views point into expat's own string and hold only during the callback; anything kept
  // longer must be copied.
  static Name split(const XML_Char* full) {
    const std::string_view all(full);
    const size_t sep = all.find(kNamespaceSeparator);
    if (sep == std::string_view::npos) return {{}, all};
    return {all.substr(0, sep), all.substr(sep + 1)};
  }
  // Expat passes names and values in turn, ended by a null pointer. Attributes without a prefix
  // have no namespace, so prefixed ones such as xml:lang are passed over. A missing attribute
  // reads the same as an empty one.
  static std::string attribute(const XML_Char** attributes, std::string_view name) {
    for (size_t i = 0; attributes[i] != nullptr; i += 2)
      if (split(attributes[i]).local == name && split(attributes[i]).space.empty())
        return attributes[i + 1];
    return {};
  }

  // Expat may still make a callback after being stopped, for instance the end of an empty element,
  // so a later failure must not replace the first reason. XML_FALSE means the parse cannot be
  // resumed.
  void fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }
  std::string where() const {
    return "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": ";
  }

  // Entities are declared inside a document type declaration, so refusing it here also keeps short
  // input from expanding into long text.
  static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
    static_cast<Reader*>(self)->fail("a document type declaration is not accepted in a Metalink");
  }
  static void XMLCALL onEntity(void* self, const XML_Char*, int, const XML_Char*, int,
                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reader*>(self)->fail("entity declarations are not accepted in a Metalink");
  }

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<Reader*>(self)->start(split(name), attributes);
  }
  static void XMLCALL onEnd(void* self, const XML_Char* name) {
    static_cast<Reader*>(self)->end(split(name));
  }
  // Expat may hand over one element's text in several calls, so it is appended. The limit is
  // tested before the append, which keeps text_ from growing past kMaxText.
  static void XMLCALL onText(void* self, const XML_Char* text, int length) {
    auto* r = static_cast<Reader*>(self);
    if (r->text_.size() + static_cast<size_t>(length) > kMaxText) {
      r->fail(r->where() + "an element's text is too long");
      return;
    }
    r->text_.append(text, static_cast<size_t>(length));
  }

  void start(Name name, const XML_Char** attributes) {
    // Text before a child element is dropped here, so end() sees just the characters since the
    // last tag.
    text_.clear();
    if (++depth_ > kMaxDepth) return fail(where() + "elements nested too deep");
    if (depth_ == 1) {
      if (name.local != "metalink") return fail("not a Metalink file: the root is not <metalink>");
      if (name.space == kNamespace4) {
        version_ = 4;
      } else if (name.space == kNamespace3) {
        version_ = 3;
      } else {
        return fail("not a Metalink file of version 3 or 4 (namespace \"" +
                    std::string(name.space) + "\")");
      }
      return;
    }
    // Elements of foreign namespaces are ignored, but they have been counted in depth_, as end()
    // counts them down again.
    if (version_ == 4 ? name.space != kNamespace4 : name.space != kNamespace3) return;
    if (name.local == "file") {
      if (inFile_) return fail(where() + "a <file> inside a <file>");
      if (files_.size() == kMaxFiles)
        return fail("a build holds at most " + std::to_string(kMaxFiles) + " files");
      inFile_ = true;
      file_ = MetalinkFile{};
      file_.name = attribute(attributes, "name");
      if (!acceptableName(file_.name))
        return fail(where() + "a file needs a plain relative name: \"" + file_.name + "\"");
    } else if (!inFile_) {
      // Anything outside a file is passed over, such as the <files> element that wraps the list in
      // version 3.
      return;
    } else if (name.local == "url") {
      urlRank_ = 0;
      urlUsable_ = true;
      const std::string rank = attribute(attributes, version_ == 4 ? "priority" : "preference");
      if (!rank.empty()) {
        int64_t n = 0;
        if (!parseNumber(rank, n) || n > 999999)
          return fail(where() + "a url's " + (version_ == 4 ? "priority" : "preference") +
                      " must be a number: " + rank);
        // Lower ranks sort first. A version 3 preference of 100 becomes 999900 and so precedes a
        // preference of 90, which becomes 999910; a version 4 priority is used as it is.
        urlRank_ = version_ == 4 ? n : 1000000 - n;  // version 3: higher is preferred
      } else {
        urlRank_ = 1000000;  // unranked addresses come last, in their order
      }
      // Version 3 names the kind of source in type, so an http address typed bittorrent is left
      // out although its scheme would pass.
      const std::string type = lower(attribute(attributes, "type"));
      if (version_ == 3 && !type.empty() && type != "http" && type != "https" && type != "ftp")
        urlUsable_ = false;
    } else if (name.local == "hash") {
      // Kept for end(), because the digest itself is complete only at the closing tag.
      hashType_ = hashType(attribute(attributes, "type"));
    } else if (name.local == "pieces") {
      inPieces_ = true;
      const std::string type = hashType(attribute(attributes, "type"));
      int64_t length = 0;
      if (!parseNumber(attribute(attributes, "length"), length) || length <= 0)
        return fail(where() + "pieces need a length in bytes");
      piecesUsable_ = type == "sha1";
      // A second SHA-1 list replaces the first. Lists of other types leave the stored pieces
      // alone, and end() skips their hashes.
      if (piecesUsable_) {
        file_.pieceLength = length;
        file_.pieces.clear();
      }
    }
  }

  void end(Name name) {
    // Comes before the early return so that foreign elements balance the count made in start().
    --depth_;
    if (!inFile_ || (version_ == 4 ? name.space != kNamespace4 : name.space != kNamespace3)) {
      text_.clear();
      return;
    }
    const std::string value = trimmed(text_);
    text_.clear();
    if (name.local == "file") {
      inFile_ = false;
      if (file_.urls.empty())
        return fail("the file \"" + file_.name + "\" has no http, https or ftp address");
      // A stable sort keeps addresses of equal rank in document order. readMetalink() takes the
      // first as the URL and the following ones as alternates.
      std::stable_sort(file_.urls.begin(), file_.urls.end(),
                       [](const MetalinkUrl& a, const MetalinkUrl& b) { return a.rank < b.rank; });
      // A length without hashes is of no use; zero tells readMetalink() that there are no pieces.
      if (file_.pieceLength > 0 && file_.pieces.empty()) file_.pieceLength = 0;
      files_.push_back(std::move(file_));
    } else if (name.local == "url") {
      if (!urlUsable_ || !acceptedScheme(value)) return;  // torrents, mailto, ...: not ours
      if (file_.urls.size() == kMaxUrls) return fail(where() + "too many addresses for one file");
      for (char c : value)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
          return fail(where() + "an address holds a blank or control character");
      file_.urls.push_back({value, urlRank_});
    } else if (name.local == "size") {
      if (!parseNumber(value, file_.size))
        return fail(where() + "a size must be a number: " + value);
    } else if (name.local == "identity") {
      file_.identity = value.substr(0, 200);
    } else if (name.local == "pieces") {
      inPieces_ = false;
    } else if (name.local == "hash") {
      // Piece hashes and whole-file hashes share one element name, and inPieces_ tells them apart.
      // Pieces are stored in document order, which readMetalink() takes as their order in the
      // file.
      if (inPieces_) {
        if (!piecesUsable_) return;
        if (!isHex(value, 40)) return fail(where() + "a SHA-1 piece hash must be 40 hex digits");
        if (file_.pieces.size() == kMaxPieces) return fail(where() + "too many pieces");
        file_.pieces.push_back(lower(value));
        return;
      }
      const struct {
        const char* type;
        size_t digits;
        std::string* out;
      } kinds[] = {
          {"sha256", 64, &file_.sha256}, {"sha1", 40, &file_.sha1}, {"md5", 32, &file_.md5}};
      // A type outside the table, such as sha-512, matches nothing and is ignored. Digests are
      // stored in lower case.
      for (const auto& kind : kinds) {
        if (hashType_ != kind.type) continue;
        if (!isHex(value, kind.digits))
          return fail(where() + "a " + kind.type + " hash must be " + std::to_string(kind.digits) +
                      " hex digits");
        *kind.out = lower(value);
      }
    }
  }

  std::vector<MetalinkFile>& files_;
  XML_Parser parser_ = nullptr;
  std::string error_;
  std::string text_;
  // Stays 0 until the root element is accepted; parse() uses that to tell that no Metalink was
  // seen.
  int version_ = 0;
  int depth_ = 0;
  bool inFile_ = false;
  bool inPieces_ = false;
  bool piecesUsable_ = false;
  bool urlUsable_ = true;
  // Set with urlUsable_ when a url opens and read when it closes, since the address arrives in
  // between.
  int64_t urlRank_ = 0;
  std::string hashType_;
  MetalinkFile file_;
};

}  // namespace

bool parseMetalink(std::string_view text, std::vector<MetalinkFile>& files, std::string& error) {
  files.clear();
  if (text.size() > kMaxMetalinkBytes) {
    error = "the Metalink is larger than " + std::to_string(kMaxMetalinkBytes >> 20) + " MiB";
    return false;
  }
  Reader reader(files);
  if (!reader.parse(text, error)) {
    files.clear();
    return false;
  }
  return true;
}

bool readMetalink(const std::string& path, int pieceDigits, Manifest& manifest,
                  std::string& error) {
  std::string text;
  // The size is looked at first so that an oversized file is never loaded into memory.
  if (platform::FileSize(path) > static_cast<int64_t>(kMaxMetalinkBytes) ||
      !platform::ReadWholeFile(path, text)) {
    error = "cannot read the Metalink " + path + " (or it is over 16 MiB)";
    return false;
  }
  std::vector<MetalinkFile> files;
  if (!parseMetalink(text, files, error)) {
    error = path + ": " + error;
    return false;
  }
  const size_t slash = path.find_last_of('/');
  manifest.folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  manifest.sections.clear();
  // Only the first file's identity names the parcel. front() is valid because parse() fails when
  // there are no files.
  if (!files.front().identity.empty())
    manifest.sections.push_back({"Parcel", 0, {{"Name", files.front().identity}}});
  for (const MetalinkFile& file : files) {
    ManifestSection section{file.name, 0, {}};
    // Names differing only in case clash too, as Setup.exe and setup.exe would, in keeping with
    // the rule readManifest() applies to sections.
    for (const ManifestSection& other : manifest.sections)
      if (EqualsNoCase(other.name, file.name)) {
        error = path + ": the file \"" + file.name + "\" appears twice";
        return false;
      }
    auto& keys = section.keys;
    keys.emplace_back("URL", file.urls.front().address);
    // Index 0 is already the URL, so urls[1] becomes Alt0 and urls[16] becomes Alt15; further
    // addresses are dropped.
    for (size_t i = 1; i < file.urls.size() && i <= kMaxAlternates; ++i)
      keys.emplace_back("Alt" + std::to_string(i - 1), file.urls[i].address);
    const size_t cut = file.name.find_last_of('/');
    keys.emplace_back("Desc", cut == std::string::npos ? file.name : file.name.substr(cut + 1));
    if (file.size >= 0) keys.emplace_back("Size", std::to_string(file.size));
    if (!file.sha256.empty()) keys.emplace_back("SHA256", file.sha256);
    // The older digest, for programs that do not know SHA256: SHA-1 where given, else MD5.
    if (!file.sha1.empty() || !file.md5.empty())
      keys.emplace_back("MD5", file.sha1.empty() ? file.md5 : file.sha1);
    const std::string local = manifest.folder + "/" + file.name;
    // The publisher's pieces fit when they are the program's own segments: it cuts a file into
    // count segments of size / count bytes (the few bytes left over belong to no piece, and
    // are left to the whole-file digest), 1 to 499 of them.
    const int64_t count = file.pieceLength > 0 && file.size > 0 ? file.size / file.pieceLength : 0;
    // With size 1000 and pieces of 333, count is 3, 1000 / 3 gives 333 again, and the list must
    // hold 4 hashes, the last for the one byte left over. Pieces of 300 also give count 3, but 333
    // is not 300, so they do not fit.
    if (count >= 1 && count <= kMaxSegments && file.size / count == file.pieceLength &&
        file.pieces.size() ==
            static_cast<size_t>((file.size + file.pieceLength - 1) / file.pieceLength)) {
      keys.emplace_back("Seg", "1");
      keys.emplace_back("SegNum", std::to_string(std::min<int64_t>(2, count)));
      keys.emplace_back("SegSize", std::to_string(file.pieceLength));
      keys.emplace_back("SegDone", std::string(static_cast<size_t>(count), 'n'));
      // Only the first count hashes are written, which leaves out the one for the leftover bytes.
      // Each is cut to its first pieceDigits digits, so 10 keeps a quarter of the SHA-1.
      for (int64_t i = 0; i < count; ++i)
        keys.emplace_back("CS" + std::to_string(i), file.pieces[static_cast<size_t>(i)].substr(
                                                        0, static_cast<size_t>(pieceDigits)));
    } else if (platform::FileExists(local)) {
      // The section name doubles as the path below manifest.folder. With neither fitting pieces
      // nor a local copy, the section carries just the addresses, the size and the whole-file
      // digests the Metalink gave.
      keys.emplace_back("Local", file.name);  // measured: pieces of the program's own layout
    }
    manifest.sections.push_back(std::move(section));
  }
  return true;
}

}  // namespace build_tool
