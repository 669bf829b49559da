/*
 * Prints a running download as text and turns typed keys and stop signals into command messages
 * posted to the window. Open starts a thread that reads the keys, Update prints what changed since
 * the last view and lets paint draw the progress, and Close stops the thread. That thread uses
 * only input_, window_ and the atomic closing_, and reaches the rest of the program through posted
 * messages. lineOpen_ says that a progress line still lacks its newline, which must be written
 * before other text.
 */
#include "ui/headless/headless_download.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "platform/event_loop.h"
#include "platform/stop_signals.h"
#include "ui/headless/plain_text.h"

namespace ui::headless {
namespace {

// Goes back to the line start and erases to its end, so a shorter line leaves nothing of a longer
// one behind.
constexpr const char* kClearLine = "\r\033[K";
constexpr uint64_t kPlainIntervalMs = 5000;
constexpr int kBarWidth = 24;

std::string speedText(double kbs) {
  char text[32];
  if (kbs >= 1024)
    std::snprintf(text, sizeof text, "%.1f MB/s", kbs / 1024);
  else
    std::snprintf(text, sizeof text, "%.0f KB/s", kbs);
  return text;
}

}  // namespace

// interactive_ needs both the setting and an input. readKeys uses input_ without a check and
// relies on this.
HeadlessDownloadFace::HeadlessDownloadFace(const HeadlessConfig& config, LineInput* input,
                                           std::ostream& out, platform::Clock& clock)
    : interactive_(config.interactive && input != nullptr),
      terminal_(config.outputIsTerminal),
      columns_(config.columns),
      loginUser_(config.loginUser),
      loginPassword_(config.loginPassword),
      input_(input),
      out_(out),
      clock_(clock) {}

// Destroying a std::thread that is still joinable ends the program, so the reader has to be joined
// even if nobody called Close.
HeadlessDownloadFace::~HeadlessDownloadFace() {
  Close();
}

void HeadlessDownloadFace::Open(uintptr_t window) {
  window_ = window;
  closing_ = false;
  finishedShown_ = false;
  // Ctrl-C and SIGTERM: finish later, keeping everything for the next start.
  platform::SetStopHandler([window] {
    platform::Post(window, WM_COMMAND_MSG, static_cast<uintptr_t>(kCmdFinishLater));
  });
  // closing_ must already be false here, or the new thread would leave at once. A second Open
  // without a Close keeps the thread that is running.
  if (interactive_ && !keys_.joinable()) {
    out_ << "Keys: p + Enter pauses or resumes, c + Enter cancels, l + Enter finishes later.\n";
    keys_ = std::thread([this] { readKeys(); });
  }
}

void HeadlessDownloadFace::readKeys() {
  std::string line;
  while (!closing_) {
    // The short wait brings the loop back to closing_ when nothing is typed; with an endless wait
    // the join in Close could hang.
    const LineInput::Status status = input_->readLine(line, 200);
    if (status == LineInput::Status::kEnd) return;
    if (status != LineInput::Status::kLine || line.empty()) continue;
    int command = 0;
    // Only the first character counts, so "pause" works like "p".
    switch (line[0]) {
      case 'p':
      case 'P':
        command = kCmdPauseResume;
        break;
      case 'c':
      case 'C':
        command = kCmdCancel;
        break;
      case 'l':
      case 'L':
        command = kCmdFinishLater;
        break;
      default:
        break;
    }
    if (command != 0) platform::Post(window_, WM_COMMAND_MSG, static_cast<uintptr_t>(command));
  }
}

std::string HeadlessDownloadFace::progressLine(const DownloadView& view, int columns) {
  const int percent = std::clamp(view.percent, 0, 100);
  // The division rounds down: 50 % fills 12 of 24 places and 99 % fills 23, so the bar is full
  // only at 100 %.
  const int filled = percent * kBarWidth / 100;
  std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] ";
  char figure[16];
  std::snprintf(figure, sizeof figure, "%3d%%", percent);
  line += figure;
  if (view.finished) {
    line += "  done";
  } else if (view.paused) {
    line += "  paused";
  } else {
    if (view.speedKBs > 0) line += "  " + speedText(view.speedKBs);
    if (!view.timeLine.empty() && view.timeLine != "?:??:??")
      line += "  " + view.timeLine + " left";
  }
  if (!view.progressText.empty()) line += "  " + view.progressText;
  // Keeps the last column free, cutting at 79 characters for 80 columns. A line that wrapped would
  // leave its first row behind, since the carriage return reaches only the current row.
  if (columns > 1 && line.size() >= static_cast<size_t>(columns))
    line.resize(static_cast<size_t>(columns - 1));
  return line;
}

void HeadlessDownloadFace::paint(const DownloadView& view) {
  const std::string line = progressLine(view, terminal_ ? columns_ : 0);
  if (terminal_) {
    out_.control(kClearLine);
    out_ << line << std::flush;
    lineOpen_ = true;
    return;
  }
  const uint64_t now = clock_.NowMs();
  const int step = std::clamp(view.percent, 0, 100) / 10;
  // Going from 19 to 20 % changes the step from 1 to 2 and prints a line; within a tenth, the
  // interval decides. A falling percentage also changes the step.
  if (step != lastPercentStep_ || now >= lastPlainMs_ + kPlainIntervalMs || view.finished) {
    out_ << line << "\n" << std::flush;
    lastPercentStep_ = step;
    lastPlainMs_ = now;
  }
}

void HeadlessDownloadFace::Update(const DownloadView& view) {
  // Keeps views that come after the finished one from printing again and from posting the closing
  // command twice.
  if (finishedShown_) return;
  auto newLine = [&] {
    if (lineOpen_) out_ << "\n";
    lineOpen_ = false;
  };
  if (view.fileLine != lastFile_) {
    newLine();
    out_ << "Downloading " << view.fileLine << "\n";
    if (!view.addressLine.empty()) out_ << "  " << view.addressLine << "\n";
    lastFile_ = view.fileLine;
    // No real step is -1, so a new file gets its first plain line without waiting for the
    // interval.
    lastPercentStep_ = -1;
  }
  if (!view.statusLine.empty() && view.statusLine != lastStatus_) {
    newLine();
    out_ << withNewLines(markupAsPlainText(view.statusLine)) << "\n";
  }
  // Stored even when empty, so a status that goes away and comes back is printed again.
  lastStatus_ = view.statusLine;
  paint(view);
  if (view.finished) {
    newLine();
    if (!view.timeLine.empty()) out_ << view.timeLine << "\n";
    out_ << std::flush;
    finishedShown_ = true;
    // Nobody presses Close on a terminal: a finished run ends by itself.
    platform::Post(window_, WM_COMMAND_MSG, static_cast<uintptr_t>(kCmdCancel));
  }
}

// Returns at once with the configured login or with false. Nothing is typed here, so the time-out
// goes unused.
bool HeadlessDownloadFace::AskLogin(const std::string& prompt, int, std::string& user,
                                    std::string& password) {
  if (lineOpen_) out_ << "\n";
  lineOpen_ = false;
  out_ << withNewLines(prompt) << "\n";
  if (loginUser_.empty() && loginPassword_.empty()) {
    out_ << "(no login was given: use --user NAME with HAULMARK_PASSWORD)\n" << std::flush;
    return false;
  }
  // The given login goes to each asking server once: asked again, the server refused it, and
  // sending it again would only loop.
  if (!loginOffered_.insert(prompt).second) {
    out_ << "(the login given was refused)\n" << std::flush;
    return false;
  }
  // With only a password configured, the name the caller passed in user is kept.
  if (!loginUser_.empty()) user = loginUser_;
  password = loginPassword_;
  // The password is never shown, not even its length.
  out_ << "Logging in as " << user << ".\n" << std::flush;
  return true;
}

// The order matters: the handler goes first so that a stop signal no longer posts to this window,
// and closing_ is set before the join so that the reader leaves its loop. A second call finds no
// thread to join and no line to end.
void HeadlessDownloadFace::Close() {
  platform::SetStopHandler(nullptr);
  closing_ = true;
  if (keys_.joinable()) keys_.join();
  if (lineOpen_) out_ << "\n" << std::flush;
  lineOpen_ = false;
}

}  // namespace ui::headless
