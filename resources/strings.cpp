/*
 * Holds the program's numbered texts in a constant table and lets a build lay its own text over
 * any of them. A lookup tries the overrides first, then searches the table. A replacement is
 * accepted only if its number is in the table and its printf conversions take the same arguments
 * as the table's text, so code that formats a looked-up text can pass the same values either way.
 * The overrides are the one piece of shared mutable state, guarded by a mutex; the table needs no
 * lock. The escaping pair works on its own and keeps a text with line breaks on a single line.
 */
#include "resources/strings.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

namespace resources {
namespace {

// The text points at a string literal, so an entry owns nothing and the whole table can be built
// at compile time.
struct Entry {
  int id;
  const char* text;
};

// Kept sorted by number.
constexpr Entry kStrings[] = {
    {102,
     "XHaulmarkParcelX will download %s to your computer.\r\n\r\nClick the File button to change "
     "where to save the file on your computer, or Next to continue."},
    {104,
     "XHaulmarkParcelX will download %s to your computer.\r\n\r\nClick the Dir button to change "
     "where to save the files on your computer, or Next to continue."},
    {105, "Select the folder for saving %s."},
    {107,
     "Could not open file:\n%s\n\nPossible reasons include:\n1) The directory containing the file "
     "has been deleted, moved, or renamed.\n2) The same disk is not inserted in the drive (if "
     "saving to a removable disk like a ZIP drive)."},
    {108,
     "Error connecting to:\n  %s\n\nPossible reasons include:\n1) This address is not correct.\n2) "
     "This server is not running right now.\n3) You are not connected to the Internet (or your "
     "connection is not working properly).\n4) The Proxy server settings in XHaulmarkParcelX are "
     "not correct."},
    {109,
     "The format of this disk is %s.  The size of this file is larger than this disk will "
     "allow!\r\nYou must select a different disk for saving this file."},
    {110, "Connecting..."},
    {111,
     "Couldn't recognize proxy server format.  The XHaulmarkParcelX proxy server settings must be "
     "reconfigured.\nAborting."},
    {112, "Your files have not been downloaded to your computer.  Really abort this download?"},
    {113,
     "Error saving to file:\n%s\n\nPossible reasons include:\n1) The disk is full.\n2) The "
     "directory containing the file has been moved, renamed, or deleted.\n3) The disk was removed "
     "(if saving to a removable disk like a ZIP drive).\nStopping download."},
    {114, "Error creating socket for network communication!\nAborting."},
    {116,
     "This server requires a stronger password method than XHaulmarkParcelX supports.  "
     "XHaulmarkParcelX only handles Basic and NTLM authorization.\n\nFor now, you will need to use "
     "your web browser to download this file.\n\nAborting."},
    {117,
     "Couldn't find information to resume downloading!  (Something is probably messed up.  Try "
     "closing XHaulmarkParcelX and restarting it.)\n\nAborting."},
    {118,
     "The format of this disk is %s.  The size of this file is larger than this will allow!\r\nYou "
     "must select a different disk for saving this file."},
    {119,
     "XHaulmarkParcelX has not yet finished downloading this file.\r\nWould you like to finish "
     "downloading this file later?"},
    {120, "Space free on drive:"},
    {121, "The server returned an error response:\n  %i = %s\n\nAborting."},
    {123, "Space needed on drive:"},
    {124, "Not enough free space!"},
    {125,
     "It appears that the XHaulmarkParcelX program was changed since it was first run.\r\n\r\n"
     "Finish the old downloads before starting the new ones?"},
    {126, "(This server does not support resuming.)"},
    {127,
     "When the old downloads are finished, just run XHaulmarkParcelX again to download the new "
     "ones!"},
    {128, "Didn't find any files remaining to do!  XHaulmarkParcelX is finished!"},
    {129,
     "Error setting up for downloading from the Internet!   (Error listening for network "
     "communication)\n\nAborting."},
    {131, "Checking File "},
    {132,
     "The files have already been downloaded to your computer.  Click OK to open the folder where "
     "they are saved."},
    {148, "Disconnected from the server."},
    {150, "XHaulmarkParcelX timed out getting a response from the server."},
    {165, "%i:%02i:%02i  (At %.2fMB/sec)"},
    {166, "%i:%02i:%02i  (At %.1fK/sec)"},
    {167, "%i:%02i:%02i Left At %.2fMB/sec"},
    {168, "%i:%02i:%02i Left At %.1fK/sec"},
    {169, "Disconnected!"},
    {170, "&Pause"},
    {171, "&Close"},
    {172, "&Resume"},
    {173, "Enter username and password for %s at %s"},
    {176,
     "Enter username and password for FTP'ing from server: %s\n(Try your real email address as the "
     "password.)"},
    {182, "Server busy, waiting to retry (%i)..."},
    {183, "%s busy (tried %i times)"},
    {184, "Resumed %i times."},
    {185, "%i:%02i:%02i  (At %i bytes/sec)"},
    {186, "%i:%02i:%02i Left At %i bytes/sec"},
    {187, "Really delete the partially downloaded file from your computer?"},
    {189, "Error:  Server busy: %s"},
    {234, "Yes"},
    {235, "No"},
    {243, "The file type you entered may be incorrect. (\"%s\" instead of \"%s\")"},
    {290, "&Stop"},
    {319, "Finding Speed:  "},
    {328, "Cancel"},
    {373, "ERR:Network: "},
    {374, "ERR:Connect: "},
    {375, "ERR:NotFound: "},
    {376, "ERR:#%i: "},
    {377, "ERR:Login: "},
    {378, "%i:%02i:%02i"},
    {407,
     "Error renaming file to remove '.XHaulmarkX' from file name now that file is completed.  \n"
     "You will need to rename this file yourself:\n%s\n\nThe file has been downloaded OK, it just "
     "needs to be renamed to remove the '.XHaulmarkX' for you to use it."},
    {408, "Done!"},
    {456, "Could not view the file:\n%s\n\nYou may not have a viewer for this file type."},
    {481, "Resumed: %i"},
    {482, "Resume: NO."},
    {549, "ERR:???"},
    {787, "About %i Hours %i Minutes Remaining"},
    {788, "About %i Hour %i Minutes Remaining"},
    {789, "About %i Minutes Remaining"},
    {790, "About %i Minute Remaining"},
    {791, "Less than a Minute Remaining"},
    {792, "Calculating Time Remaining..."},
    {830, " -- XHaulmarkParcelX"},
    {831, "&Run..."},
    {832, "&View..."},
    {836,
     "Could not open the file:\n%s\n\nThe file does not exist.  It may have been moved, renamed, "
     "or deleted."},
    {860, "Message from FTP Server:"},
    {861,
     "It appears this server requires that you upload some files to them before they will let you "
     "download files.  Either try uploading some files to them; or try finding the file you want "
     "on a different server without this requirement."},
    {909, "Run This Program When Done"},
    {910, "Open This File When Done"},
    {912, "Next"},
    {988, "Elapsed: %i:%02i:%02i (Ave. %.1fK/sec)"},
    {1006,
     "Could not setup the file for Acceleration (Segmenting):\n%s\n\nThe download file size "
     "(%.2fMB) may be more than the free space on the disk."},
    {1042, "ERR:NeedCredits:"},
    {1055, "ERR:NameLookup: "},
    {1056,
     "Error looking up the IP address for server:\n  %s\n\nPossible reasons include:\n1) This "
     "address is not correct.\n2) This server is not running right now.\n3) You are not connected "
     "to the Internet (or your connection is not working properly)."},
    {1058, "ERR:NotAllowedAccess: "},
    {1059, "ERR:ServerProblem(?): "},
    {1110, "ERR:ZoneAlarm: "},
    {1113,
     "Error saving to file:\n%s\n\nIt is likely the disk just filled up--unless a CD (or other "
     "removeable disk) where XHaulmarkParcelX was saving the file was just removed.\nStopping "
     "download."},
    {1229, "Creating file for accelerating download..."},
    {1239, "ZoneAlarm has blocked Internet access!  Check your settings in ZoneAlarm."},
    {1256,
     "This download will need more than your free disk space!  You should delete some files or "
     "move this download to a different disk."},
    {1354, "ERR:NoSSL: "},
    {1408, " - Shared %i%%"},
    {1413,
     "\n\nNote: a disk formatted as FAT holds files of at most 2GB, and FAT32 files of at most "
     "4GB (4GB less one byte).  NTFS, exFAT and the usual Linux formats have no such limit."},
    {1422, "ERR:FolderDeleted/DiskNotInserted: "},
    {1453,
     "The file was not found on the server!  This build of XHaulmarkParcelX may be out of date.  "
     "Press Resume on the main window to retry if you think this is a temporary problem."},
    {1454, "\r\n\r\nWould you like to visit the XHaulmarkParcelX web site?"},
    {1458,
     "It appears you have <B>CyberPatrol</B> running on your computer.  Some of its blocking "
     "settings can cause XHaulmarkParcelX to be unable to download (and this appears to be "
     "happening now.)\r\n\r\n"},
    {1459,
     "You should try allowing all access in CyberPatrol, or changing your Filtering level to "
     "enable XHaulmarkParcelX to download.  After changing the settings, click the <B>Pause</B> "
     "button, then the </B>Resume</B> button to restart the download."},
    {1471, "ERR:Secure: "},
    {1472, "The secure connection could not be made:\n  %s\n\nAborting."},
    {1473, "ERR:NotSupported: "},
    {1474, "FTP downloads are not supported yet:\n  %s\n\nAborting."},
    {1480, "ERR:Answer: "},
    {1481, "ERR:Unverified: "},
    {1482,
     "%s was downloaded, but it does not match the checksums XHaulmarkParcelX was built with, "
     "so it could not be verified.\r\n\r\nIt has not been opened or run.  Check the "
     "publisher's website for an updated download before you use it."},
    {1490, "ERR:ProxyLogin: "},
    {1491,
     "The proxy server %s asks for a login (%i %s), and none was given.\r\n\r\nGive one with "
     "--proxy-user NAME and the password in HAULMARK_PROXY_PASSWORD, or in the HTTP Proxy tab "
     "of the proxy settings.\r\n\r\nAborting."},
    {1492,
     "The proxy server %s did not accept the login of %s (%i %s).\r\n\r\nCheck the name "
     "given with --proxy-user and the password in HAULMARK_PROXY_PASSWORD, or the login in the "
     "HTTP Proxy tab of the proxy settings.\r\n\r\nAborting."},
};

// The arguments a format's conversions take, one word each ("int", "l:unsigned", "string",
// ...); nullopt for a conversion that is malformed or never allowed.
std::optional<std::vector<std::string>> conversions(std::string_view text, std::string& why) {
  // One pass from '%' to '%', reading flags, width, precision, length and letter in the order
  // printf does. "%i:%02i:%02i  (At %.1fK/sec)" gives int, int, int, double.
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Moves on to the character after the '%'. A second '%' prints a percent sign and takes no
    // argument. If the text ends here, the bounds tests below all fail and the end check reports
    // it.
    if (++i < text.size() && text[i] == '%') continue;
    // Flags change only the look of a value, so they are dropped. A space is a flag too, which
    // makes "100% sure" a %s conversion and not plain words.
    while (i < text.size() && std::string_view("-+ #0'").find(text[i]) != std::string_view::npos)
      ++i;
    // Used for the width and again for the precision. Digits are dropped, but a '*' takes an int
    // of its own ahead of the value, so it is listed first: "%*i" gives int, int.
    const auto number = [&] {
      if (i < text.size() && text[i] == '*') {
        out.emplace_back("int");
        ++i;
        return;
      }
      while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    };
    number();
    // The digits after the dot may be missing; number() then reads nothing and the conversion
    // still counts.
    if (i < text.size() && text[i] == '.') {
      ++i;
      number();
    }
    std::string length;
    // The first match wins, so the longer modifiers must stand before their own first letters.
    // With "h" ahead of "hh", "%hhi" would leave an 'h' as the conversion letter and be refused.
    for (std::string_view mod : {"hh", "ll", "I64", "I32", "h", "l", "L", "j", "z", "t", "q"}) {
      if (text.substr(i, mod.size()) == mod) {
        length = mod;
        i += mod.size();
        break;
      }
    }
    // Reached by a bare '%' at the end and also when flags, digits or a length run up to the end,
    // as in "100%" or "50%-".
    if (i >= text.size()) {
      why = "a '%' at the end that converts nothing (write %% for a percent sign)";
      return std::nullopt;
    }
    const char c = text[i];
    std::string kind;
    // %d and %i share a word and are interchangeable. %u gets another word below, so it cannot
    // stand in for either.
    if (c == 'd' || c == 'i') {
      kind = "int";
    } else if (std::string_view("ouxX").find(c) != std::string_view::npos) {
      kind = "unsigned";
    } else if (c == 'c') {
      kind = "char";
    } else if (c == 's') {
      kind = "string";
    } else if (std::string_view("fFeEgGaA").find(c) != std::string_view::npos) {
      kind = "double";
    } else if (c == 'p') {
      kind = "pointer";
    } else {
      // Any letter not listed above ends here, %n among them, which would write through its
      // argument instead of printing it.
      why = std::string("the conversion %") + c + " is not allowed (write %% for a percent sign)";
      return std::nullopt;
    }
    // The length stays part of the word because it changes how much is read from the arguments:
    // "%i" gives "int", "%lli" gives "ll:int", and the two do not match.
    out.push_back(length.empty() ? kind : length + ":" + kind);
  }
  return out;
}

// Turns the list into words for the refusal message: int and string become "int, string", and a
// text without conversions reads "none".
std::string describe(const std::vector<std::string>& list) {
  if (list.empty()) return "none";
  std::string out;
  for (const std::string& word : list)
    out += (out.empty() ? "" : ", ") + word;
  return out;
}

// The mutex guards the map. The map holds its own copies, so a caller's buffer may go away once an
// override is set.
struct Overrides {
  std::mutex mutex;
  std::map<int, std::string> texts;
};

// Built on the first call, and only once even if several threads arrive together. This also makes
// it usable from another file's static initialisation, whatever order that runs in.
Overrides& overrides() {
  static Overrides instance;
  return instance;
}

// Binary search, which depends on the table's order: an entry put in the wrong place could be
// missed although it is there.
const Entry* findEntry(int id) {
  const auto* end = std::end(kStrings);
  const auto* at = std::lower_bound(std::begin(kStrings), end, id,
                                    [](const Entry& e, int n) { return e.id < n; });
  // lower_bound stops at the first number not below the one asked for, so a gap must be ruled out:
  // 103 lands on 104 and gives nullptr. Past the last number it returns the end, which must not be
  // read.
  return at != end && at->id == id ? at : nullptr;
}

}  // namespace

// Returns a copy, never a reference into the map, so the text stays valid if another thread
// replaces or clears the overrides right after.
std::string LoadString(int id) {
  {
    // The inner block releases the lock before the table is searched; the table never changes and
    // needs none.
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    if (const auto it = o.texts.find(id); it != o.texts.end()) return it->second;
  }
  const Entry* entry = findEntry(id);
  return entry ? entry->text : std::string();
}

// Reads only the table, so overrides in force do not show here, and the order is the table's own.
std::vector<std::pair<int, std::string>> AllStrings() {
  std::vector<std::pair<int, std::string>> out;
  for (const Entry& e : kStrings)
    out.emplace_back(e.id, e.text);
  return out;
}

// Compares the two lists word by word, so both number and order count: "%s of %i" gives string,
// int while "%i of %s" gives int, string, and is refused. The reason is written only on failure;
// on success it keeps what it held.
bool SameConversions(std::string_view original, std::string_view text, std::string& why) {
  // The original is read first. If it has a conversion that cannot be read, no replacement can
  // pass, and the reason speaks of the original.
  const auto wanted = conversions(original, why);
  if (!wanted) return false;
  const auto given = conversions(text, why);
  if (!given) return false;
  if (*given == *wanted) return true;
  // For "%i = %s" replaced by "Fehler %s" this reads "the text takes string where the program
  // passes int, string".
  why = "the text takes " + describe(*given) + " where the program passes " + describe(*wanted);
  return false;
}

// Both checks come before any change, so a refused text leaves an earlier override for that number
// in place.
bool SetStringOverride(int id, std::string_view text, std::string& why) {
  const Entry* entry = findEntry(id);
  if (entry == nullptr) {
    why = "the program has no text " + std::to_string(id);
    return false;
  }
  // Measured against the table's text and not against an override already set, so repeated
  // replacements cannot drift away from the arguments the table's text takes.
  if (!SameConversions(entry->text, text, why)) return false;
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  // A second text for the same number replaces the first.
  o.texts[id] = std::string(text);
  return true;
}

// Every number falls back to the table's text. Strings already returned by LoadString are copies
// and keep their old words.
void ClearStringOverrides() {
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  o.texts.clear();
}

// The backslash must be escaped as well: otherwise a text holding a real backslash followed by 'n'
// would come back as a line feed. Bytes outside the four cases, those of UTF-8 letters included,
// pass unchanged.
std::string EscapeText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Reverses EscapeText and also takes hand-written text, where a backslash may stand before any
// character.
std::string UnescapeText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A zero stands for "nothing follows", so a backslash at the very end is kept as written.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] != '\\' || std::string_view("nrt\\").find(next) == std::string_view::npos ||
        next == '\0') {
      // Only this one character is copied. For an unknown pair such as "\q" the backslash goes out
      // now and the 'q' on the next turn.
      out += text[i];
      continue;
    }
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
    // Steps over the second character of the pair so it is not read again. Two backslashes and an
    // 'n' thus give one backslash and an 'n', not a line feed.
    ++i;
  }
  return out;
}

}  // namespace resources
