#pragma once
// Short texts of socket errors, and the message shown for a failed socket step.
#include <string>
#include <string_view>

namespace ui {
class Prompts;
}

// The short text of a socket error number; "Unknown #n" for numbers not in the table, empty for
// 0 and for 10022 (which has no text of its own).
std::string SocketErrorShortText(int error);

// Appends "  (Error #n)" to message and builds the full text: message, then
// "\n\nSocket Error:\n  " and the short text (the message alone for error 0). Given show, the
// full text goes to it as a box that closes by itself after 180 seconds. Returns the short text,
// with two exceptions: 10022 (no short text) returns empty when shown, the full text otherwise;
// 10047 (its text asks a question) is never shown and returns its short text with show, the
// full text without. While quiet (the connection's AutoClose) nothing happens and the result is
// empty.
std::string SocketErrorText(int error, std::string& message, ui::Prompts* show, bool quiet);

// The timeout of the box SocketErrorText shows.
inline constexpr int kSocketErrorBoxSeconds = 180;
