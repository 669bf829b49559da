/*
 * Turns a socket error number into words and builds the message for a failed socket step. A fixed
 * table supplies the short text, which the message builder appends to the caller's own wording.
 * The builder then either passes the result to the prompt object or hands text back, with two
 * error numbers taking their own path. Nothing is kept between calls; the one lasting effect on
 * the caller is the suffix added to its message string.
 */
#include "net/socket/socket_error_text.h"

#include "ui/model/message_box.h"

namespace {

struct ErrorText {
  int error;
  const char* text;
};

// The lookup scans from the top and stops at the first match, so order is free but a repeated
// number would never be reached.
constexpr ErrorText kTexts[] = {
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Access denied"},
    {10014, "Bad address"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol is wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047,
     "Address family not supported by protocol family\r\n\r\nWould you like help with this "
     "problem?"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "ICMP network unreachable (other side of a firewall?)"},
    {10052, "Network was reset"},
    {10053, "Connection aborted"},
    {10054, "Connection reset by peer"},
    {10055,
     "No buffer space is available\r\n\r\nPossibly Haulmark or Windows is running out of "
     "resources.  Try closing and restarting Haulmark."},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "Name too long"},
    {10064, "Host is down"},
    {10065, "Host is unreachable"},
    {10066, "Directory not empty"},
    {10067, "EPROCLIM returned"},
    {10068, "EUSERS returned"},
    {10069, "Disk quota exceeded"},
    {10070, "ESTALE returned"},
    {10071, "The object is remote"},
    {10091, "System not ready"},
    {10092, "Version is not supported"},
    {10093, "Not initialized"},
    {11001, "Host not found"},
    {11002, "Try again"},
    {11003, "Non-recoverable error"},
    {11004, "No data record available"},
};

// Has no table row, so without the early test in SocketErrorShortText it would come back as
// "Unknown #10022".
constexpr int kNoOwnText = 10022;
// Must stay in step with the table row whose text ends in a question; the box here has only an OK
// button.
constexpr int kAsksQuestion = 10047;

// The answer from Ask is dropped, since OK is the only choice.
void showBox(ui::Prompts& prompts, const std::string& text) {
  prompts.Ask(text, ui::MB_OK | ui::MB_ICONEXCLAMATION, kSocketErrorBoxSeconds);
}

}  // namespace

std::string SocketErrorShortText(int error) {
  if (error == 0 || error == kNoOwnText) return std::string();
  for (const ErrorText& entry : kTexts) {
    if (entry.error == error) return entry.text;
  }
  return "Unknown #" + std::to_string(error);
}

std::string SocketErrorText(int error, std::string& message, ui::Prompts* show, bool quiet) {
  // Leaves before the append, so message stays untouched in quiet mode.
  if (quiet) return std::string();
  // Changes the caller's string, so a second call with the same string adds a second suffix.
  message += "  (Error #" + std::to_string(error) + ")";
  const std::string text = SocketErrorShortText(error);
  // For 10061 and "Failed", message becomes "Failed  (Error #10061)"; full adds the heading and
  // "Connection refused", and only that short text is returned.
  const std::string full = error == 0 ? message : message + "\n\nSocket Error:\n  " + text;
  if (error == kNoOwnText) {
    if (!show) return full;
    showBox(*show, full);
    return std::string();
  }
  if (error == kAsksQuestion) return show ? text : full;
  if (show) showBox(*show, full);
  return text;
}
