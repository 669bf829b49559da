// Start-up: the save folder, files already on disk, and the two endings of a run.
#include <cstdio>
#include <filesystem>

#include "app/build_data.h"
#include "app/existing_files.h"
#include "app/names.h"
#include "app/startup.h"
#include "app/store/no_case.h"
#include "app/store/placeholders.h"
#include "app/store/settings.h"
#include "net/cookies/cookie_jar.h"
#include "net/proxy/proxy_form_settings.h"
#include "net/proxy/proxy_settings.h"
#include "net/proxy/system_proxy.h"
#include "net/url/url.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"
#include "ui/model/startup_face.h"

namespace {

// Replaces only the first "%s"; the inserted text is not scanned, so a "%" in a title or path goes
// in as it stands. A format without "%s" comes back unchanged.
std::string formatOne(std::string_view format, std::string_view arg) {
  std::string out(format);
  if (const size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, arg);
  return out;
}

// Adds a slash only where none ends the text, so "/a" and "/a/" both give "/a/" and callers can
// append a file name directly.
std::string withSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Keeps the slash: "/a/b.zip" gives "/a/". A bare "b.zip" gives "./", so the result is a usable
// folder prefix in either case.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// A folder shown from the user's home down ("Documents/Downloads"), as people know it.
std::string shortDisplay(std::string folder) {
  const std::string home = withSlash(platform::HomeDir());
  // The length test keeps a very short home such as "/" from being cut off. With home
  // "/home/ann/", "/home/ann/Documents/Downloads/" becomes "Documents/Downloads/" here and loses
  // its last slash below.
  if (home.size() > 4 && StartsWithNoCase(folder, home)) folder = folder.substr(home.size());
  // The size test comes first because the folder is empty here when it was the home itself; it
  // also lets a plain "/" keep its slash.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The name a download is saved under: the address's file name, made safe for one folder.
std::string localName(const items::DownloadItem& item) {
  return MakeSafeFileName(GetURLFileName(item.GetAddress()));
}

// The folder --save-to named, absolute and ending in '/' (made when missing).
std::string commandLineFolder(const std::string& given) {
  std::string path = given;
  // Only "~" alone or "~/..." is expanded: "~/x" becomes the home folder plus "/x", while
  // "~name/x" stays a relative path.
  if (path == "~" || path.starts_with("~/")) path = platform::HomeDir() + path.substr(1);
  std::error_code error;
  const std::filesystem::path absolute =
      std::filesystem::absolute(std::u8string(path.begin(), path.end()), error);
  // When no absolute path can be formed, the path is used as it was given. The normal form
  // resolves "." and ".." by text alone, without looking at the disk.
  if (!error) {
    const std::u8string normal = absolute.lexically_normal().generic_u8string();
    path.assign(normal.begin(), normal.end());
  }
  const std::string folder = withSlash(path);
  platform::MakeDirs(folder, 0755);
  return folder;
}

}  // namespace

// Settles downloadFolder_ and the items' file paths, and returns false when the user leaves the
// Save To page or the proxy window. firstSlot_ must already name a filled slot, since its item is
// used without a test.
bool CHaulmarkUnoApp::chooseSaveFolder() {
  items::DownloadItem& first = *list_->Item(firstSlot_);
  // A first item that already has a path decides the folder by itself: no page, no proxy question,
  // and the other items' paths are left alone.
  if (!first.GetFile().empty()) {
    downloadFolder_ = folderOf(first.GetFile());
    return true;
  }
  BuildData build(*buildStore_);
  bool noPrompt = build.NoPrompt();

  std::string folder;
  static const struct {
    const char* name;
    settings::Root root;
  } kRoots[] = {{"HKEY_CURRENT_USER\\", settings::Root::CurrentUser},
                {"HKEY_LOCAL_MACHINE\\", settings::Root::LocalMachine},
                {"HKEY_CLASSES_ROOT\\", settings::Root::ClassesRoot}};
  const std::string regPath = build.RegPath();
  for (const auto& r : kRoots) {
    if (!StartsWithNoCase(regPath, r.name)) continue;
    // The root's name is cut off the front: "HKEY_CURRENT_USER\Software\X" reads "Software\X"
    // under CurrentUser. The three names differ, so one path can match one root at most.
    std::string value = ReadRegistryValue(r.root, regPath.substr(std::string_view(r.name).size()),
                                          build.RegPathVal());
    if (!value.empty()) {
      if (value.back() != '\\' && value.back() != '/') value += '/';
      folder = value + build.RegPathAdd();
    }
  }
  // The registry folder wins, then the build's default path, then Downloads. Placeholders are
  // expanded afterwards, so they work in whichever was taken.
  if (folder.empty()) folder = build.DefPath().empty() ? "%MYDOCS%/Downloads/" : build.DefPath();
  folder = withSlash(ExpandFolderPlaceholders(folder));

  const std::string name = localName(first);
  ui::SaveToPage page;
  // In folder mode the user picks a folder and the file names come from the addresses. One file is
  // enough for it when its address ends like "get.php".
  page.folderMode = build.TotalFiles() >= 2;
  for (const char* ending : {".cgi", ".html", ".jsp", ".php", ".asp"})
    if (EndsWithNoCase(GetURLFileName(first.GetAddress()), ending)) page.folderMode = true;
  page.name = title_;
  page.description = ApplyNamePlaceholders(
      formatOne(resources::LoadString(page.folderMode ? resources::kIdsSaveToFolder
                                                      : resources::kIdsSaveToFile),
                title_));
  page.path = page.folderMode ? folder : folder + name;
  page.neededSize = build.TotalSize();
  for (int32_t slot = 0; slot < items::DownloadList::kSlotCount; ++slot)
    if (items::DownloadItem* item = list_->Item(slot); item && item->GetSize() > page.largestSize)
      page.largestSize = item->GetSize();

  ui::CurrentStartupFace().HideSplash();
  // A folder given on the command line is the user's answer already: the default folder's
  // files do not matter, and a build that shows no Save To page still saves there.
  const bool folderGiven = !options_.saveTo.empty();
  // An empty file does not raise the question. Yes stands for the answer to the Save To page,
  // which is then skipped; any other answer leads on to what the build's own setting says.
  if (!folderGiven && platform::FileSize(folder + name) > 0 &&
      ui::ShowMessage(formatOne("One or more files to download already exist on your computer "
                                "in:\r\n  %s\r\n\r\nUse this default folder?",
                                shortDisplay(folder)),
                      ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES)
    noPrompt = true;
  // With noPrompt set and no folder given, neither branch runs and page.path keeps the default
  // worked out above.
  if (noPrompt && folderGiven) {
    const std::string chosen = commandLineFolder(options_.saveTo);
    page.path = page.folderMode ? chosen : chosen + name;
  } else if (!noPrompt && !ui::CurrentStartupFace().SaveTo(page)) {
    return false;
  }

  // A proxy the system uses, when the program has none yet: the page offers it, or with
  // SkipProxy the HTTP proxy is taken silently.
  if (proxy::BrowserUsesProxy() && GetSetting(settings::kSharedConfig, "UseProxy", 0) == 0) {
    if (build.SkipProxy() != 0) {
      proxy::AdoptBrowserProxy();
    } else {
      const proxy::SystemProxy system = proxy::ReadSystemProxy();
      ui::ProxyForm form = proxy::LoadProxyForm(system, true);
      // Leaving the proxy window ends the start-up before any item has been given a file.
      if (!ui::CurrentStartupFace().EditProxySettings(form)) return false;
      proxy::SaveProxyForm(form);
      // The window has no field for the skip list: the system's comes with its proxies.
      if (form.useProxy && !system.skipList.empty())
        SetSetting(settings::kSharedConfig, proxy::kSkipServers, system.skipList);
    }
  }

  // page.path now holds the final choice. In folder mode each filled slot gets that folder plus
  // its own address's name; otherwise the path already includes the file name and goes to the
  // first item alone.
  if (page.folderMode) {
    downloadFolder_ = withSlash(page.path);
    platform::MakeDirs(downloadFolder_, 0755);
    for (int32_t slot = 0; slot < items::DownloadList::kSlotCount; ++slot)
      if (items::DownloadItem* item = list_->Item(slot); item && !item->IsEmpty())
        item->SetFile(downloadFolder_ + localName(*item));
  } else {
    downloadFolder_ = folderOf(page.path);
    platform::MakeDirs(downloadFolder_, 0755);
    first.SetFile(page.path);
  }
  // Claim the first file's name now, so the user sees where the download goes.
  platform::File touch;
  // The result is not looked at: failing to claim the name does not stop the run.
  touch.Open(first.GetFile(), platform::File::Mode::ReadWrite);
  return true;
}

// Works on the paths the items hold now, so it has to run after they are set. The comparison is by
// the text of the path only.
void CHaulmarkUnoApp::redirectSystemFolders() {
  // A build must not aim a download into the system's own folders.
  static constexpr const char* kSystem[] = {"/bin/",  "/boot/", "/dev/", "/etc/", "/lib",
                                            "/proc/", "/sbin/", "/sys/", "/usr/"};
  for (int32_t slot = 0; slot < items::DownloadList::kSlotCount; ++slot) {
    items::DownloadItem* item = list_->Item(slot);
    if (!item || item->IsEmpty()) continue;
    const std::string file = item->GetFile();
    // The "/lib" entry has no closing slash, so it also covers "/lib64/" and "/lib32/".
    for (const char* prefix : kSystem)
      if (file.starts_with(prefix)) {
        // The new name comes from the address, not from the old path: "/etc/x" for an address
        // ending in "a.zip" becomes "a.zip" in Downloads.
        item->SetFile(ExpandFolderPlaceholders("%MYDOCS%/Downloads/") + localName(*item));
        break;
      }
  }
}

// Drops items whose file is already complete on disk. True means there is still something to
// download; false means the run is over, and only then is end set.
bool CHaulmarkUnoApp::checkExistingFiles(RunEnd& end) {
  ui::StartupFace& face = ui::CurrentStartupFace();
  bool asked = false, opened = false, removed = false, showing = false;
  int examined = 0;
  for (int32_t slot = 0; slot < items::DownloadList::kSlotCount; ++slot) {
    items::DownloadItem* item = list_->Item(slot);
    if (!item || item->IsEmpty()) continue;
    const int64_t size = item->GetSize();
    // Counts filled slots, also those skipped below, so the number shown keeps rising although
    // removals shift the slots.
    ++examined;
    // Only a known size that matches exactly is worth checking: 500 bytes of a 1000-byte file
    // leave the item in the list as it is.
    if (size <= 0 || platform::FileSize(item->GetFile()) != size) continue;
    // The user is asked once at most, at the first file of full size, and only if the first item
    // has integrity checks; otherwise checking starts at once.
    if (!asked) {
      asked = true;
      items::DownloadItem& first = *list_->Item(firstSlot_);
      if (first.HasIntegrityChecks()) {
        face.HideSplash();
        const ui::ExistingFilesChoice choice = face.AskExistingFiles();
        if (choice == ui::ExistingFilesChoice::kCancel) {
          // endFinished destroys the list, so item and first are invalid from here on and the
          // method must return.
          end = endFinished();
          return false;
        }
        if (choice == ui::ExistingFilesChoice::kDeleteAndRestart) {
          for (int32_t s = 0; s < items::DownloadList::kSlotCount; ++s)
            if (items::DownloadItem* other = list_->Item(s); other && !other->IsEmpty())
              platform::RemoveFile(other->GetFile());
          // The question comes before any removal, so removed is still false and the method
          // returns true with the whole list left to download.
          break;
        }
      }
    }
    char sizeText[32];
    // The unit changes above 99999 bytes: 99999 shows as "97.7 KB" and 100000 as "0.1 MB".
    std::snprintf(sizeText, sizeof sizeText, size > 99999 ? "%0.1f MB" : "%0.1f KB",
                  size > 99999 ? double(size) / 1048576 : double(size) / 1024);
    face.HideSplash();
    face.ShowChecking(ApplyNamePlaceholders(resources::LoadString(resources::kIdsCheckingFile)) +
                      std::to_string(examined) + " (" + sizeText + ")...");
    showing = true;
    if (!VerifyExistingFile(*item, [&](int percent) { face.SetCheckingProgress(percent); }))
      continue;
    // The call stands before "|| opened" so that each such file is opened; the other way round,
    // the first success would skip the rest. It also needs the path before Remove clears the item.
    if (item->GetRunWhenDone())
      opened = platform::OpenWithDefaultHandler(item->GetFile()) || opened;
    item->Remove();
    list_->CloseGap(slot);
    removed = true;
    --slot;  // the next item moved into this slot
  }
  if (showing) face.CloseChecking();
  if (!removed) return true;
  // The shortened list is counted again and saved at once, so a later run does not start from the
  // old one.
  recountTotals(*buildStore_);
  buildStore_->Save();
  // The item firstSlot_ named may be gone or moved; a negative slot means that nothing is left.
  firstSlot_ = list_->FirstItemSlot();
  if (firstSlot_ >= 0) return true;
  // A file that opened already shows the user the result, so the message and the folder appear
  // only when none did.
  if (!opened) {
    ui::ShowMessage(resources::LoadString(resources::kIdsAlreadyDownloaded),
                    ui::MB_OK | ui::MB_ICONINFORMATION);
    platform::OpenWithDefaultHandler(downloadFolder_);
  }
  end = endFinished();
  return false;
}

// Ends a run after the download window. Finished and deleted downloads lose their data files
// through endFinished; an interrupted one is saved and gets a launcher to continue it.
RunEnd CHaulmarkUnoApp::finish(const DownloadWindowResult& result) {
  if (result.deleting)
    OpenAbortPage(*buildStore_, std::to_string(result.percentDone),
                  std::to_string(buildStore_->GetInt("Stats", "Elapsed", 0)));
  if (result.finished || result.deleting) {
    const RunEnd end = endFinished();
    // An unverified download reports an error although its data files are gone like those of a
    // good one; deleting takes precedence over that.
    return result.unverified && !result.deleting ? RunEnd::kError : end;
  }

  list_->SaveListNow();
  buildStore_->Save();
  cookies::SaveCookies();  // a later run of the family picks the session's cookies up again
  const std::string program = options_.programPath;
  platform::CreateLauncher(shortcutPath_, program, "Finish Downloading " + title_,
                           folderOf(program));
  list_.reset();  // waits for a save still running
  // Only the ".htm" file goes here; the data files stay because the next run needs them.
  deleteFile(".htm");
  familyCleanUp();
  return RunEnd::kUnfinished;
}

RunEnd CHaulmarkUnoApp::endFinished() {
  // Nothing may write the data files again once they are gone.
  list_.reset();
  // CIniData::Save does nothing while this is set, which also covers the save a dirty store makes
  // in its destructor.
  buildStore_->SetNoSave(true);
  for (const char* ending :
       {".data", ".data0", ".data1", ".data2", ".data3", ".d000", ".d001", ".htm"})
    deleteFile(ending);
  ForgetFinishedProgram(dataName_);
  familyCleanUp();
  return RunEnd::kFinished;
}

// Both endings call this last, after their own files are deleted, because the folder is removed
// only when empty. RemoveFamilyIfLast decides whether the callback runs.
void CHaulmarkUnoApp::familyCleanUp() {
  RemoveFamilyIfLast([this] { platform::RemoveEmptyFolder(dataFolder_); });
}
