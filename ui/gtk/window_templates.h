#pragma once
// The download window's templates: sizes and control places in dialog units, as the window
// model defines them. Dialog units become pixels through the template font's base units.
#include <span>

namespace ui::gtk {

enum class ControlKind {
  kText,
  kWrappedText,
  kRightText,  // right-aligned, one line
  kProgress,
  kGroup,
  kRule,
  kButton,
  kPageArea,
  kEdit,         // one line the user types into
  kList,         // a drop-down list
  kIcon,         // the program icon
  kTextView,     // read-only text with a scroll bar
  kSidePicture,  // the picture beside the classic layouts
  kCheck,        // a check box
  kHostList,     // a drop-down list with a line the user types into
  kPassword,     // one line whose text is not shown
  kTabs,         // a tab control; its pages are templates of their own
};

struct ControlPlace {
  int id;  // control id; 0 for decorations without one
  ControlKind kind;
  int x, y, width, height;  // dialog units
  const char* text;         // the template's own text, if any
};

struct WindowTemplate {
  int id;
  int width, height;  // dialog units
  std::span<const ControlPlace> controls;
};

// Control ids.
inline constexpr int kIdTitleLine = 1000;
inline constexpr int kIdProgressText = 1001;
inline constexpr int kIdTimeLine = 1002;
inline constexpr int kIdProgressBar = 1003;
inline constexpr int kIdFileLine = 1004;
inline constexpr int kIdStatusLine = 1025;
inline constexpr int kIdSavingToGroup = 1021;
inline constexpr int kIdPageArea = 1022;
inline constexpr int kIdCancel = 1056;
inline constexpr int kIdPause = 1057;
inline constexpr int kIdOptions = 1251;
inline constexpr int kIdSidePicture = 1028;
inline constexpr int kIdPoweredBy = 1738;  // the "Powered by" line

// Where the download window opens on a screen of screenWidth x screenHeight: at the corner it
// had at the end of the last run (lastX, lastY), moved in as far as needed for a window of
// width x height to be whole on the screen, when that corner lies on the screen; at (d, d),
// d = random % (screenHeight / 3) + screenHeight / 8, when there is none yet (-1); otherwise
// where the system puts it (move false).
struct WindowPlace {
  bool move = false;
  int x = 0, y = 0;
};
WindowPlace PlaceWindow(int lastX, int lastY, int screenWidth, int screenHeight, int width,
                        int height, unsigned random);

// The translucent window's fade, every 50 ms: alpha moves by step (+10 towards opaque, -10
// back), stopping at 255 or at the target; done tells that the fade is over.
struct FadeStep {
  int alpha;
  bool done;
};
FadeStep NextFade(int alpha, int step, int target);

// The template of that number; an unknown number gets the default (129).
const WindowTemplate& TemplateFor(int id);

// The start-up pages and small windows (dialog_templates.cpp).
inline constexpr int kSaveToTemplate = 163;      // Save To without a side picture
inline constexpr int kChooseFileTemplate = 176;  // Choose File without a side picture
inline constexpr int kSplashTemplate = 178;
inline constexpr int kCheckingTemplate = 172;  // existing files being checked
inline constexpr int kExistingFilesTemplate = 179;
inline constexpr int kViewTextTemplate = 131;
inline constexpr int kAboutTemplate = 160;
inline constexpr int kLoginTemplate = 145;  // a server asks for a user name and password
inline constexpr int kProxyTemplate = 164;  // proxy settings without a side picture
inline constexpr int kProxyHttpTab = 155;
inline constexpr int kProxyFtpTab = 154;
inline constexpr int kProxySocksTab = 156;
// nullptr for a number that is not one of them.
const WindowTemplate* DialogTemplateFor(int id);

// Control ids of the pages.
inline constexpr int kIdPageText = 1017;
inline constexpr int kIdPath = 1010;
inline constexpr int kIdBrowse = 1009;
inline constexpr int kIdFreeLabel = 1011;
inline constexpr int kIdFreeText = 1015;
inline constexpr int kIdNeededLabel = 1012;
inline constexpr int kIdNeededText = 1016;
inline constexpr int kIdWarning = 1014;
inline constexpr int kIdNext = 1013;
inline constexpr int kIdVersionList = 1470;
inline constexpr int kIdSplashText = 1476;
inline constexpr int kIdProgramIcon = 1477;
inline constexpr int kIdOtherBar = 1479;
inline constexpr int kIdCheckBar = 1475;
inline constexpr int kIdBoxText = 1114;
inline constexpr int kIdBoxIcon = 1452;
inline constexpr int kIdViewText = 1031;
inline constexpr int kIdVersionLine = 1460;
inline constexpr int kIdRightsLine = 1024;
inline constexpr int kIdWebLink = 1029;
inline constexpr int kIdCredits = 1023;
inline constexpr int kIdLoginText = 1016;
inline constexpr int kIdLoginUser = 1014;
inline constexpr int kIdLoginPassword = 1015;
// The proxy settings window and its tabs (the tabs share some ids: each is a page of its own).
inline constexpr int kIdUseProxy = 1014;
inline constexpr int kIdProxyExplained = 1015;
inline constexpr int kIdProxyTabs = 1096;
inline constexpr int kIdHttpHost = 1426;
inline constexpr int kIdHttpPort = 1236;
inline constexpr int kIdHttpFind = 1028;
inline constexpr int kIdHttpForFtp = 1040;
inline constexpr int kIdHttpNoCache = 1078;
inline constexpr int kIdFtpHost = 1427;
inline constexpr int kIdFtpPort = 1235;
inline constexpr int kIdFtpFind = 1029;
inline constexpr int kIdFtpType = 1050;
inline constexpr int kIdFtpWithHttp = 1041;
inline constexpr int kIdSocksHost = 1426;
inline constexpr int kIdSocksPort = 1384;
inline constexpr int kIdSocksFind = 1383;
inline constexpr int kIdSocksType = 1385;
inline constexpr int kIdSocksForHttp = 1079;
inline constexpr int kIdSocksForFtp = 1078;
inline constexpr int kIdProxyLogin = 1042;
inline constexpr int kIdProxyUser = 1070;
inline constexpr int kIdProxyKeepPassword = 1069;
inline constexpr int kIdProxyPassword = 1071;

// "MS Shell Dlg" 8 at 96 dots per inch: a character cell of 6 x 13 pixels, a dialog unit
// being a quarter of its width and an eighth of its height.
inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;
inline int DialogToPixelsX(int units) {
  return (units * kBaseUnitX + 2) / 4;
}
inline int DialogToPixelsY(int units) {
  return (units * kBaseUnitY + 4) / 8;
}

}  // namespace ui::gtk
