/*
 * Shows the startup, checking and text windows as terminal or log output, and supplies the typed
 * input that questions wait for. install registers the face as message box host and startup face,
 * and the destructor withdraws it. repaint leaves its line without a newline and sets lineOpen_;
 * heading and note call endOpenLine first, so their text does not run on from it. On a terminal
 * the checking line is redrawn in place, while other output gets separate lines, at most one per
 * tenth.
 */
#include "ui/headless/headless_face.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "app/store/placeholders.h"
#include "platform/terminal.h"
#include "ui/headless/plain_text.h"

namespace ui::headless {
namespace {

constexpr std::string_view kProgramCaption = "XHaulmarkParcelX";
constexpr const char* kClearLine = "\r\033[K";

// Translates the platform reader's status into LineInput's, so the faces depend on LineInput alone
// and can be given another source of lines.
class StandardInput final : public LineInput {
 public:
  Status readLine(std::string& line, int timeoutMs) override {
    switch (reader_.readLine(line, timeoutMs)) {
      case platform::ReadStatus::kLine:
        return Status::kLine;
      case platform::ReadStatus::kTimedOut:
        return Status::kTimedOut;
      case platform::ReadStatus::kInterrupted:
        return Status::kInterrupted;
      case platform::ReadStatus::kEnd:
        break;
    }
    // A status not listed above also counts as the end of input.
    return Status::kEnd;
  }

 private:
  platform::LineReader reader_;
};

}  // namespace

std::unique_ptr<LineInput> makeStandardInput() {
  return std::make_unique<StandardInput>();
}

// Input and output are judged apart: with the output sent to a file, questions can still be typed,
// but nothing is repainted. Columns are then 0, for which printChoice falls back to its default
// width.
HeadlessConfig terminalConfig(AnswerQueue answers, std::string saveTo, bool nonInteractive) {
  HeadlessConfig config;
  config.answers = std::move(answers);
  config.saveTo = std::move(saveTo);
  config.interactive = !nonInteractive && platform::isTerminal(platform::StdStream::kIn);
  config.outputIsTerminal = platform::isTerminal(platform::StdStream::kOut);
  config.columns = config.outputIsTerminal ? platform::terminalColumns() : 0;
  return config;
}

HeadlessFace::HeadlessFace(HeadlessConfig config, LineInput& input, std::ostream& out,
                           std::ostream& notes, platform::Clock& clock)
    : config_(std::move(config)), input_(input), out_(out), notes_(notes), clock_(clock) {}

// Members are initialised in the order the class declares them, so ownedInput_ has to be declared
// before input_, which refers to what it owns. input must not be null.
HeadlessFace::HeadlessFace(HeadlessConfig config, std::unique_ptr<LineInput> input)
    : config_(std::move(config)),
      ownedInput_(std::move(input)),
      input_(*ownedInput_),
      out_(std::cout),
      notes_(std::cerr),
      clock_(platform::Clock::Steady()) {}

HeadlessFace::~HeadlessFace() {
  endOpenLine();
  if (!installed_) return;
  // Each registration is cleared only if it still refers to this face, so one installed later
  // stays. Left in place, it would refer to a destroyed object.
  if (&CurrentMessageBoxHost() == this) SetMessageBoxHost(nullptr);
  if (&CurrentStartupFace() == this) SetStartupFace(nullptr);
}

std::unique_ptr<HeadlessFace> HeadlessFace::onTerminal(HeadlessConfig config) {
  return std::unique_ptr<HeadlessFace>(new HeadlessFace(std::move(config), makeStandardInput()));
}

void HeadlessFace::install() {
  SetMessageBoxHost(this);
  SetStartupFace(this);
  installed_ = true;
}

// Reports kInterrupted only when stopRequested confirms it. After another signal an endless wait
// (negative timeoutMs) starts over, while a timed one returns kTimedOut: repeating a 700 ms wait
// broken off after 300 ms would last 1000 ms in all, so askTyped works out the rest from its
// deadline.
LineInput::Status HeadlessFace::readTyped(std::string& line, int timeoutMs) {
  for (;;) {
    const LineInput::Status status = input_.readLine(line, timeoutMs);
    if (status == LineInput::Status::kEnd) inputEnded_ = true;
    if (status != LineInput::Status::kInterrupted) return status;
    if (config_.stopRequested && config_.stopRequested()) return status;
    // Some other signal: a timed wait lets its caller work out the time left.
    if (timeoutMs >= 0) return LineInput::Status::kTimedOut;
  }
}

void HeadlessFace::note(const std::string& text) {
  endOpenLine();
  // Both streams may end up on the same terminal; flushing out_ first keeps the note behind the
  // text it follows.
  out_.flush();
  notes_ << "note: " << text << '\n';
  notes_.flush();
}

void HeadlessFace::heading(const std::string& title) {
  endOpenLine();
  out_ << "== " << title << " ==\n";
}

// For terminal output only, which the callers check. The line is fitted to the columns because
// clearing reaches just the current row, and a wrapped line would leave its upper rows standing.
void HeadlessFace::repaint(const std::string& line) {
  out_.control(kClearLine);
  out_ << fitColumns(line, config_.columns);
  out_.flush();
  lineOpen_ = true;
}

void HeadlessFace::endOpenLine() {
  if (!lineOpen_) return;
  out_ << '\n';
  out_.flush();
  lineOpen_ = false;
}

void HeadlessFace::ShowSplash() {
  if (!config_.outputIsTerminal) return;
  out_ << "Starting...\n";
  out_.flush();
}

bool HeadlessFace::ShowStartWebPage(const std::string& url, const std::string& title, int, int,
                                    const std::string&, const PageFields&) {
  // No browser here: the address is all the user can be given, and the run goes on as if the
  // page had been closed normally.
  heading(ApplyNamePlaceholders(title.empty() ? kProgramCaption : title));
  out_ << "Start page: " << ApplyNamePlaceholders(url) << '\n';
  out_.flush();
  return true;
}

void HeadlessFace::ShowChecking(const std::string& text) {
  checkingText_ = withNewLines(ApplyNamePlaceholders(text));
  // The checking text has to be one row, as repaint can redraw no more than that.
  std::replace(checkingText_.begin(), checkingText_.end(), '\n', ' ');
  // -1 lies outside the clamped range, so even 0 % counts as a change and gets its line.
  checkingPercent_ = -1;
  checkingTenth_ = -1;
  if (config_.outputIsTerminal) {
    repaint(checkingText_);
  } else {
    out_ << checkingText_ << '\n';
    out_.flush();
  }
}

void HeadlessFace::SetCheckingProgress(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent == checkingPercent_) return;
  checkingPercent_ = percent;
  const std::string line = checkingText_ + " " + std::to_string(percent) + "%";
  if (config_.outputIsTerminal) {
    repaint(line);
    return;
  }
  // A log gets one line per tenth at most.
  if (percent / 10 <= checkingTenth_) return;
  // For 0, 4, 12, 19 and 35 % a log gets lines at 0, 12 and 35. A percentage that falls back adds
  // none.
  checkingTenth_ = percent / 10;
  out_ << line << '\n';
  out_.flush();
}

// Erases an open line instead of ending it, so the checking text disappears from a terminal as a
// closed window would. Lines already written to a log stay.
void HeadlessFace::CloseChecking() {
  if (lineOpen_) {
    out_.control(kClearLine);
    out_.flush();
    lineOpen_ = false;
  }
  checkingText_.clear();
  checkingPercent_ = checkingTenth_ = -1;
}

bool HeadlessFace::EditProxySettings(ProxyForm& form) {
  // The proxy page comes filled in with the system's proxy; a terminal user changes proxies
  // with --set (UseProxy, Proxy, ...), so the page is shown as taken.
  TakeSystemProxies(form);
  // form must have taken the system's proxies by now, since SystemProxyText describes what it
  // holds. Nothing is asked, and the caller gets true at once.
  heading(ApplyNamePlaceholders(kProgramCaption));
  out_ << "This computer uses the proxy " << SystemProxyText(form) << "; "
       << ApplyNamePlaceholders("XHaulmarkParcelX") << " will use it too.\n";
  out_.flush();
  return true;
}

void HeadlessFace::ShowText(const std::string& title, const std::string& text) {
  heading(ApplyNamePlaceholders(title.empty() ? kProgramCaption : title));
  // Line ends are converted after the placeholders are filled in, so those that a replacement
  // brings along are covered too.
  std::string shown = withNewLines(ApplyNamePlaceholders(text));
  // A last line without an end gets one, so later output starts on a line of its own; empty text
  // prints as a blank line.
  if (shown.empty() || shown.back() != '\n') shown += '\n';
  out_ << shown;
  out_.flush();
}

}  // namespace ui::headless
