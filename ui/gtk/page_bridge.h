#pragma once
// The script bridge between the program and a hosted page, without the browser: what a link
// address does, the window.external object injected into every page, the script that hands
// the page a value, and the messages the page's window.external sends back.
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

// The script that defines window.external before the page's own scripts run; it talks to
// the program through the script message channel named kBridgeChannel.
inline constexpr const char* kBridgeChannel = "hmExternal";
const std::string& BridgeScript();

// One call the page's window.external made: the function's name and its arguments.
struct BridgeCall {
  std::string name;
  std::vector<std::string> args;
};
// A message from the channel ("name", then each argument, separated by U+001F); false when
// the name is not one the bridge offers (a page posting to the channel by hand).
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

// "scheme://host[:port]" of an address, in lower case; empty when it has no "://".
std::string AddressOrigin(std::string_view address);
// Whether the page where the view is (current) is one of the build's own: a file is only the
// one the window itself wrote its "res:" page to (writtenFile, a file: address; empty when
// none), a web page one of the origin of the build's pages (addresses; files among them count
// for nothing).
bool IsBuildsOwnPage(std::string_view current, std::string_view writtenFile,
                     const std::vector<std::string>& pages);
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
  std::string custom;            // the current item's Custom text
  std::string state;             // "starting", "downloading" or "finished"
  std::string instanceId;
  int percentDone = 0;           // of the whole run
};
// The address with %BGCOLOR%, %CURFILENUM%, %MAXFILENUM%, %FILENAME%, %FILESIZE%, %CUSTOM%,
// %STATE%, %UNIQUEID% and %PERCENTDONE% (written in capitals) replaced by their values. The
// text is read once from the start: a value is escaped for an address (every byte but letters,
// digits and "-._~" as %XX), so it can neither end the query part it stands in nor form a
// placeholder that would be replaced in turn.
std::string FillPageAddress(std::string_view address, const PageAddressValues& values);

}  // namespace ui::gtk
