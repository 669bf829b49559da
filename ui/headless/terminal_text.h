#pragma once
// What the terminal face prints, made harmless for the terminal. Much of it comes from servers
// (status reasons, realms, file names taken from a redirect, FTP texts) and a terminal obeys the
// control bytes in it: a server could clear the screen, set the window title, move the cursor
// to overwrite a line the program printed, or make a file name look like another. Every text the
// face writes passes TerminalText on its way out; the face's own cursor sequences (repainting
// the progress line, the count-down) go around it through TerminalStream::control.
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace ui::headless {

// text with printable UTF-8, spaces and tabs kept (a tab moves the cursor on, over nothing) and
// '\n' kept as the line end.
// Dropped: the other C0 controls (CR, backspace, BEL...), DEL, ESC with the sequence it starts
// (CSI, OSC and the other string sequences up to their terminator, or two-byte escapes), the
// C1 controls U+0080..U+009F (CSI and OSC among them with their sequences), and the marks that
// reorder text (bidirectional embeddings, overrides and isolates). A byte that is not part of
// valid UTF-8 becomes '?'.
std::string TerminalText(std::string_view text);

// An output stream that writes every text through TerminalText to another stream. Nothing is
// kept back: each piece goes out as it is written, so a flush of this stream flushes the other.
class TerminalStream final : public std::ostream {
 public:
  explicit TerminalStream(std::ostream& target);
  // One of the face's own control sequences, written unchanged.
  void control(std::string_view sequence);

 private:
  class Filter final : public std::streambuf {
   public:
    explicit Filter(std::ostream& target) : target_(target) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    std::ostream& target_;
  };
  Filter filter_;
  std::ostream& target_;
};

}  // namespace ui::headless
