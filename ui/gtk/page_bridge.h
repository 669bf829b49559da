#pragma once
// The script bridge between the program and a hosted page, without the browser: what a link
// address does, the window.external object injected into the top document of every page, the
// script that hands the page a value, the messages the page's window.external sends back, and
// which pages may drive the program at all.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui::gtk {

struct LinkAction {
  enum Kind { kNavigate, kCommand, kBlock };
  Kind kind = kNavigate;
  int command = 0;  // for kCommand: the download window's command id
};

// What the page's navigation to address does. "button:" links (any case) become commands;
// the browser's own error page ("res:...dll") becomes command 2088; plain web addresses and
// about:blank navigate; everything else (file:, javascript:, newbrowser:, unknown buttons,
// other schemes) is refused, so a page reaches nothing beyond the bridge.
LinkAction ActionForLink(std::string_view address);

// The scripts behind window.external. The page's script (injected into the top document only,
// before the page's own scripts) defines window.external; the calls with an effect leave it as
// a DOM event on the document. The relay (injected into every frame, but in a script world of
// its own, kBridgeWorld, which no page script can reach) hands those events to the program over
// the script message channel kBridgeChannel, registered in that world only, and says whether
// they came from the top document: a page cannot post to the channel itself, and a frame
// inside the page cannot pass for the top document. The relay also takes the clicks on
// button: links inside frames, which the program refuses and notes, since WebKit's navigation
// decisions do not say which frame asked.
inline constexpr const char* kBridgeChannel = "hmExternal";
inline constexpr const char* kBridgeWorld = "hmBridge";
const std::string& BridgeScript();
const std::string& BridgeRelayScript();

// One call the page's window.external made: the function's name and its arguments, and
// whether it came from the top document. A button: link clicked in a frame is the call named
// kFrameLinkCall, its address the argument.
inline constexpr const char* kFrameLinkCall = "#link";
struct BridgeCall {
  bool mainFrame = false;
  std::string name;
  std::vector<std::string> args;
};
// A message from the channel: "1" (the top document) or "0" (a frame), the name, then each
// argument, separated by U+001F. False when it is not that, the name is not one the bridge
// offers, or it is longer than kBridgeMessageLimit bytes.
inline constexpr size_t kBridgeMessageLimit = 16384;
bool ParseBridgeCall(std::string_view message, BridgeCall& call);

// A script that calls the page's function name with the arguments (as strings); when the
// page has no such function or it returns nothing, the value goes into the element whose id
// is the name without "Set" (compared without case): the second argument, or the first when
// the second is empty or missing.
std::string PageCallScript(std::string_view name, const std::vector<std::string>& args);

// A script that asks the page's function name for a text: its answer when it returns a string,
// else "" (no such function, it failed, or it answered something else).
std::string PageAskScript(std::string_view name, const std::vector<std::string>& args);

// A page's answer made fit for a window title: one line of plain text, at most kTitleLimit
// characters. Bytes that are not UTF-8, control characters and the marks that reorder text
// (bidirectional overrides, embeddings, isolates) are dropped; line breaks and tabs become
// spaces; the spaces at either end go. Empty when nothing is left.
inline constexpr size_t kTitleLimit = 200;
std::string PageTitleText(std::string_view answer);

// text as a JavaScript string literal; bytes that are not UTF-8 become U+FFFD.
std::string ScriptString(std::string_view text);

// N of a "res:N" page address (any case; N a number above 0), else 0.
int ResourcePageNumber(std::string_view address);

// Which pages are the build's own, for the page calls that change something (window.external
// calls that reach the program, button: links). An address's source: "scheme://host:port" of an
// http or https address (host in lower case, the port always written, the default one
// included; a user name or password before "@" is no part of it), "file://" and the path of a
// local file (escapes decoded; query and fragment no part of it), empty for anything else
// (about:, data:, an address that does not parse, a file on another host). Two addresses with
// the same non-empty source show the same party's pages.
std::string PageSource(std::string_view address);

// Where a page call comes from, as the web view tells it.
struct PageCallFrom {
  bool mainFrame = false;      // the top document, not a frame inside it
  std::string_view committed;  // the address the top document was loaded from; empty while a
                               // new one is on its way (the old one still runs until then)
  std::string_view current;    // where the view is now (a script may have changed the address)
};
enum class PageCallVerdict { kTaken, kSubFrame, kLoading, kElsewhere };
// A call is taken only from the top document while it, and the address the view shows, are
// one of the pages the program itself put there: ownSources are the PageSource of every
// address the window showed (the build's start, resume, finish, error and start-up pages, and
// the file of a "res:" page).
PageCallVerdict JudgePageCall(const PageCallFrom& from, const std::vector<std::string>& ownSources);
// Why a call was refused, for the note that says so.
const char* RefusalText(PageCallVerdict verdict);

// Whether a page may add this download: an http, https or ftp address, given alone or as the
// url field of "url=...|name=...".
bool AddableDownload(std::string_view text);

// The hosted page's reload every so many minutes, counted in steps of half a minute: past the
// period the page is loaded again, if it was painted since it was last loaded; a page not
// painted meanwhile (its window hidden or minimized) waits for the first step after it is.
struct PageRefresh {
  static constexpr int kStepMs = 30000;
  int period = 0;  // steps between reloads: the minutes twice
  int counter = 0;
  bool painted = false;
  // One step; true when the page is to be loaded again now.
  bool Step();
};

// What a page address may carry in its placeholders.
struct PageAddressValues {
  std::string backgroundColour;  // the window colour, six lower-case hex digits ("f6f5f4")
  int fileNumber = 1;            // the current file's number, from 1
  int fileCount = 1;             // the build's number of files
  std::string fileName;
  int64_t fileSize = 0;
  std::string custom;  // the current item's Custom text
  std::string state;   // "starting", "downloading" or "finished"
  std::string instanceId;
  int percentDone = 0;  // of the whole run
};
// The address with %BGCOLOR%, %CURFILENUM%, %MAXFILENUM%, %FILENAME%, %FILESIZE%, %CUSTOM%,
// %STATE%, %UNIQUEID% and %PERCENTDONE% (written in capitals) replaced by their values. The
// text is read once from the start: a value is escaped for an address (every byte but letters,
// digits and "-._~" as %XX), so it can neither end the query part it stands in nor form a
// placeholder that would be replaced in turn.
std::string FillPageAddress(std::string_view address, const PageAddressValues& values);

}  // namespace ui::gtk
