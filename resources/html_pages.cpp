/*
 * Holds three complete HTML pages as compile-time string constants and hands one out by its
 * number. Each page carries its own styles and, where it needs one, its script, so it loads no
 * other file. The pages are fixed text: elements such as hmpFileName start empty and get their
 * content only after the page is loaded, and the buttons are plain links whose "button:" addresses
 * name the action. The element ids, function names and link addresses are therefore an interface,
 * and changing one here means changing whatever uses it too.
 */
#include "resources/html_pages.h"

namespace resources {

namespace {

// The window hands the page its values through the page's hmpSet... functions, or into the
// element whose id is the function's name without "Set"; the links "button:..." are the
// window's buttons.
constexpr std::string_view kProgressPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Progress</title><style>
body { margin: 0; font: 13px sans-serif; background: #f4f6fa; color: #1d2430; }
#top { background: #2a5db0; color: #ffffff; padding: 10px 14px; }
#top div { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
#hmpFileName { font-size: 15px; font-weight: bold; }
#hmpURL { font-size: 11px; opacity: 0.85; }
#main { padding: 8px 14px; }
#bar { height: 16px; background: #d5dbe6; border-radius: 3px; overflow: hidden; margin: 6px 0; }
#fill { height: 100%; width: 0; background: #3a8f3a; }
.line { margin: 3px 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
#buttons { position: fixed; right: 14px; bottom: 10px; }
a.button { display: inline-block; padding: 3px 12px; margin-left: 6px; border: 1px solid #8a96aa;
           border-radius: 3px; background: #ffffff; color: #1d2430; text-decoration: none; }
</style></head><body>
<div id="top"><div id="hmpFileName"></div><div id="hmpURL"></div></div>
<div id="main">
<div id="bar"><div id="fill"></div></div>
<div class="line" id="hmpProgress"></div>
<div class="line" id="hmpTime"></div>
<div class="line" id="hmpXofYText"></div>
</div>
<div id="buttons"><a class="button" id="pause" href="button:pause">Pause</a><a class="button"
href="button:cancel">Cancel</a></div>
<script>
function hmpSetPercent(p) {
  var n = Math.max(0, Math.min(100, parseInt(p, 10) || 0));
  document.getElementById('fill').style.width = n + '%';
  return true;
}
function hmpSetButton(t) {
  if (t) document.getElementById('pause').textContent = t;
  return true;
}
</script></body></html>
)HTML";

// The same call has a different target here: hmpSetButton relabels the "run" link, while on the
// progress page it relabels "pause". An empty text changes nothing, so the link keeps reading
// "Open". There is no hmpSetPercent and no element for the URL or the time on this page, so a
// value for one of those has nowhere to go. The file name and progress text have no function
// either and are reached through their element ids.
constexpr std::string_view kFinishedPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Done</title><style>
body { margin: 0; font: 13px sans-serif; background: #f4f6fa; color: #1d2430; }
#top { background: #3a8f3a; color: #ffffff; padding: 10px 14px; font-size: 15px; font-weight: bold; }
#main { padding: 8px 14px; }
#hmpFileName { font-weight: bold; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
#buttons { position: fixed; right: 14px; bottom: 10px; }
a.button { display: inline-block; padding: 3px 12px; margin-left: 6px; border: 1px solid #8a96aa;
           border-radius: 3px; background: #ffffff; color: #1d2430; text-decoration: none; }
</style></head><body>
<div id="top">Download complete</div>
<div id="main"><div id="hmpFileName"></div><div id="hmpProgress"></div></div>
<div id="buttons"><a class="button" id="run" href="button:run">Open</a><a class="button"
href="button:openfolder">Open Folder</a></div>
<script>
function hmpSetButton(t) {
  if (t) document.getElementById('run').textContent = t;
  return true;
}
</script></body></html>
)HTML";

// Enter takes Next, which has the keyboard from the start.
constexpr std::string_view kWelcomePage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Welcome</title><style>
body { margin: 0; font: 13px sans-serif; background: #f4f6fa; color: #1d2430; }
#top { background: #2a5db0; color: #ffffff; padding: 10px 14px; font-size: 15px; font-weight: bold; }
#main { padding: 8px 14px; }
#buttons { position: fixed; right: 14px; bottom: 10px; }
a.button { display: inline-block; padding: 3px 12px; margin-left: 6px; border: 1px solid #8a96aa;
           border-radius: 3px; background: #ffffff; color: #1d2430; text-decoration: none; }
a.button:focus { outline: 2px solid #2a5db0; }
</style></head><body>
<div id="top">Ready to download</div>
<div id="main">The download starts when you click Next. You can pause it at any time and go on
later from where it stopped.</div>
<div id="buttons"><a class="button" id="next" href="button:next">Next</a><a class="button"
href="button:cancel">Cancel</a></div>
<script>
window.addEventListener('load', function () { document.getElementById('next').focus(); });
</script></body></html>
)HTML";

}  // namespace

// The view points into a string literal, which lives as long as the program: the caller may keep
// it, must not free it, and no page is copied.
std::string_view HtmlPage(int number) {
  switch (number) {
    case kHtmlProgressPage:
      return kProgressPage;
    case kHtmlFinishedPage:
      return kFinishedPage;
    case kHtmlWelcomePage:
      return kWelcomePage;
  }
  // A number without a case gives an empty view, which a caller can tell from a page by its zero
  // length. Since the switch is over a plain int, the compiler does not warn about a page constant
  // left out, so a new page needs its own case above.
  return {};
}

}  // namespace resources
