// The branded program. main() is the composition root: it reads the command line, installs the
// face, and runs start-up, which runs the whole download.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/build_data.h"
#include "app/startup.h"
#include "app/store/dev_log.h"
#include "app/store/ini_data.h"
#include "app/store/no_case.h"
#include "app/store/placeholders.h"
#include "app/store/settings.h"
#include "control/download_controller.h"
#include "net/proxy/command_line_proxy.h"
#include "net/proxy/proxy_hooks.h"
#include "net/transfer/transfer_context.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "ui/gtk/desktop_face.h"
#include "ui/headless/answers.h"
#include "ui/headless/headless_download.h"
#include "ui/headless/headless_face.h"
#include "ui/model/message_box.h"
#include "ui/model/startup_face.h"

namespace {

constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: PROGRAM [/REPORT | --report] [/DEBUG | --debug] [--headless] [--save-to DIR]\n"
    "               [--answer A[,A...]] [--non-interactive] [--set NAME=VALUE]...\n"
    "               [--user NAME] [--proxy URL] [--proxy-user NAME]\n"
    "               [--extract-to FILE] [--help] [--version]\n"
    "\n"
    "Downloads the files this program was built with, resuming where an earlier run stopped.\n"
    "\n"
    "  /REPORT, --report    list the files to be downloaded and end\n"
    "  /DEBUG, --debug      keep the servers' headers beside the downloads\n"
    "  --headless           use the terminal (the default without a display)\n"
    "  --save-to DIR        save the files in DIR (created when missing)\n"
    "  --answer A[,A...]    answers for questions, in the order they come: yes, no, cancel, ok,\n"
    "                       retry, delete, continue, or a button's number (also read from\n"
    "                       HAULMARK_ANSWERS); without one a non-interactive run takes Cancel\n"
    "  --non-interactive    never ask on the terminal\n"
    "  --set NAME=VALUE     store a shared setting first (a number when VALUE is one)\n"
    "  --user NAME          the login for a server that asks for one (also HAULMARK_USER);\n"
    "                       its password is read from HAULMARK_PASSWORD, never from the\n"
    "                       command line, where other users of the machine could see it\n"
    "  --proxy URL          this run goes through the proxy URL: http://HOST:PORT,\n"
    "                       socks4://HOST:PORT or socks5://HOST:PORT (used as given, also on\n"
    "                       this machine; the stored proxy settings are left as they are)\n"
    "  --proxy-user NAME    the proxy's login (HTTP and SOCKS 5); its password is read from\n"
    "                       HAULMARK_PROXY_PASSWORD\n"
    "  --extract-to FILE    write the build data to FILE, list its files and end\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 finished, 3 unfinished (run again to resume), 4 stopped early,\n"
    "1 error, 2 bad command line.\n";

int usage(const std::string& reason) {
  std::fprintf(stderr, "haulmark: %s (see --help)\n", reason.c_str());
  return kExitUsage;
}

bool isDecimal(const std::string& text) {
  size_t i = text.starts_with('-') ? 1 : 0;
  return i < text.size() && text.size() - i <= 9 &&
         text.find_first_not_of("0123456789", i) == std::string::npos;
}

int extractOnly(const std::string& target) {
  if (!ExtractBuildData(platform::ProgramPath(), target)) return 1;
  CIniData store;
  store.Load(target);
  store.SetNoSave(true);
  int files = 0;
  for (const IniSection& section : store.Sections())
    if (section.name.size() == 4 &&
        section.name.find_first_not_of("0123456789") == std::string::npos)
      ++files;
  std::printf("%d file(s)\n", files);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: Ctrl-C and SIGTERM become "finish later" once the window is up.
  platform::WatchStopSignals();
  platform::UseUtf8Terminal();
  devlog::ConfigureFromEnvironment();  // the developers' log, off unless HAULMARK_LOG asks
  const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  StartupOptions options;
  options.programPath = platform::ProgramPath();
  std::string saveTo, extractTo, loginUser;
  proxy::CommandLineProxy commandLineProxy;
  std::vector<std::string> answerLists;
  bool nonInteractive = false, headless = false;
  std::vector<std::pair<std::string, std::string>> sets;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::puts("haulmark " HM_VERSION);
      return 0;
    } else if (EqualsNoCase(arg, "/REPORT") || arg == "--report") {
      options.report = true;
    } else if (EqualsNoCase(arg, "/DEBUG") || arg == "--debug") {
      options.debug = true;
    } else if (arg == "--headless") {
      headless = true;
    } else if (arg == "--save-to" && hasValue) {
      saveTo = platform::FromSystemPath(args[++i]);
      options.saveTo = saveTo;
    } else if (arg == "--answer" && hasValue) {
      answerLists.push_back(args[++i]);
    } else if (arg == "--non-interactive") {
      nonInteractive = true;
    } else if (arg == "--set" && hasValue) {
      const std::string& pair = args[++i];
      const size_t eq = pair.find('=');
      if (eq == std::string::npos || eq == 0) return usage("--set takes NAME=VALUE");
      // Stored passwords are scrambled; a clear one typed here would be taken for scrambled
      // text, and would sit in the shell's history besides.
      if (EndsWithNoCase(std::string_view(pair).substr(0, eq), "Pass"))
        return usage("passwords are not set with --set; see --proxy-user");
      sets.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (arg == "--user" && hasValue) {
      loginUser = args[++i];
    } else if (arg == "--proxy" && hasValue) {
      commandLineProxy.url = args[++i];
    } else if (arg == "--proxy-user" && hasValue) {
      commandLineProxy.user = args[++i];
    } else if (arg == "--extract-to" && hasValue) {
      extractTo = platform::FromSystemPath(args[++i]);
    } else {
      return usage("unknown or incomplete option " + arg);
    }
  }
  // Taken out of the environment at once, used or not: a program run when the download is
  // done must not inherit it.
  commandLineProxy.password = platform::TakeEnvironment("HAULMARK_PROXY_PASSWORD");
  if (!commandLineProxy.user.empty() && commandLineProxy.url.empty())
    return usage("--proxy-user needs --proxy");
  proxy::InstallProxyHooks();
  if (!extractTo.empty()) return extractOnly(extractTo);

  std::string error;
  ui::headless::AnswerQueue answers;
  if (!ui::headless::collectAnswers(answerLists, std::getenv("HAULMARK_ANSWERS"), answers, error))
    return usage(error);
  for (const auto& [name, value] : sets) {
    if (isDecimal(value))
      SetSetting(settings::kSharedConfig, name, std::stoi(value));
    else
      SetSetting(settings::kSharedConfig, name, value);
  }
  if (!commandLineProxy.url.empty() && !proxy::ApplyCommandLineProxy(commandLineProxy, error))
    return usage(error);

  ui::SetTextFilter(ApplyNamePlaceholders);
  ui::headless::HeadlessConfig config =
      ui::headless::terminalConfig(std::move(answers), saveTo, nonInteractive);
  // Taken out of the environment: a program run when the download is done must not inherit it.
  config.loginPassword = platform::TakeEnvironment("HAULMARK_PASSWORD");
  config.loginUser = loginUser;
  if (config.loginUser.empty()) config.loginUser = platform::TakeEnvironment("HAULMARK_USER");
  // Nobody can answer a run that cannot ask: it goes on by itself, a file that cannot be had
  // ends the run (unfinished, resumable) instead of waiting for a button nobody will press,
  // and a finished run closes.
  if (!config.interactive) transfer::Context().autoClose = true;
  auto face = ui::headless::HeadlessFace::onTerminal(config);
  face->install();
  auto keys = ui::headless::makeStandardInput();
  ui::headless::HeadlessDownloadFace downloadFace(config, keys.get(), std::cout);
  // The desktop's windows when it can be had (GTK and WebKitGTK are loaded now, not linked),
  // the terminal's otherwise.
  std::string noDesktop;
  const char* screenshot = std::getenv("HAULMARK_SCREENSHOT");
  ui::gtk::DesktopOptions desktopOptions{headless, "", screenshot ? screenshot : "",
                                         ui::gtk::CarriedModule()};
  desktopOptions.version = HM_VERSION;
  auto desktop = ui::gtk::DesktopFace::Load(desktopOptions, noDesktop);
  if (desktop) {
    desktop->install();
    // A run nobody answers keeps its questions on the terminal, which answers them by itself.
    desktop->installPages(*face, {nonInteractive, !saveTo.empty()});
  }
  if (!desktop && !headless)
    std::fprintf(stderr, "note: no desktop windows (%s); using the terminal\n", noDesktop.c_str());
  control::ControllerDownloadWindow window(desktop ? desktop->download() : downloadFace);
  ui::gtk::DesktopFace::Window desktopWindow(desktop.get(), window);
  CHaulmarkUnoApp app(options, desktopWindow);
  return ExitCodeFor(app.InitInstance());
}
