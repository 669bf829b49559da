#pragma once
// The build data block that the build tool appends to a copy of the stub, and typed access to
// the keys the program reads from it.
#include <cstdint>
#include <string>

#include "app/store/ini_data.h"

// The block lies past the executable image; the search starts here so that the program's own
// bytes are never searched. The build tool pads shorter stubs up to this offset.
inline constexpr int64_t kBuildDataSearchFrom = 280000;
// Data begins this many bytes after the start of whichever start marker was found.
inline constexpr int64_t kBuildDataSkip = 18;

// The markers, turned round at run time: the program never holds them forward.
struct BuildDataMarkers {
  static std::string IniStart();  // "----START-DATA----"
  static std::string IniEnd();    // "----END-DATA----"
  static std::string XmlStart();  // "<!-- START DATA -->"
  static std::string XmlEnd();    // "<!-- END DATA -->"
};

// Finds the block in the program file and writes its content to targetPath, which must not exist
// yet. On failure the user is told why and the result is false.
bool ExtractBuildData(const std::string& programPath, const std::string& targetPath);

// Typed access to the [Branded], [Parcel], [ParcelData] and [Stats] keys, each with its default.
class BuildData {
 public:
  explicit BuildData(CIniData& store) : store_(store) {}
  CIniData& Store() { return store_; }

  // [Branded]
  std::string AppName() { return branded("AppName"); }
  std::string WebPage() { return branded("WebPage"); }
  std::string WebPageHelp() { return branded("WebPageHelp"); }
  std::string CompanyName() { return store_.GetString("Branded", "CompanyName", kDefaultCompany); }

  // [Parcel]
  std::string Name() { return parcel("Name"); }
  std::string Built() { return parcel("Built"); }
  int32_t TotalFiles() { return store_.GetInt("Parcel", "TotalFiles", -1); }
  int64_t TotalSize() { return store_.GetInt64("Parcel", "TotalSize"); }
  bool NoPrompt() { return flag("NoPrompt", 0); }
  std::string DefPath() { return parcel("DefPath"); }
  std::string RegPath() { return parcel("RegPath"); }
  std::string RegPathVal() { return parcel("RegPathVal"); }
  std::string RegPathAdd() { return parcel("RegPathAdd"); }
  bool UserChoose() { return flag("UserChoose", 0); }
  int32_t WindowStyle() { return number("WindowStyle", 0); }
  int32_t WindowWidth() { return number("WindowWidth", 475); }
  int32_t WindowHeight() { return number("WindowHeight", 300); }
  bool WizBitmap() { return flag("WizBitmap", 0); }
  int64_t SkipProxy() { return store_.GetInt64("Parcel", "SkipProxy", 0); }
  int32_t SpeedLimitKPS() { return number("SpeedLimitKPS", 0); }
  bool CloseWhenDone() { return flag("CloseWhenDone", 0); }
  bool Debug() { return flag("Debug", 0); }
  bool Accelerate() { return flag("Accelerate", 0); }
  int32_t Connections() { return number("Connections", 2); }
  std::string StartupWebPage() { return parcel("StartupWebPage"); }
  int32_t StartupWebPageX() { return number("StartupWebPageX", 640); }
  int32_t StartupWebPageY() { return number("StartupWebPageY", 480); }
  std::string StartWebPage() { return parcel("StartWebPage"); }
  std::string ResumeWebPage() { return parcel("ResumeWebPage"); }
  std::string FinishWebPage() { return parcel("FinishWebPage"); }
  std::string ErrorWebPage() { return parcel("ErrorWebPage"); }
  int32_t RefreshWebPageMin() { return number("RefreshWebPageMin", 0); }
  bool RefreshWebPageNewFile() { return flag("RefreshWebPageNewFile", 0); }
  std::string AbortWebPage() { return parcel("AbortWebPage"); }
  bool ShowPoweredByHaulmark() { return flag("ShowPoweredByHaulmark", 1); }
  std::string ShowPoweredByText() { return parcel("ShowPoweredByText"); }
  std::string ShowPoweredByURL() { return parcel("ShowPoweredByURL"); }
  bool ShowAboutInOptions() { return flag("ShowAboutInOptions", 1); }
  bool DisableMinimize() { return flag("DisableMinimize", 0); }

  void SetTotalFiles(int32_t n) { store_.SetInt("Parcel", "TotalFiles", n); }
  void SetTotalSize(int64_t n) { store_.SetInt64("Parcel", "TotalSize", n); }

  // [ParcelData]
  std::string Title() { return store_.GetString("ParcelData", "Title", ""); }
  bool UserChoosen() { return store_.GetInt("ParcelData", "UserChoosen", 0) != 0; }
  void SetUserChoosen() { store_.SetInt("ParcelData", "UserChoosen", 1); }

  // [Stats]
  int32_t Elapsed() { return store_.GetInt("Stats", "Elapsed", 0); }
  int64_t TotalDone() { return store_.GetInt64("Stats", "TotalDone", 0); }
  int64_t TotalElapsed() { return store_.GetInt64("Stats", "TotalElapsed", 0); }
  void SetElapsed(int32_t seconds) { store_.SetInt("Stats", "Elapsed", seconds); }
  void AddFinishedItem(int64_t size, int64_t elapsedSeconds) {
    store_.SetInt64("Stats", "TotalDone", TotalDone() + size);
    store_.SetInt64("Stats", "TotalElapsed", TotalElapsed() + elapsedSeconds);
  }

  static constexpr const char* kDefaultCompany = "Haulmark";
  // What the "Powered by" line opens when the build names no page of its own.
  static constexpr const char* kPoweredByPage = "https://haulmark.example/";

 private:
  std::string branded(const char* key) { return store_.GetString("Branded", key, ""); }
  std::string parcel(const char* key) { return store_.GetString("Parcel", key, ""); }
  int32_t number(const char* key, int32_t def) { return store_.GetInt("Parcel", key, def); }
  bool flag(const char* key, int32_t def) { return number(key, def) != 0; }

  CIniData& store_;
};
