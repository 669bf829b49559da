/*
 * Loads the desktop module and connects it with the program in both directions. Load checks that a
 * desktop may be used, loads the library, registers a message target on the thread's event loop,
 * fills the table of host functions and only then opens the module. After that install and
 * installPages put the module behind the program's message boxes and start-up windows, and the
 * destructor takes them back. SetupFor gathers build data and user settings into the description
 * of the download window, which Window::Run hands over before the run starts.
 */
#include "ui/gtk/desktop_face.h"

#include <algorithm>
#include <cstdlib>

#include "app/build_data.h"
#include "app/names.h"
#include "app/store/ini_data.h"
#include "app/store/placeholders.h"
#include "app/store/settings.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/volume.h"
#include "resources/html_pages.h"
#include "resources/strings.h"

namespace ui::gtk {

namespace {

// Both messages go to PumpTarget: the first asks for a Pump of the module, the second carries a
// function to call.
constexpr uint32_t kPumpMessage = WM_USER + 900;
constexpr uint32_t kLaterMessage = WM_USER + 901;
// The host functions are plain pointers without an object, so hostLater finds its target here.
// Load sets it, and a further Load replaces it.
uintptr_t gLaterTarget = 0;

bool hostPost(uintptr_t target, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return platform::Post(target, msg, wParam, lParam);
}

bool hostPumpUntil(bool (*done)(void*), void* arg, int64_t timeoutMs) {
  platform::EventLoop* loop = platform::EventLoop::Current();
  // Without a loop on this thread nothing could make done come true, so the wait fails at once.
  if (loop == nullptr) return false;
  // Every negative time-out becomes -1, the loop's value for no limit.
  return loop->PumpUntil([&] { return done(arg); }, timeoutMs < 0 ? -1 : timeoutMs);
}

// Function and argument travel as the two message parameters and are cast back in OnMessage. The
// call returns before fn runs, so arg must stay alive until the message is delivered.
void hostLater(void (*fn)(void*), void* arg) {
  platform::Post(gLaterTarget, kLaterMessage, reinterpret_cast<uintptr_t>(fn),
                 reinterpret_cast<intptr_t>(arg));
}

uint64_t hostNowMs() {
  platform::EventLoop* loop = platform::EventLoop::Current();
  // The loop's clock comes first, so that times agree with those the loop itself uses; the steady
  // clock stands in when the thread has no loop.
  return loop != nullptr ? loop->NowMs() : platform::Clock::Steady().NowMs();
}

std::string hostText(int id) {
  const std::string text = resources::LoadString(id);
  return text.empty() ? text : ApplyNamePlaceholders(text);
}

std::string hostApplyNames(const std::string& text) {
  return ApplyNamePlaceholders(text);
}

int hostMessage(const MessageBoxRequest& request) {
  // The host is looked up at each call, so a question from the module's own pages comes back to
  // DesktopFace::Show while that is installed.
  return CurrentMessageBoxHost().Show(request);
}

int64_t hostFreeBytes(const std::string& path) {
  return platform::freeBytes(path);
}

void hostFileSystem(const std::string& path, std::string& name, int64_t& maxFileSize) {
  const platform::FileSystemFormat format = platform::fileSystemFormat(path);
  name = format.name;
  maxFileSize = format.maxFileSize;
}

bool hostMakeDirs(const std::string& path) {
  // Mode 0755: the owner may write, others may list and enter.
  return platform::MakeDirs(path, 0755);
}

bool hostOpenAddress(const std::string& address) {
  return platform::OpenWithDefaultHandler(address);
}

// The folder that holds the documents folder: the home folder.
std::string homePrefix() {
  std::string home = platform::HomeDir();
  // "/home/user" becomes "/home/user/", and an empty home folder becomes "/". The result always
  // ends in a slash, so it can be used as a prefix.
  if (home.empty() || home.back() != '/') home += '/';
  return home;
}

bool hasDisplay() {
#ifdef _WIN32
  return true;  // a Windows session always has its desktop
#endif
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as absent. This is a cheap first test; whether the
    // display really opens shows when the module is opened.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

intptr_t DesktopFace::PumpTarget::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // module stays null until opening has succeeded, so messages that arrive earlier are dropped.
  if (msg == kPumpMessage && module != nullptr) module->Pump();
  if (msg == kLaterMessage && module != nullptr)
    reinterpret_cast<void (*)(void*)>(wParam)(reinterpret_cast<void*>(lParam));
  return 0;
}

// Each failure sets reason and returns null. The unique_ptr then runs the destructor, which copes
// with a face that is only partly built.
std::unique_ptr<DesktopFace> DesktopFace::Load(const DesktopOptions& options, std::string& reason) {
  if (options.headlessAsked) {
    reason = "--headless given";
    return nullptr;
  }
  if (!hasDisplay()) {
    reason = "no display";
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<DesktopFace> face(new DesktopFace());
  std::string error;
  // A given file wins over the carried bytes, even when both are present.
  if (!options.modulePath.empty()) {
    face->library_ = platform::DynamicModule::LoadFile(options.modulePath, error);
  } else {
    const ModuleBytes bytes = options.carried;
    if (bytes.size == 0) {
      reason = "this program was built without the desktop face";
      return nullptr;
    }
    face->library_ =
        platform::DynamicModule::LoadBytes(bytes.data, bytes.size, "haulmark-desktop", error);
  }
  if (face->library_ == nullptr) {
    reason = "desktop libraries missing (" + error + ")";
    return nullptr;
  }
  auto open = reinterpret_cast<OpenDesktopFn>(face->library_->Symbol(kOpenDesktopSymbol));
  if (open == nullptr) {
    reason = "the desktop face module has no entry point";
    return nullptr;
  }
  // The window lives on this thread's loop; start-up uses the same one later.
  if (platform::EventLoop::Current() == nullptr) face->ownLoop_ = platform::EventLoop::Create();
  // Comes after the loop has been made, and before the host table, which needs the target's
  // handle.
  if (face->pump_.Register() == platform::kNoTarget) {
    reason = "no event loop";
    return nullptr;
  }
  // The table has to be filled before open is called, because the module is given its address. It
  // is a member of the face, so that address holds as long as the face lives.
  face->host_.post = hostPost;
  face->host_.pumpUntil = hostPumpUntil;
  face->host_.nowMs = hostNowMs;
  face->host_.pumpTarget = face->pump_.handle();
  face->host_.pumpMessage = kPumpMessage;
  face->host_.later = hostLater;
  gLaterTarget = face->pump_.handle();
  face->host_.screenshotPath = options.screenshotPath;
  face->host_.text = hostText;
  face->host_.applyNames = hostApplyNames;
  face->host_.message = hostMessage;
  // A function given in the options replaces the real file system query; each of the two can be
  // replaced alone.
  face->host_.freeBytes = options.freeBytes != nullptr ? options.freeBytes : hostFreeBytes;
  face->host_.fileSystem = options.fileSystem != nullptr ? options.fileSystem : hostFileSystem;
  face->host_.makeDirs = hostMakeDirs;
  face->host_.openAddress = hostOpenAddress;
  face->host_.htmlPage = +[](int number) { return std::string(resources::HtmlPage(number)); };
  face->version_ = options.version;
  face->host_.homePrefix = homePrefix();
  face->module_ = open(&face->host_, &error);
  if (face->module_ == nullptr) {
    reason = error.empty() ? "the desktop cannot be opened" : error;
    return nullptr;
  }
  // From here on the target passes messages to the module.
  face->pump_.module = face->module_;
  return face;
}

// The order matters: first the program stops using the face, then messages stop, then the module
// is deleted. The module's code lies in library_, a member, which is released after this body has
// run.
DesktopFace::~DesktopFace() {
  if (installed_) SetMessageBoxHost(nullptr);
  // Puts the terminal back only while these pages are still the current face, so a face set by
  // someone else since then is kept.
  if (pagesInstalled_ && &CurrentStartupFace() == &pages_) SetStartupFace(pages_.terminal);
  pump_.Unregister();
  delete module_;
}

void DesktopFace::install() {
  SetMessageBoxHost(this);
  installed_ = true;
}

void DesktopFace::installPages(StartupFace& terminal, PagesOnTerminal kept) {
  // The pages keep plain pointers, so terminal must outlive this face. They are filled in before
  // SetStartupFace makes them reachable.
  pages_.desktop = &module_->Startup();
  pages_.terminal = &terminal;
  pages_.kept = kept;
  SetStartupFace(&pages_);
  pagesInstalled_ = true;
}

int DesktopFace::Show(const MessageBoxRequest& request) {
  // A copy, so that the caller's request keeps its empty title.
  MessageBoxRequest shown = request;
  if (shown.title.empty()) shown.title = FilterText("XHaulmarkParcelX");
  // The answer for a time-out is worked out on the program's side and handed over with the box.
  return module_->ShowMessage(shown, DefaultAnswer(request, true));
}

DownloadWindowResult DesktopFace::Window::Run(DownloadWindowRequest& request) {
  // Without a face the setup is skipped and the run goes straight to inner.
  if (face_ != nullptr) {
    WindowSetup setup =
        SetupFor(request.templates, request.buildStore, request.freshStart, face_->version_);
    // SetupFor does not receive the page file, so it is added here, before the module gets the
    // setup and before inner runs.
    setup.pageFile = request.pageFile;
    face_->module_->SetWindowSetup(setup);
  }
  return inner_.Run(request);
}

WindowSetup SetupFor(const WindowTemplates& templates, CIniData& buildStore, bool freshStart,
                     const std::string& version) {
  BuildData build(buildStore);
  WindowSetup setup;
  setup.templateId = templates.window;
  setup.pageOnly = templates.pageOnly;
  setup.pageWidth = templates.width;
  setup.pageHeight = templates.height;
  setup.startPage = build.StartWebPage();
  setup.resumePage = build.ResumeWebPage();
  setup.finishPage = build.FinishWebPage();
  setup.freshStart = freshStart;
  setup.reloadForNewFile = build.RefreshWebPageNewFile();
  setup.refreshMinutes = build.RefreshWebPageMin();
  setup.instanceId = InstanceId();
  std::string options = resources::LoadString(569);
  // The built-in caption is used when the program has no text of that number.
  setup.optionsText = FilterText(options.empty() ? "&Options" : options);
  setup.aboutVersion = FilterText("XHaulmarkParcelX Version ") + version;
  setup.aboutRights = "Copyright \u00a9 " + build.CompanyName() + ". All rights reserved.";
  setup.webAddress = build.WebPage();
  // The two compact templates have no room for the line.
  if (build.ShowPoweredByHaulmark() && templates.window != 157 && templates.window != 158) {
    const std::string words = build.ShowPoweredByText();
    // Words and address fall back separately, so a build may give just one of them.
    setup.poweredByText = words.empty() ? "Powered by Haulmark\u00ae" : words;
    setup.poweredByAddress = build.ShowPoweredByURL();
    if (setup.poweredByAddress.empty()) setup.poweredByAddress = BuildData::kPoweredByPage;
  }
  if (!build.WebPageHelp().empty())
    setup.webPageMenuText = FilterText("XHaulmarkParcelX Web Page...");
  setup.aboutInOptions = build.ShowAboutInOptions();
  setup.errorPage = build.ErrorWebPage();
  // -1 stands for no stored position, so a first run leaves the placement open.
  setup.lastX = GetSetting(settings::kSharedConfig, "LastX", -1);
  setup.lastY = GetSetting(settings::kSharedConfig, "LastY", -1);
  setup.compactButtons = GetSetting(settings::kSharedConfig, "Smaller", 0) != 0;
  // Overrides the caption set above, since compact buttons show no text.
  if (setup.compactButtons) setup.optionsText.clear();
  setup.plainButtons = GetSetting(settings::kSharedConfig, "ScreenReader", 0) != 0;
  // A face file may move the pause button's text to suit its own images.
  const std::string faceFile = GetSetting(settings::kSharedConfig, "FaceFile", "");
  CIniData face;
  // With no face file, or one that cannot be loaded, the defaults of WindowSetup stay. In a loaded
  // file a missing entry gives 20 or 13, and atoi turns text that is not a number into 0.
  if (!faceFile.empty() && face.Load(faceFile)) {
    setup.textOffset = std::atoi(face.GetString("Downloads", "TextOffset", "20").c_str());
    setup.resumeTextOffset =
        std::atoi(face.GetString("Downloads", "ResumeTextOffset", "13").c_str());
  }
  setup.disableMinimize = build.DisableMinimize();
  setup.transferDetails = GetSetting(settings::kSharedConfig, "DebugDotHDRFile", 0) != 0;
  // Either flag is enough; the user's setting cannot switch off what the build has turned on.
  setup.debugPage = build.Debug() || GetSetting(settings::kSharedConfig, "Debug", 0) != 0;
  setup.sidePictureAddress = build.WebPage();
  // The first address that is not empty wins: web page, then help page, then the powered-by
  // address. If all three are empty, a click opens nothing.
  if (setup.sidePictureAddress.empty()) setup.sidePictureAddress = build.WebPageHelp();
  if (setup.sidePictureAddress.empty()) setup.sidePictureAddress = build.ShowPoweredByURL();
  setup.translucent = GetSetting(settings::kSharedConfig, "TransparentDL", 0) != 0;
  // Keeps the stored value within one byte: 300 becomes 255 and -5 becomes 0, while a missing
  // setting gives 192.
  setup.alpha = std::clamp(GetSetting(settings::kSharedConfig, "Transparency", 192), 0, 255);
  return setup;
}

}  // namespace ui::gtk
