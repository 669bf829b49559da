/*
 * Turns text exchanged with a hosted page into decisions and scripts, without touching a browser.
 * Calls travel out of the page as a DOM event, through the relay script, into ParseBridgeCall; the
 * sender is then judged separately by JudgePageCall, which compares PageSource results. In the
 * other direction, PageCallScript and PageAskScript build code that the web view runs in the page,
 * quoting each value through ScriptString. Apart from the two script strings, built on first use,
 * and the counters in PageRefresh, the functions keep no state between calls.
 */
#include "ui/gtk/page_bridge.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

#include "app/store/no_case.h"
#include "app/store/utf8.h"

namespace ui::gtk {

namespace {

// Several names may share one command: pause, resume and control all give 2081. The name is what
// follows "button:" and is compared whole, without case.
struct ButtonLink {
  const char* name;
  int command;
};

// "next" and "ok" belong to the start-up page window; the download window ignores them.
constexpr std::array kButtons = {
    ButtonLink{"pause", 2081},       ButtonLink{"resume", 2081}, ButtonLink{"control", 2081},
    ButtonLink{"run", 2081},         ButtonLink{"next", 2089},   ButtonLink{"ok", 2089},
    ButtonLink{"cancel", 2082},      ButtonLink{"close", 2082},  ButtonLink{"openfolder", 2084},
    ButtonLink{"options", 2083},     ButtonLink{"later", 2080},  ButtonLink{"proxy", 2078},
    ButtonLink{"runwhendone", 2077}, ButtonLink{"about", 2070},
};

// ParseBridgeCall refuses a name that is not listed here, kFrameLinkCall aside. A function that
// posts from BridgeScript therefore needs its name here too, in the same letter case, or its calls
// are dropped.
constexpr std::array kBridgeNames = {
    "hmpIsHaulmarkParcel", "hmpSetWindowSize",     "hmpSetSpeedLimit",    "hmpClose",
    "hmpSetRunWhenDone",   "hmpAddDownload",       "hmpGetVersion",       "hmpCloseGames",
    "hmpSetUseRR",         "hmpSetDRStartWebPage", "hmpSetDRDoneWebPage", "hmpSetAbortWebPage",
};

constexpr char kSeparator = '\x1f';

}  // namespace

LinkAction ActionForLink(std::string_view address) {
  if (StartsWithNoCase(address, "button:")) {
    const std::string_view name = address.substr(7);
    for (const ButtonLink& b : kButtons)
      if (EqualsNoCase(name, b.name)) return {LinkAction::kCommand, b.command};
    // An unknown button stops here, so the tests for other schemes below never see a "button:"
    // address.
    return {LinkAction::kBlock, 0};
  }
  if (StartsWithNoCase(address, "res:") && address.size() >= 4 &&
      EqualsNoCase(address.substr(address.size() - 4), ".dll"))
    return {LinkAction::kCommand, 2088};
  if (StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://") ||
      EqualsNoCase(address, "about:blank"))
    return {LinkAction::kNavigate, 0};
  // A "res:N" page address ends here as well. The web view lets its own page through by comparing
  // addresses before it asks this function.
  return {LinkAction::kBlock, 0};
}

// Each posting function joins its name and arguments into one string: hmpSetWindowSize(640, 480)
// sends the name, "640" and "480" with U+001F between them. Posting brings back no answer from the
// program, so hmpGetSpeedLimit returns the value last set by this document, 0 at first. "| 0"
// turns anything that is not a number into 0, and the mask in hmpSetRunWhenDone keeps the low
// byte, so 257 becomes 1.
const std::string& BridgeScript() {
  static const std::string script = R"JS((function () {
  // Kept before the page's own scripts can change them.
  var doc = document, dispatch = EventTarget.prototype.dispatchEvent, Custom = CustomEvent;
  function post(name, a, b) {
    var parts = [name];
    if (a !== undefined) parts.push(String(a));
    if (b !== undefined) parts.push(String(b));
    dispatch.call(doc, new Custom('hmExternalCall', { detail: parts.join('\u001f') }));
    return true;
  }
  var speedLimit = 0;
  var external = {
    hmpIsHaulmarkParcel: function () { return true; },
    hmpSetWindowSize: function (w, h) { return post('hmpSetWindowSize', w | 0, h | 0); },
    hmpSetSpeedLimit: function (k) { speedLimit = k | 0; return post('hmpSetSpeedLimit', speedLimit); },
    hmpGetSpeedLimit: function () { return speedLimit; },
    hmpClose: function () { return post('hmpClose'); },
    hmpSetRunWhenDone: function (f) { return post('hmpSetRunWhenDone', (f | 0) & 0xff); },
    hmpAddDownload: function (t) { return post('hmpAddDownload', t); },
    hmpGetVersion: function () { return 104; },
    hmpCloseGames: function () { return true; },
    hmpSetUseRR: function () { return true; },
    hmpSetDRStartWebPage: function () { return true; },
    hmpSetDRDoneWebPage: function () { return true; },
    hmpSetAbortWebPage: function () { return true; }
  };
  Object.freeze(external);
  try {
    Object.defineProperty(window, 'external', { value: external, writable: false, configurable: false });
  } catch (e) {
    window.external = external;
  }
})();)JS";
  return script;
}

// The frame mark is added here, outside the page's reach, so event text cannot choose it. In a
// frame the click listener captures at the window, ahead of handlers on the link itself, and
// cancels the click so that no navigation starts. A click on button:run there sends "0", "#link"
// and "button:run". The raw href attribute is read, not the resolved address.
const std::string& BridgeRelayScript() {
  static const std::string script = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.hmExternal;
  if (!channel) return;
  var frame = window === window.top ? '1' : '0';
  function send(text) { channel.postMessage(frame + '\u001f' + text); }
  document.addEventListener('hmExternalCall', function (e) {
    if (typeof e.detail === 'string') send(e.detail);
  }, true);
  if (frame === '1') return;
  window.addEventListener('click', function (e) {
    var link = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!link || !/^\s*button:/i.test(link.getAttribute('href'))) return;
    e.preventDefault();
    send('#link\u001f' + String(link.getAttribute('href')).trim());
  }, true);
})();)JS";
  return script;
}

bool ParseBridgeCall(std::string_view message, BridgeCall& call) {
  // Clears what an earlier call left. On a false return the fields may still be partly filled, so
  // callers must look at the result first.
  call = {};
  // Tested before splitting, which bounds the number of parts a page can make the loop collect.
  if (message.size() > kBridgeMessageLimit) return false;
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = message.find(kSeparator, start);
    // A count of npos takes everything up to the end, which is the last part. An empty message
    // gives one empty part and fails the size test below.
    parts.push_back(message.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() < 2 || (parts[0] != "1" && parts[0] != "0")) return false;
  call.mainFrame = parts[0] == "1";
  call.name = parts[1];
  // A separator inside an argument splits it, so a known name may arrive with more or fewer
  // arguments than its function takes. Only the frame link has its count checked here.
  for (size_t i = 2; i < parts.size(); ++i)
    call.args.emplace_back(parts[i]);
  if (call.name == kFrameLinkCall) return call.args.size() == 1;
  for (const char* name : kBridgeNames)
    if (call.name == name) return true;
  return false;
}

std::string ScriptString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8Decode(text, i);
    // One bad byte gives one replacement character, and decoding starts again at the very next
    // byte, so valid text after it survives.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // The two characters are E2 80 A8 and E2 80 A9 in UTF-8. Masking the lowest bit of the third
    // byte matches both with one comparison.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 end a line inside older script parsers.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == '<') {
      out += "\\u003c";  // never "</script>" in a page's source
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

namespace {

// The values as a script array of strings.
std::string scriptArray(const std::vector<std::string>& args) {
  // Gives [] for no values and ["a","b"] for two; the comma goes before each element but the
  // first.
  std::string list = "[";
  for (size_t i = 0; i < args.size(); ++i)
    list += (i ? "," : "") + ScriptString(args[i]);
  return list + "]";
}

}  // namespace

// Name and values enter as arguments of the wrapper function, never as code. A page function that
// throws counts as one that returned nothing, so the element is filled then too. For hmpSetStatus
// with "5" and "half", the id sought is "hmpstatus" and the text is "half". Setting innerText
// shows markup in a value as plain characters.
std::string PageCallScript(std::string_view name, const std::vector<std::string>& args) {
  const std::string list = scriptArray(args);
  return "(function (n, a) {"
         " var f = window[n], r;"
         " if (typeof f === 'function') { try { r = f.apply(window, a); } catch (e) {} }"
         " if (r === undefined || r === null) {"
         "  var id = n.replace(/Set/g, '').toLowerCase();"
         "  var v = a.length > 1 && a[1] !== '' ? a[1] : (a.length ? a[0] : '');"
         "  var all = document.querySelectorAll('[id]');"
         "  for (var i = 0; i < all.length; i++)"
         "   if (all[i].id.toLowerCase() === id) all[i].innerText = v;"
         "  return '';"
         " }"
         " return String(r);"
         "})(" +
         ScriptString(name) + ", " + list + ")";
}

// Unlike PageCallScript, this never writes into the page, and a number or object is not converted:
// a function returning 5 gives "".
std::string PageAskScript(std::string_view name, const std::vector<std::string>& args) {
  const std::string list = scriptArray(args);
  return "(function (n, a) {"
         " var f = window[n], r;"
         " if (typeof f !== 'function') return '';"
         " try { r = f.apply(window, a); } catch (e) { return ''; }"
         " return typeof r === 'string' ? r : '';"
         "})(" +
         ScriptString(name) + ", " + list + ")";
}

std::string PageTitleText(std::string_view answer) {
  std::string out;
  size_t characters = 0;
  // The limit counts code points, not bytes, and applies before the ends are trimmed, so the
  // result can be shorter than the limit even for a long answer.
  for (size_t i = 0; i < answer.size() && characters < kTitleLimit;) {
    const size_t n = Utf8Decode(answer, i);
    if (n == 0) {
      ++i;
      continue;
    }
    const std::string_view one = answer.substr(i, n);
    i += n;
    const auto c = static_cast<unsigned char>(one[0]);
    // Rebuilds the code point from the payload bits: E2 80 AE gives 0x202E. A four-byte character
    // keeps only its lead byte here, F0 or above, which lies outside the ranges tested below, so
    // it is kept.
    uint32_t code = c;
    if (n == 2) code = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(one[1]) & 0x3Fu);
    if (n == 3)
      code = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(one[1]) & 0x3Fu) << 6 |
             (static_cast<unsigned char>(one[2]) & 0x3Fu);
    const bool lineBreak = code == '\n' || code == '\r' || code == '\t' || code == 0x2028 ||
                           code == 0x2029 || code == 0x85;
    const bool dropped = code < 0x20 || (code >= 0x7F && code <= 0x9F) ||
                         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
                         code == 0x200E || code == 0x200F || code == 0x061C;
    // Has to come before the test for dropped characters, since line feed, return, tab and U+0085
    // also fall in those ranges and would vanish without leaving a space.
    if (lineBreak) {
      // No space is added at the start or after another one, so "a\r\nb" becomes "a b" with a
      // single space.
      if (!out.empty() && out.back() != ' ') {
        out += ' ';
        ++characters;
      }
    } else if (!dropped) {
      out.append(one);
      ++characters;
    }
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  const size_t first = out.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first);
}

namespace {

std::string escapeForAddress(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Works on unsigned bytes: a negative char would be invalid for isalnum and would index
    // outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

// A file name of "%STATE%" goes out as "%25STATE%25". It is appended to the output, which is not
// scanned again.
std::string FillPageAddress(std::string_view address, const PageAddressValues& values) {
  const std::pair<std::string_view, std::string> fields[] = {
      {"%BGCOLOR%", values.backgroundColour},
      {"%CURFILENUM%", std::to_string(values.fileNumber)},
      {"%MAXFILENUM%", std::to_string(values.fileCount < 1 ? 1 : values.fileCount)},
      {"%FILENAME%", values.fileName},
      {"%FILESIZE%", std::to_string(values.fileSize)},
      {"%CUSTOM%", values.custom},
      {"%STATE%", values.state},
      {"%UNIQUEID%", values.instanceId},
      {"%PERCENTDONE%", std::to_string(values.percentDone)},
  };
  std::string out;
  size_t at = 0;
  while (at < address.size()) {
    bool replaced = false;
    if (address[at] == '%') {
      for (const auto& [name, value] : fields) {
        // Near the end substr returns a shorter piece, which simply fails to match. The closing
        // "%" keeps one name from being the beginning of another, so the order of the fields does
        // not matter.
        if (address.substr(at, name.size()) != name) continue;
        out += escapeForAddress(value);
        at += name.size();
        replaced = true;
        break;
      }
    }
    // A "%" that starts no placeholder, as in "%20", is copied like other characters.
    if (!replaced) out += address[at++];
  }
  return out;
}

bool PageRefresh::Step() {
  // With a period of 4, four steps return false and the fifth is the first that can return true. A
  // period of 0 or less turns reloading off.
  if (period <= 0 || ++counter <= period) return false;
  if (!painted) {
    // Holds the counter just past the period, so the next step checks the paint flag again and a
    // long hidden time cannot make the number grow without end.
    counter = period + 1;
    return false;
  }
  counter = 0;
  // The reload needs a fresh paint before the next one can be due.
  painted = false;
  return true;
}

int ResourcePageNumber(std::string_view address) {
  if (!StartsWithNoCase(address, "res:")) return 0;
  const std::string_view digits = address.substr(4);
  // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 9) return 0;
  int number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

namespace {

// Returns -1 for anything but a hex digit; fileSource tests for that before it combines two digits
// into a byte.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file://" and the decoded path of a local file address.
std::string fileSource(std::string_view rest) {
  // "file:///path" or "file://localhost/path"; a file on another host is not a local page.
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string host = LowerAscii(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return {};
  // The path keeps its leading "/". Without "?" or "#" the count is larger than what is left, and
  // substr stops at the end.
  const std::string_view path = rest.substr(slash, rest.find_first_of("?#", slash) - slash);
  std::string decoded = "file://";
  for (size_t i = 0; i < path.size(); ++i) {
    // Decodes once only: "%2541" becomes "%41", not "A". An incomplete or malformed escape stays
    // as written.
    if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 &&
        hexValue(path[i + 2]) >= 0) {
      const char byte = static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
      // A zero byte would end the path early for C functions, so such an address gets no source at
      // all.
      if (byte == '\0') return {};
      decoded += byte;
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  return decoded;
}

}  // namespace

std::string PageSource(std::string_view address) {
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string scheme = LowerAscii(address.substr(0, colon));
  std::string_view rest = address.substr(colon + 1);
  if (scheme == "file") return fileSource(rest);
  const char* defaultPort = scheme == "http" ? "80" : scheme == "https" ? "443" : nullptr;
  if (defaultPort == nullptr || rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  // A backslash ends the host part as a slash does, which is how browsers read http addresses.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // "http://own.example@elsewhere.example/" is elsewhere.example: what comes before the last
  // "@" is a login, not the host.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  // A bracketed IPv6 host has colons of its own, so the port is looked for after the "]":
  // "[::1]:8080" splits into "[::1]" and "8080".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return {};
    port = after.empty() ? after : after.substr(1);
  } else if (const size_t portColon = authority.find(':'); portColon != std::string_view::npos) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }
  if (host.empty()) return {};
  // Digits only, leading zeros dropped, at most 65535; an empty port is the default one.
  while (port.size() > 1 && port.front() == '0')
    port.remove_prefix(1);
  // At most five digits are left for stoi, so it cannot overflow; the bound of 65535 is tested
  // once they are known to be digits.
  if (port.size() > 5) return {};
  for (const char c : port)
    if (c < '0' || c > '9') return {};
  if (!port.empty() && std::stoi(std::string(port)) > 65535) return {};
  return scheme + "://" + LowerAscii(host) + ":" + (port.empty() ? defaultPort : std::string(port));
}

// The order sets which reason is reported: a frame is named as such even while a page loads. With
// no own sources, a call from a settled top document is kElsewhere.
PageCallVerdict JudgePageCall(const PageCallFrom& from,
                              const std::vector<std::string>& ownSources) {
  if (!from.mainFrame) return PageCallVerdict::kSubFrame;
  if (from.committed.empty()) return PageCallVerdict::kLoading;
  const auto own = [&](std::string_view address) {
    const std::string source = PageSource(address);
    // An address without a source, such as about:blank, belongs to no one, even if an empty string
    // were in the list.
    if (source.empty()) return false;
    for (const std::string& ownSource : ownSources)
      if (ownSource == source) return true;
    return false;
  };
  // Both addresses must pass, so a document loaded from an own page is refused once the view shows
  // a foreign address, and the reverse.
  return own(from.committed) && own(from.current) ? PageCallVerdict::kTaken
                                                  : PageCallVerdict::kElsewhere;
}

const char* RefusalText(PageCallVerdict verdict) {
  switch (verdict) {
    case PageCallVerdict::kTaken:
      return "taken";
    case PageCallVerdict::kSubFrame:
      return "from a frame inside the page";
    case PageCallVerdict::kLoading:
      return "while another page loads";
    case PageCallVerdict::kElsewhere:
      return "not the build's own page";
  }
  // Reached only by a value outside the enumerators, so the caller still gets text to print.
  return "refused";
}

bool AddableDownload(std::string_view text) {
  std::string_view url = text;
  if (StartsWithNoCase(url, "url=")) {
    url.remove_prefix(4);
    if (!url.empty() && (url.front() == '"' || url.front() == '\'')) url.remove_prefix(1);
    url = url.substr(0, url.find('|'));
  }
  while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front())))
    url.remove_prefix(1);
  for (const char* scheme : {"http://", "https://", "ftp://"})
    if (StartsWithNoCase(url, scheme) && url.size() > std::string_view(scheme).size()) return true;
  return false;
}

}  // namespace ui::gtk
