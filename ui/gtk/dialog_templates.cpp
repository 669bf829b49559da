// The start-up pages and the small windows, in dialog units. The pages are the forms without the
// side picture: the program has no tall side picture among its images yet.
#include <array>

#include "ui/gtk/window_templates.h"

namespace ui::gtk {

namespace {

using K = ControlKind;

// Controls with id 0 (the group, the rule) are not entered in the window's control map, so
// control() cannot find them. The two "?MB" texts are right-aligned and 56 wide from x 140, so
// they end at 196, level with the path edit (20 + 176). They and the empty warning line keep these
// texts until setText() replaces them.
constexpr std::array kSaveTo = {
    ControlPlace{kIdPageText, K::kWrappedText, 12, 8, 216, 44,
                 "XHaulmarkParcelX will download the file below to your computer.\r\n\r\nClick "
                 "the button to change the location, or Next to continue."},
    ControlPlace{0, K::kGroup, 12, 60, 216, 76, "Save To"},
    ControlPlace{kIdPath, K::kEdit, 20, 76, 176, 12, ""},
    ControlPlace{kIdBrowse, K::kButton, 200, 76, 24, 12, "File"},
    ControlPlace{kIdFreeLabel, K::kText, 20, 100, 100, 8, "Space free on drive:"},
    ControlPlace{kIdFreeText, K::kRightText, 140, 100, 56, 8, "?MB"},
    ControlPlace{kIdNeededLabel, K::kText, 20, 112, 100, 8, "Space needed on drive:"},
    ControlPlace{kIdNeededText, K::kRightText, 140, 112, 56, 8, "?MB"},
    ControlPlace{kIdWarning, K::kText, 20, 124, 188, 8, ""},
    ControlPlace{0, K::kRule, 4, 144, 232, 1, ""},
    ControlPlace{kIdNext, K::kButton, 112, 152, 54, 18, "Next"},
    ControlPlace{kIdCancel, K::kButton, 168, 152, 60, 18, "Cancel"},
};

// The list's template height is that of its dropped-down form; closed it is one line.
constexpr std::array kChooseFile = {
    ControlPlace{kIdPageText, K::kWrappedText, 8, 4, 224, 48,
                 "XFriendlyNameX has several versions from which you can choose.\r\n\r\nPlease "
                 "select the version to be downloaded to your computer."},
    ControlPlace{0, K::kGroup, 12, 60, 216, 40, "Choose Version to Download"},
    ControlPlace{kIdVersionList, K::kList, 20, 76, 204, 14, ""},
    ControlPlace{0, K::kRule, 4, 144, 228, 1, ""},
    ControlPlace{kIdNext, K::kButton, 112, 152, 54, 18, "Next"},
    ControlPlace{kIdCancel, K::kButton, 168, 152, 60, 18, "Cancel"},
};

// The icon is drawn at a fixed 32 pixels; its 21 by 20 units just reserve the room. The text
// starts at 36 and ends at 91, inside the template's 94.
constexpr std::array kSplash = {
    ControlPlace{kIdProgramIcon, K::kIcon, 4, 4, 21, 20, ""},
    ControlPlace{kIdSplashText, K::kText, 36, 4, 55, 20, "Starting..."},
};

// There are no buttons, because a window shown without runModal() drops its presses. The text
// reuses kIdSplashText from the splash; each DialogWindow has its own control map, so the shared
// id does not clash and the same call can set either text.
constexpr std::array kChecking = {
    ControlPlace{kIdProgramIcon, K::kIcon, 4, 12, 21, 20, ""},
    ControlPlace{0, K::kGroup, 32, 4, 168, 48, "Existing Files Found"},
    ControlPlace{kIdSplashText, K::kText, 40, 16, 148, 8, "Checking File..."},
    ControlPlace{kIdOtherBar, K::kProgress, 40, 28, 152, 8, ""},
    ControlPlace{kIdCheckBar, K::kProgress, 40, 40, 152, 8, ""},
};

// The button ids 1, 7 and 2 are what onButton receives, so they have to agree with the handler's
// cases. Zero would be a poor id: it is not entered in the control map, and as a result for end()
// it means "still running".
constexpr std::array kExistingFiles = {
    ControlPlace{kIdBoxIcon, K::kIcon, 8, 8, 21, 20, ""},
    ControlPlace{kIdBoxText, K::kWrappedText, 40, 8, 200, 40,
                 "One or more files to download already exist on your computer.\r\n\r\nDelete the "
                 "files and restart or continue and use the existing files?"},
    ControlPlace{1, K::kButton, 40, 52, 136, 14, "Delete existing files and restart"},
    ControlPlace{7, K::kButton, 40, 68, 136, 14, "Continue using the existing files"},
    ControlPlace{2, K::kButton, 184, 68, 50, 14, "Cancel"},
};

// The one control covers the whole 348 by 172 of its template, so the two sizes change together.
// Longer text wraps and scrolls downwards, as the window cannot be resized.
constexpr std::array kViewText = {
    ControlPlace{kIdViewText, K::kTextView, 0, 0, 348, 172, ""},
};

// The two lines, the link button's caption and the credits are empty here and have to be set by id
// with setText(), which also applies the name placeholders to them.
constexpr std::array kAbout = {
    ControlPlace{kIdBoxIcon, K::kIcon, 8, 12, 21, 20, ""},
    ControlPlace{kIdVersionLine, K::kText, 40, 10, 188, 8, ""},
    ControlPlace{kIdRightsLine, K::kText, 40, 25, 188, 8, ""},
    ControlPlace{1, K::kButton, 180, 40, 50, 16, "OK"},
    ControlPlace{kIdWebLink, K::kButton, 40, 40, 136, 16, ""},
    ControlPlace{kIdCredits, K::kTextView, 4, 64, 228, 60, ""},
};

// Both captions have id 0 and so stay as written; the message above them has an id and can be
// replaced through setText(), within its 32 units of height.
constexpr std::array kLogin = {
    ControlPlace{kIdLoginText, K::kWrappedText, 8, 6, 196, 32,
                 "A username and password is required for the data being accessed."},
    ControlPlace{0, K::kText, 8, 42, 196, 8, "Username:"},
    ControlPlace{kIdLoginUser, K::kEdit, 8, 51, 196, 12, ""},
    ControlPlace{0, K::kText, 8, 68, 196, 8, "Password:"},
    ControlPlace{kIdLoginPassword, K::kEdit, 8, 77, 196, 12, ""},
    ControlPlace{1, K::kButton, 100, 98, 50, 14, "OK"},
    ControlPlace{2, K::kButton, 154, 98, 50, 14, "Cancel"},
};

// Its place in kProxy (16, 32, 208 by 72) lies inside that of the tabs (8 to 232 across, 20 to 172
// down), so the two overlap when both are visible. show() calls gtk_widget_show_all(), which
// brings back a hidden one unless it is marked no-show-all.
constexpr const char* kProxyExplained =
    "It appears you need to use a proxy server to download files from the Internet.\r\n\r\n"
    "Check the box above to use the proxy servers this computer is set up with (the tabs show "
    "them, and you may change them), or click Next to connect without a proxy.";

// The tabs are pages of the tab control: their places count from the page's own corner.
constexpr std::array kProxy = {
    ControlPlace{kIdUseProxy, K::kCheck, 8, 6, 224, 10,
                 "Use Proxy Servers to connect to the Internet."},
    ControlPlace{kIdProxyTabs, K::kTabs, 8, 20, 224, 152, ""},
    ControlPlace{kIdProxyExplained, K::kWrappedText, 16, 32, 208, 72, kProxyExplained},
    ControlPlace{0, K::kRule, 4, 178, 232, 1, ""},
    ControlPlace{kIdNext, K::kButton, 112, 184, 54, 16, "Next"},
    ControlPlace{kIdCancel, K::kButton, 170, 184, 60, 16, "Cancel"},
};

// The login controls have the same ids on the three proxy pages, so each page needs a map of its
// own in buildPanel(); in a shared map the last page built would replace the others. The Find
// buttons do have separate ids, because a press carries the id alone and not its page.
constexpr std::array kProxyHttp = {
    ControlPlace{0, K::kText, 6, 6, 120, 8, "Proxy Server:"},
    ControlPlace{kIdHttpHost, K::kHostList, 6, 16, 134, 12, ""},
    ControlPlace{0, K::kText, 144, 6, 30, 8, "Port:"},
    ControlPlace{kIdHttpPort, K::kEdit, 144, 16, 30, 12, ""},
    ControlPlace{kIdHttpFind, K::kButton, 178, 15, 32, 14, "Find"},
    ControlPlace{kIdHttpForFtp, K::kCheck, 6, 36, 200, 10, "Use HTTP Proxy for FTP addresses."},
    ControlPlace{kIdHttpNoCache, K::kCheck, 6, 48, 200, 10,
                 "Tell HTTP Proxy server to not use caches."},
    ControlPlace{kIdProxyLogin, K::kCheck, 6, 66, 200, 10, "Login to HTTP Proxy server:"},
    ControlPlace{0, K::kText, 18, 82, 54, 8, "User name:"},
    ControlPlace{kIdProxyUser, K::kEdit, 76, 80, 110, 12, ""},
    ControlPlace{kIdProxyKeepPassword, K::kCheck, 16, 97, 58, 10, "Password:"},
    ControlPlace{kIdProxyPassword, K::kPassword, 76, 96, 110, 12, ""},
};

// The type list starts without entries and must be filled by whoever builds the page. Its row
// moves the login fields down: the user name sits at 82 here, at 80 on the HTTP page.
constexpr std::array kProxyFtp = {
    ControlPlace{0, K::kText, 6, 6, 120, 8, "Proxy Server:"},
    ControlPlace{kIdFtpHost, K::kHostList, 6, 16, 134, 12, ""},
    ControlPlace{0, K::kText, 144, 6, 30, 8, "Port:"},
    ControlPlace{kIdFtpPort, K::kEdit, 144, 16, 30, 12, ""},
    ControlPlace{kIdFtpFind, K::kButton, 178, 15, 32, 14, "Find"},
    ControlPlace{0, K::kText, 6, 37, 28, 8, "Type:"},
    ControlPlace{kIdFtpType, K::kList, 36, 35, 138, 14, ""},
    ControlPlace{kIdFtpWithHttp, K::kCheck, 6, 54, 200, 10,
                 "Use HTTP protocol with FTP Proxy server."},
    ControlPlace{kIdProxyLogin, K::kCheck, 6, 68, 200, 10, "Login to FTP Proxy server:"},
    ControlPlace{0, K::kText, 18, 84, 54, 8, "User name:"},
    ControlPlace{kIdProxyUser, K::kEdit, 76, 82, 110, 12, ""},
    ControlPlace{kIdProxyKeepPassword, K::kCheck, 16, 99, 58, 10, "Password:"},
    ControlPlace{kIdProxyPassword, K::kPassword, 76, 98, 110, 12, ""},
};

// The password caption is plain text here, not a check box, so this page has no
// kIdProxyKeepPassword. Code that handles the three pages alike must allow for that id missing
// from the map.
constexpr std::array kProxySocks = {
    ControlPlace{0, K::kText, 6, 6, 120, 8, "Proxy Server:"},
    ControlPlace{kIdSocksHost, K::kHostList, 6, 16, 134, 12, ""},
    ControlPlace{0, K::kText, 144, 6, 30, 8, "Port:"},
    ControlPlace{kIdSocksPort, K::kEdit, 144, 16, 30, 12, ""},
    ControlPlace{kIdSocksFind, K::kButton, 178, 15, 32, 14, "Find"},
    ControlPlace{0, K::kText, 6, 37, 28, 8, "Type:"},
    ControlPlace{kIdSocksType, K::kList, 36, 35, 70, 14, ""},
    ControlPlace{kIdSocksForHttp, K::kCheck, 6, 54, 200, 10,
                 "Use SOCKS Proxy with HTTP connections."},
    ControlPlace{kIdSocksForFtp, K::kCheck, 6, 66, 200, 10,
                 "Use SOCKS Proxy with FTP connections."},
    ControlPlace{kIdProxyLogin, K::kCheck, 6, 82, 200, 10, "Login to SOCKS Proxy server:"},
    ControlPlace{0, K::kText, 18, 98, 54, 8, "User name:"},
    ControlPlace{kIdProxyUser, K::kEdit, 76, 96, 110, 12, ""},
    ControlPlace{0, K::kText, 18, 114, 54, 8, "Password:"},
    ControlPlace{kIdProxyPassword, K::kPassword, 76, 112, 110, 12, ""},
};

// Sizes are in dialog units and have to be kept in step with the controls by hand. In kSaveTo the
// buttons end at 152 + 18 = 170, which leaves 7 of the 177 as a margin; a control moved lower
// needs a taller template.
constexpr std::array kDialogs = {
    WindowTemplate{kSaveToTemplate, 240, 177, kSaveTo},
    WindowTemplate{kChooseFileTemplate, 240, 177, kChooseFile},
    WindowTemplate{kSplashTemplate, 94, 28, kSplash},
    WindowTemplate{kCheckingTemplate, 204, 57, kChecking},
    WindowTemplate{kExistingFilesTemplate, 248, 89, kExistingFiles},
    WindowTemplate{kViewTextTemplate, 348, 172, kViewText},
    WindowTemplate{kAboutTemplate, 235, 129, kAbout},
    WindowTemplate{kLoginTemplate, 212, 118, kLogin},
    WindowTemplate{kProxyTemplate, 240, 204, kProxy},
    WindowTemplate{kProxyHttpTab, 220, 130, kProxyHttp},
    WindowTemplate{kProxyFtpTab, 220, 130, kProxyFtp},
    WindowTemplate{kProxySocksTab, 220, 130, kProxySocks},
};

}  // namespace

// Returns a pointer into the static table, valid for the program's whole run and not to be freed.
// An unknown id gives null, which the caller has to check before passing the template on by
// reference.
const WindowTemplate* DialogTemplateFor(int id) {
  // The loop variable must stay a reference: the address of a copy would dangle after the return.
  for (const WindowTemplate& t : kDialogs)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace ui::gtk
