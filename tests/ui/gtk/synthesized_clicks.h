#pragma once
// Clicks made on the virtual display by xdotool, as a user's would be: each waits until a
// window whose title matches shows, then moves the pointer to a point of that window and
// presses the first button there. They run in a child process so that the program under test
// (in this process or another) goes on meanwhile.
#include <unistd.h>

#include <cstdio>
#include <utility>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "ui/gtk/window_templates.h"

namespace testing_support {

inline constexpr const char* kXdotool = "/usr/bin/xdotool";

inline bool ClicksAvailable() {
  return access(kXdotool, X_OK) == 0;
}

struct WindowClick {
  std::string title;       // a regular expression matched against window titles
  int x, y;                // pixels from the window's top left
  int waitBeforeMs = 800;  // after the window shows, so that it is painted and takes input
  std::string typed{};     // typed after the click, into what it focused
  bool replace = false;    // typed over the field's whole text rather than added to it
  std::string key{};       // a key pressed after that ("Escape")
  bool press = true;       // false: the pointer only moves there (a key then goes to the window)
  // Pressed again, a second apart, while the window is still there: a click that reaches a
  // window still being laid out on a busy machine may meet no button.
  bool untilGone = false;
};

// The centre of a template control, in pixels from the window's top left.
inline WindowClick ClickOnControl(const std::string& title, int templateId, int controlId) {
  const ui::gtk::WindowTemplate* layout = ui::gtk::DialogTemplateFor(templateId);
  if (layout != nullptr)
    for (const ui::gtk::ControlPlace& place : layout->controls)
      if (place.id == controlId)
        return {title,
                ui::gtk::DialogToPixelsX(place.x) + ui::gtk::DialogToPixelsX(place.width) / 2,
                ui::gtk::DialogToPixelsY(place.y) + ui::gtk::DialogToPixelsY(place.height) / 2};
  return {title, -1, -1};
}

// One word for the shell, quoted.
inline std::string ShellWord(const std::string& word) {
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Starts the clicks, in order; the child ends after the last (or after a minute and a half when
// a window never shows). Each click is an xdotool run of its own: typing takes every word after
// it as text, so nothing may follow it in one run.
inline std::unique_ptr<ChildProcess> StartClicks(const std::vector<WindowClick>& clicks,
                                                 const std::string& log) {
  std::string script;
  for (const WindowClick& click : clicks) {
    const std::string seconds = std::to_string(click.waitBeforeMs / 1000.0);
    std::vector<std::string> words = {kXdotool,
                                      "search",
                                      "--sync",
                                      "--onlyvisible",
                                      "--name",
                                      click.title,
                                      "sleep",
                                      seconds,
                                      "mousemove",
                                      "--window",
                                      "%1",
                                      std::to_string(click.x),
                                      std::to_string(click.y)};
    if (click.press) words.insert(words.end(), {"click", "1"});
    // Without a window manager nobody hands the window the keyboard: it is given it first.
    if (!click.typed.empty() && click.replace)
      words.insert(words.end(), {"windowfocus", "%1", "key", "ctrl+a"});
    if (!click.typed.empty()) words.insert(words.end(), {"type", "--delay", "40", click.typed});
    if (!script.empty()) script += " && ";
    for (const std::string& word : words)
      script += ShellWord(word) + " ";
    if (click.untilGone) {
      const std::string find =
          ShellWord(kXdotool) + " search --onlyvisible --name " + ShellWord(click.title);
      script += "&& ( for i in 1 2 3 4 5 6 7 8 9 10; do sleep 1; " + find +
                " >/dev/null || break; " + find + " mousemove --window %1 " +
                std::to_string(click.x) + " " + std::to_string(click.y) + " click 1; done ) ";
    }
    // Pressed by a run of its own, after the click: it goes where the keyboard is.
    if (!click.key.empty())
      script += "&& " + ShellWord(kXdotool) + " key " + ShellWord(click.key) + " ";
  }
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/timeout", "90", "/bin/sh", "-c", script}, log);
}

// The size of the first window whose title matches, once it shows; {0, 0} when none does
// within a minute.
inline std::pair<int, int> WindowSize(const std::string& title) {
  const std::string command = std::string("timeout 60 ") + kXdotool +
                              " search --sync --onlyvisible --name '" + title +
                              "' getwindowgeometry %1 2>/dev/null";
  std::pair<int, int> size{0, 0};
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr)
      std::sscanf(line, " Geometry: %dx%d", &size.first, &size.second);
    pclose(pipe);
  }
  return size;
}

}  // namespace testing_support
