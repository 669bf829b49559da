#pragma once
// The program's own HTML pages, numbered: a build names one as its hosted page with "res:N".
// Each is one self-contained file (no scripts, styles or pictures from elsewhere), since it is
// shown from the file it is written to.
#include <string_view>

namespace resources {

enum HtmlPageId : int {
  kHtmlProgressPage = 1,  // the run's progress: file, address, bar, figures, Pause and Cancel
  kHtmlFinishedPage = 2,  // the file is done: its name, Open and Open Folder
  kHtmlWelcomePage = 3,   // before the download (the start-up page): Next and Cancel
};

// The page of that number; empty for a number the program does not have.
std::string_view HtmlPage(int number);

}  // namespace resources
