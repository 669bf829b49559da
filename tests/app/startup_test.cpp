// Start-up and the two endings, driven through the real branded program in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "app/startup.h"
#include "app/store/ini_data.h"
#include "app/store/settings.h"
#include "app/store/sha1.h"
#include "tests/support/program_run.h"

using testing_support::BrandStub;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempHome;
using testing_support::WriteFile;

namespace {

constexpr const char* kFamily = "Software\\Orvane\\HaulmarkParcel";

class StartupTest : public ::testing::Test {
 protected:
  // Brands the stub at home/<name> from a manifest; the path of the branded program.
  std::string brand(const std::string& name, const std::string& manifest) {
    const std::string m = home_.path("home/" + name + ".ini");
    WriteFile(m, manifest);
    const std::string out = home_.path("home/" + name);
    const RunResult r = BrandStub(m, out);
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  // The files of these builds live on a port where nothing answers: a run gives up at the
  // first refused connect instead of waiting for the server as for a busy one.
  RunResult runProgram(const std::string& program, const std::string& args = "") {
    return TempHome::run(program + " --set BusyReconnect=0 " + args);
  }

  std::string data(const std::string& ending) const { return home_.dataFolder() + "/" + ending; }

  TempHome home_;
};

const char* kTwoFiles =
    "[Parcel]\nName=Demo Parcel\n"
    "[a]\nURL=http://127.0.0.1:9/a.bin\nDesc=First file\nSize=100\n"
    "[b]\nURL=http://127.0.0.1:9/b.bin\nDesc=Second file\nSize=200\n";

TEST_F(StartupTest, AnUnfinishedRunKeepsItsListAndLeavesALauncher) {
  const std::string program = brand("demo-setup", kTwoFiles);
  const std::string saveTo = home_.path("home/dl");
  const RunResult r = runProgram(program, "--save-to " + saveTo);
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_TRUE(std::filesystem::exists(data("demo-setup.data")));
  EXPECT_TRUE(std::filesystem::exists(data("demo-setup.data0")));
  const std::string launcher = home_.desktop() + "/Finish Downloading Demo Parcel.desktop";
  ASSERT_TRUE(std::filesystem::exists(launcher)) << r.output;
  EXPECT_NE(ReadFile(launcher).find("Exec=\"" + program + "\""), std::string::npos);
  EXPECT_EQ(ReadRegistryDword("HKCU\\" + std::string(kFamily) + "\\CustomizedApps\\demo-setup"),
            1u);
  EXPECT_EQ(ReadRegistryDword("HKCU\\" + std::string(kFamily) + "\\SharedConfig\\BusyPause"), 15u);
  // The list names where each file goes, inside the chosen folder.
  CIniData list;
  list.Load(data("demo-setup.data"));
  list.SetNoSave(true);
  EXPECT_EQ(list.GetString("0000", "File"), saveTo + "/a.bin");
  EXPECT_EQ(list.GetString("0001", "File"), saveTo + "/b.bin");

  // The next start resumes the same list without extracting again or asking where to save.
  const RunResult again = runProgram(program);
  EXPECT_EQ(again.status, 3) << again.output;
  list.Load(data("demo-setup.data"));
  EXPECT_EQ(list.GetString("0000", "File"), saveTo + "/a.bin");
}

TEST_F(StartupTest, ReportListsTheFilesInAnyLetterCase) {
  const std::string program = brand("rep", kTwoFiles);
  for (const char* arg : {"/REPORT", "/report", "--report"}) {
    SCOPED_TRACE(arg);
    const RunResult r = runProgram(program, arg);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.output.find("Files To Be Downloaded:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("URL: .../a.bin"), std::string::npos) << r.output;  // never the address
    EXPECT_EQ(r.output.find("127.0.0.1"), std::string::npos);
    EXPECT_NE(r.output.find("Name:\tSecond file"), std::string::npos);
  }
  EXPECT_FALSE(
      std::filesystem::exists(home_.desktop() + "/Finish Downloading Demo Parcel.desktop"));
}

TEST_F(StartupTest, ARenamedCopyIsAnotherProgram) {
  const std::string program = brand("one", kTwoFiles);
  std::filesystem::copy_file(program, home_.path("home/two.run"));
  const std::string saveTo = " --save-to " + home_.path("home/dl");
  EXPECT_EQ(runProgram(program, saveTo).status, 3);
  EXPECT_EQ(runProgram(home_.path("home/two.run"), saveTo).status, 3);
  EXPECT_TRUE(std::filesystem::exists(data("one.data")));
  EXPECT_TRUE(std::filesystem::exists(data("two.data")));  // the extension is not part of the name
}

// A run that blocks in its download window until told to go on.
class HeldWindow : public DownloadWindow {
 public:
  DownloadWindowResult Run(DownloadWindowRequest&) override {
    entered.set_value();
    release.get_future().wait();
    return {};
  }
  std::promise<void> entered, release;
};

TEST_F(StartupTest, ASecondStartOfTheSameFileEndsAtOnce) {
  const std::string program = brand("twice", kTwoFiles);
  HeldWindow window;
  StartupOptions options;
  options.programPath = program;
  CHaulmarkUnoApp first(options, window);
  setenv("HAULMARK_ANSWERS", "", 1);
  std::thread runner([&] { first.InitInstance(); });
  window.entered.get_future().wait();

  const auto start = std::chrono::steady_clock::now();
  // The terminal face, as a second start from a desktop would have no note to show either.
  const RunResult second = runProgram(program, "--headless");
  EXPECT_EQ(second.status, 4) << second.output;
  EXPECT_EQ(second.output, "");  // silently
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  window.release.set_value();
  runner.join();
}

TEST_F(StartupTest, ARebuiltProgramAsksWhetherToFinishTheOldDownloads) {
  const std::string saveTo = " --save-to " + home_.path("home/dl");
  const std::string oldBuild =
      "[Parcel]\nBuilt=2026/01/01 "
      "10:00:00\nName=P\n[a]\nURL=http://127.0.0.1:9/old.bin\nDesc=Old\n";
  const std::string newBuild =
      "[Parcel]\nBuilt=2026/02/01 "
      "10:00:00\nName=P\n[a]\nURL=http://127.0.0.1:9/new.bin\nDesc=New\n";
  auto descInList = [&] {
    CIniData list;
    list.Load(data("prog.data"));
    list.SetNoSave(true);
    return list.GetString("0000", "Desc");
  };
  const std::string program = brand("prog", oldBuild);
  ASSERT_EQ(runProgram(program, saveTo).status, 3);
  std::filesystem::remove(program);
  brand("prog", newBuild);

  RunResult r = runProgram(program, "--answer yes");
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("was changed since it was first run"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("When the old downloads are finished"), std::string::npos);
  EXPECT_EQ(descInList(), "Old");

  r = runProgram(program, "--answer no" + saveTo);
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_EQ(descInList(), "New");
}

TEST_F(StartupTest, UserChooseOffersTheChoiceOnce) {
  const std::string program =
      brand("choose",
            "[Parcel]\nName=Pick\nUserChoose=1\n"
            "[a]\nURL=http://127.0.0.1:9/a.bin\nDesc=First file\nSize=100\n"
            "[b]\nURL=http://127.0.0.1:9/b.bin\nDesc=Second file\nSize=200\n");
  const std::string saveTo = " --save-to " + home_.path("home/dl");
  RunResult r = runProgram(program, "--answer 2" + saveTo);
  EXPECT_EQ(r.status, 3) << r.output;
  CIniData list;
  list.Load(data("choose.data"));
  list.SetNoSave(true);
  EXPECT_EQ(list.GetString("0000", "Desc"), "Second file");
  EXPECT_EQ(list.GetString("0001", "Desc", "none"), "none");
  CIniData store;
  store.Load(data("choose.data0"));
  store.SetNoSave(true);
  EXPECT_EQ(store.GetInt("ParcelData", "UserChoosen", 0), 1);
  EXPECT_EQ(store.GetInt("Parcel", "TotalFiles", 0), 1);

  r = runProgram(program, "--answer 1");  // no choice is offered again: the answer stays unused
  EXPECT_EQ(r.status, 3) << r.output;
  list.Load(data("choose.data"));
  EXPECT_EQ(list.GetString("0000", "Desc"), "Second file");
}

TEST_F(StartupTest, FilesAlreadyPresentAndVerifiedFinishTheRunAndLeaveNoTrace) {
  std::mt19937 gen(7);
  std::string bytes(300000, '\0');
  for (char& c : bytes)
    c = char(gen());
  WriteFile(home_.path("home/a.bin"), bytes);
  const std::string program =
      brand("done", "[Parcel]\nName=Done\n[a]\nURL=http://127.0.0.1:9/a.bin\nLocal=a.bin\n");
  const std::string saveTo = home_.path("home/dl");
  std::filesystem::create_directories(saveTo);
  WriteFile(saveTo + "/a.bin", bytes);

  const RunResult r = runProgram(program, "--save-to " + saveTo + " --answer continue");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("already been downloaded"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(saveTo + "/a.bin"), bytes);
  EXPECT_FALSE(std::filesystem::exists(home_.dataFolder())) << "data folder left behind";
  EXPECT_TRUE(home_.filesIn(home_.desktop()).empty());
  EXPECT_TRUE(IsKeyEmpty(kFamily));
}

TEST_F(StartupTest, AFinishedRunLeavesTheOtherProgramsOfTheFamilyAlone) {
  const std::string saveTo = " --save-to " + home_.path("home/dl");
  const std::string other = brand("other", kTwoFiles);
  ASSERT_EQ(runProgram(other, saveTo).status, 3);

  std::mt19937 gen(9);
  std::string bytes(1000, '\0');
  for (char& c : bytes)
    c = char(gen());
  WriteFile(home_.path("home/x.bin"), bytes);
  std::filesystem::create_directories(home_.path("home/dl"));
  WriteFile(home_.path("home/dl/x.bin"), bytes);
  const std::string done = brand(
      "done", "[Parcel]\nName=X\n[x]\nURL=http://127.0.0.1:9/x.bin\nLocal=x.bin\nDigest=md5\n");
  EXPECT_EQ(runProgram(done, "--answer continue" + saveTo).status, 0);
  EXPECT_FALSE(std::filesystem::exists(data("done.data")));
  EXPECT_TRUE(std::filesystem::exists(data("other.data")));
  EXPECT_EQ(ReadRegistryDword("HKCU\\" + std::string(kFamily) + "\\CustomizedApps\\other"), 1u);
  EXPECT_EQ(ReadRegistryString("HKCU\\" + std::string(kFamily) + "\\CustomizedApps\\done"), "");
}

TEST_F(StartupTest, TheSystemsProxyIsOfferedOnceAndTaken) {
  const std::string family = "HKCU\\" + std::string(kFamily) + "\\SharedConfig\\";
  struct Case {
    const char* name;
    const char* manifestExtra;
    const char* proxyVariable;
    const char* proxy;  // stored afterwards; "" when none
    bool offered;       // the page was shown
  } cases[] = {
      {"page", "", "http://user:S3cr3tWord@proxy.test:3128/", "proxy.test:3128", true},
      {"silent", "SkipProxy=1\n", "http://proxy.test:8080", "proxy.test:8080", false},
      {"local filter", "", "http://127.0.0.1:3128", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;  // a fresh settings store each time
    home.apply();
    setenv("http_proxy", c.proxyVariable, 1);
    const std::string program =
        brand(std::string("p-") + (c.offered ? "a" : "b") + std::to_string(&c - cases),
              std::string("[Parcel]\nName=P\n") + c.manifestExtra +
                  "[a]\nURL=http://127.0.0.1:9/a.bin\nSize=10\n");
    const RunResult r = runProgram(program, "--save-to " + home.path("dl"));
    unsetenv("http_proxy");
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_EQ(r.output.find("uses the proxy") != std::string::npos, c.offered) << r.output;
    EXPECT_EQ(ReadRegistryString(family + "Proxy"), c.proxy);
    EXPECT_EQ(ReadRegistryDword(family + "UseProxy"), std::string(c.proxy).empty() ? 0u : 1u);
    EXPECT_EQ(r.output.find("S3cr3tWord"), std::string::npos);  // never shows a password
  }
  home_.apply();
}

TEST_F(StartupTest, AProgramWithoutBuildDataSaysSo) {
  std::filesystem::copy_file(HM_STUB_PATH, home_.path("home/plain"));
  const RunResult r = runProgram(home_.path("home/plain"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("has not been customized"), std::string::npos) << r.output;
}

TEST(WindowTemplatesTest, StylesPickTheirTemplates) {
  struct Case {
    int style;
    bool wizBitmap;
    int picture;
    int window, saveTo, chooseFile;
    bool pageOnly;
  } cases[] = {
      {0, false, 200, 129, 146, 175, false},  {0, false, 100, 166, 163, 175, false},
      {1, false, 200, 158, 163, 176, false},  {1, true, 200, 158, 146, 175, false},
      {6, false, 200, 165, 146, 175, false},  {9, false, 200, 169, 163, 176, true},
      {42, false, 200, 129, 163, 176, false}, {6, false, 5, 165, 163, 176, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const WindowTemplates t = ChooseWindowTemplates(c.style, c.wizBitmap, c.picture, 475, 300);
    EXPECT_EQ(t.window, c.window);
    EXPECT_EQ(t.saveTo, c.saveTo);
    EXPECT_EQ(t.chooseFile, c.chooseFile);
    EXPECT_EQ(t.pageOnly, c.pageOnly);
  }
}

}  // namespace
