#include "app/script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "app/build_data.h"
#include "items/download_list.h"
#include "platform/settings_store.h"
#include "tests/support/temp_dir.h"
#include "ui/model/message_box.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Records the boxes instead of showing them. Each box takes the next queued answer, or when none
// is queued the answer it gives when it times out.
class RecordingBoxes : public ui::MessageBoxHost {
 public:
  explicit RecordingBoxes(const CHMScript* script = nullptr) : script_(script) {
    ui::SetMessageBoxHost(this);
  }
  ~RecordingBoxes() override { ui::SetMessageBoxHost(nullptr); }
  int Show(const ui::MessageBoxRequest& request) override {
    shown.push_back(request);
    texts.push_back(request.text);
    if (script_) showingSeen.push_back(script_->MessageShowing());
    if (answers.empty()) return ui::DefaultAnswer(request, true);
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<ui::MessageBoxRequest> shown;
  std::vector<std::string> texts;
  std::vector<bool> showingSeen;
  std::deque<int> answers;

 private:
  const CHMScript* script_;
};

// Replaces every '@' by the folder, so scripts can name files in it.
std::string inFolder(std::string text, const std::string& folder) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size()))
    text.replace(at, 1, folder);
  return text;
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("HAULMARK_REGISTRY_DIR", dir_.file("registry").c_str(), 1);
    ASSERT_TRUE(list_.CreateItems());
  }
  void TearDown() override { unsetenv("HAULMARK_REGISTRY_DIR"); }

  // The messages a script shows when run; the script ends on its own.
  std::vector<std::string> run(const std::string& text) {
    RecordingBoxes boxes;
    CHMScript script(list_);
    script.Load(inFolder(text, dir_.path()));
    script.Run();
    EXPECT_GE(script.NextLine(), static_cast<int32_t>(script.Lines().size()));
    return boxes.texts;
  }

  void addItem(int32_t slot, const std::string& address, const std::string& condition = "") {
    items::DownloadItem* item = list_.EnsureItem(slot);
    item->SetAddress(address);
    item->SetCondition(inFolder(condition, dir_.path()));
  }

  std::vector<std::string> addresses() {
    std::vector<std::string> out;
    for (int32_t slot = 0; slot < items::DownloadList::kSlotCount; ++slot) {
      const items::DownloadItem* item = list_.Item(slot);
      EXPECT_EQ(item->Slot(), slot);
      if (!item->IsEmpty()) out.push_back(item->GetAddress());
    }
    return out;
  }

  TempDir dir_;
  items::DownloadList list_{dir_.file("list.data")};
};

using Lines = std::vector<std::string>;

TEST_F(ScriptTest, PreparationMatchesEveryBlockWithItsEnd) {
  struct Case {
    const char* name;
    std::string text;
    Lines lines;
    std::vector<int32_t> jumps;
  } cases[] = {
      {"nested with else",
       "if windows xp\nif file x\nmessage a\nelse\nmessage b\nendif\nelse\nmessage c\nend if\n"
       "message d",
       {"if windows xp", "if file x", "message a", "else", "message b", "endif", "else",
        "message c", "end if", "message d"},
       {7, 4, 0, 6, 0, 0, 9, 0, 0, 0}},
      {"trimmed, comments and blank lines dropped, keywords in any case",
       "  // a comment\r\n\r\n\t IF x \r\n   \r\nENDIF whatever\r\n//\r\n",
       {"IF x", "ENDIF whatever"},
       {2, 0}},
      {"if without endif", "if a\nmessage a", {"if a", "message a"}, {0, 0}},
      {"else without endif", "if a\nelse\nmessage", {"if a", "else", "message"}, {2, 0, 0}},
      {"stray else opens a block", "else\nmessage\nendif", {"else", "message", "endif"}, {3, 0, 0}},
      {"stray endif", "endif\nif a\nendif", {"endif", "if a", "endif"}, {0, 3, 0}},
      {"if without a blank still opens a block", "ifx\nendif", {"ifx", "endif"}, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CHMScript script(list_);
    script.Load(c.text);
    EXPECT_EQ(script.Lines(), c.lines);
    EXPECT_EQ(script.Jumps(), c.jumps);
    EXPECT_EQ(script.NextLine(), 0);
  }
}

TEST_F(ScriptTest, TokensSplitAtSingleBlanksOutsideQuotes) {
  struct Case {
    const char* line;
    Lines tokens;
  } cases[] = {
      {"if file \"/tmp/x y/f.txt\"", {"if", "file", "/tmp/x y/f.txt"}},
      {"if file '/tmp/a \"b\" c'", {"if", "file", "/tmp/a \"b\" c"}},
      {"if message \"Don't stop?\" x", {"if", "message", "Don't stop?", "x"}},
      {"add  x", {"add", "", "x"}},
      {"a \"b", {"a", "\"b"}},
      {"a ''", {"a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CHMScript::Tokens(c.line), c.tokens);
  }
}

TEST_F(ScriptTest, OnlyTheMatchingPartsRunAndTheScriptGoesOn) {
  std::filesystem::create_directories(dir_.file("x y"));
  WriteFile(dir_.file("x y/f.txt"), "present");
  struct Case {
    const char* name;
    const char* text;
    Lines shown;
  } cases[] = {
      {"nested blocks",
       "if windows xp\nif windows 9x\nmessage a\nelse\nmessage b\nendif\nelse\nmessage c\n"
       "endif\nmessage d",
       {"b", "d"}},
      {"quoted path, file present",
       "message start\nif file \"@/x y/f.txt\"\nmessage present\nelse\nmessage absent\nendif\n"
       "message after",
       {"start", "present", "after"}},
      {"quoted path, file absent",
       "message start\nif file \"@/x y/g.txt\"\nmessage present\nelse\nmessage absent\nendif\n"
       "message after",
       {"start", "absent", "after"}},
      {"notfile with single quotes",
       "if notfile '@/x y/f.txt'\nmessage a\nendif\nmessage b",
       {"b"}},
      {"a false if without else skips to after its endif",
       "if windows other\nmessage a\nif windows xp\nmessage b\nendif\nendif\nmessage c",
       {"c"}},
      {"message text unquoted",
       "message \"Hello there\"\nMESSAGE 'it''s'",
       {"Hello there", "it''s"}},
      {"done ends", "message a\ndone\nmessage b", {"a"}},
      {"exitscript ends inside a block",
       "if windows vista\nmessage a\nExitScript\nendif\nmessage b",
       {"a"}},
      {"unknown statements ignored, unknown conditions true",
       "frobnicate\nif sunshine today\nmessage a\nendif\nif registry qword x = 1\nmessage b\nendif",
       {"a", "b"}},
      {"if without a blank is not run", "ifwindows other\nmessage a\nendif", {"a"}},
      {"false if without endif ends", "message a\nif windows 9x\nmessage b\nmessage c", {"a"}},
      {"true if without endif runs on", "if windows xp\nmessage a\nmessage b", {"a", "b"}},
      {"else without endif ends after the if part",
       "if windows xp\nmessage a\nelse\nmessage b",
       {"a"}},
      {"else without if skips to its endif",
       "message a\nelse\nmessage b\nendif\nmessage c",
       {"a", "c"}},
      {"else without if or endif ends", "message a\nelse\nmessage b", {"a"}},
      {"endif without if has no effect", "endif\nmessage a\nend if\nmessage b", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.text), c.shown);
  }
}

TEST_F(ScriptTest, RunLineMovesOnAndReportsTheEnd) {
  CHMScript script(list_);
  script.Load("if windows 9x\nmessage a\nendif\ndone\nmessage b");
  RecordingBoxes boxes;
  EXPECT_FALSE(script.RunLine(0));
  EXPECT_EQ(script.NextLine(), 3);
  EXPECT_TRUE(script.RunLine(3));
  EXPECT_EQ(script.NextLine(), 5);
  EXPECT_TRUE(script.RunLine(7));
  EXPECT_TRUE(script.RunLine(-1));
  EXPECT_TRUE(boxes.texts.empty());
  script.Run();  // starts over from the first line
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(script.NextLine(), 5);
}

TEST_F(ScriptTest, MessagesAndQuestionsUseTimedBoxes) {
  CHMScript script(list_);
  RecordingBoxes boxes(&script);
  script.Load(
      "message Welcome to the set-up\nif message \"Add the extras?\"\nmessage yes one\nendif\n"
      "if message 'Really?'\nmessage yes two\nendif");
  boxes.answers = {ui::IDOK, ui::IDNO};  // the second question times out
  script.Run();
  ASSERT_EQ(boxes.shown.size(), 4u);
  EXPECT_EQ(boxes.texts, (Lines{"Welcome to the set-up", "Add the extras?", "Really?", "yes two"}));
  EXPECT_EQ(boxes.shown[0].style, ui::MB_OK);
  for (const ui::MessageBoxRequest& request : boxes.shown)
    EXPECT_EQ(request.timeoutSeconds, 180);
  EXPECT_EQ(boxes.shown[1].style, ui::MB_YESNO | ui::MB_ICONQUESTION);
  EXPECT_EQ(ui::DefaultAnswer(boxes.shown[2], true), ui::IDYES);
  EXPECT_EQ(boxes.showingSeen, (std::vector<bool>{true, true, true, true}));
  EXPECT_FALSE(script.MessageShowing());
}

TEST_F(ScriptTest, WindowsCountsAsTheNewestFamily) {
  struct Case {
    const char* line;
    bool holds;
  } cases[] = {
      {"if windows xp", true},     {"if windows XP", true},  {"if windows vista", true},
      {"if windows 2000", false},  {"if windows 9x", false}, {"if windows other", false},
      {"if windows Other", false}, {"if windows 98", true},  {"if windows", true},
  };
  CHMScript script(list_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(script.Evaluate(c.line), c.holds);
  }
}

TEST_F(ScriptTest, RegistryValuesCompareByTheirType) {
  auto store = platform::SettingsStore::forRoot(platform::RegistryRoot::CurrentUser);
  ASSERT_EQ(store.writeDword("Software\\Test", "Level", 3), 0);
  ASSERT_EQ(store.writeDword("Software\\Test", "Big", 0xFFFFFFF0u), 0);
  ASSERT_EQ(store.writeString("Software\\Test", "", "Hello World"), 0);
  ASSERT_EQ(store.writeString("Software\\Test", "Version", "5.1"), 0);
  struct Case {
    const char* line;
    bool holds;
  } cases[] = {
      {"if registry dword HKCU\\Software\\Test\\Level >= 3", true},
      {"if registry dword HKCU\\Software\\Test\\Level >= 4", false},
      {"if registry dword HKCU\\Software\\Test\\Level > 3", false},
      {"if registry dword HKCU\\Software\\Test\\Level <= 3", true},
      {"if registry dword HKCU\\Software\\Test\\Level < 3", false},
      {"if registry dword HKCU\\Software\\Test\\Level = 3", true},
      {"if registry dword hkcu\\Software\\Test\\level == 3", true},
      {"if registry dword HKCU\\Software\\Test\\Level != 3", false},
      {"if registry dword HKCU\\Software\\Test\\Level <> 4", true},
      {"if registry dword HKCU\\Software\\Test\\Level ~ 9", true},  // unknown operator
      {"if registry dword HKCU\\Software\\Test\\Big > 5", true},    // unsigned
      {"if registry dword HKCU\\Software\\Test\\Big < -1", true},   // -1 is 0xFFFFFFFF
      {"if registry dword HKCU\\Software\\Test\\Missing = 0", true},
      {"if registry DWORD HKCU\\Software\\Test\\Version = 5", true},  // leading number
      {"if registry string HKCU\\Software\\Test\\ = \"hello world\"", true},
      {"if registry string HKCU\\Software\\Test\\ != 'HELLO WORLD'", false},
      {"if registry string HKCU\\Software\\Test\\ = Hello", false},
      {"if registry string HKCU\\Software\\Test\\ > Hello", true},
      {"if registry string HKCU\\Software\\Test\\Version >= 5.0", true},
      {"if registry string HKCU\\Software\\Test\\Version < 5.0", false},
      {"if registry string HKCU\\Software\\Nothing\\Here = \"\"", true},
      {"if registry qword HKCU\\Software\\Test\\Level = 4", true},  // unknown type
  };
  CHMScript script(list_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(script.Evaluate(c.line), c.holds);
  }
}

TEST_F(ScriptTest, FalseItemConditionsDropTheirItemsAndTheGapCloses) {
  WriteFile(dir_.file("there.txt"), "x");
  addItem(0, "http://x.test/0.zip", "if notfile @/there.txt");
  addItem(1, "http://x.test/1.zip", "if notfile \"@/there.txt\"");  // moves into slot 0
  addItem(2, "http://x.test/2.zip", "if file @/there.txt");
  addItem(3, "http://x.test/3.zip");
  addItem(4, "http://x.test/4.zip", "if windows 9x");
  addItem(5, "http://x.test/5.zip", "if windows xp");
  RecordingBoxes boxes;
  CHMScript script(list_);
  EXPECT_TRUE(ApplyItemConditions(list_, script));
  EXPECT_EQ(addresses(),
            (Lines{"http://x.test/2.zip", "http://x.test/3.zip", "http://x.test/5.zip"}));
  EXPECT_EQ(list_.Item(0)->GetCondition(), inFolder("if file @/there.txt", dir_.path()));
  for (int32_t slot = 3; slot < items::DownloadList::kSlotCount; ++slot)
    EXPECT_EQ(list_.Item(slot)->GetCondition(), "") << slot;
  EXPECT_FALSE(ApplyItemConditions(list_, script));
  EXPECT_EQ(addresses().size(), 3u);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(ScriptTest, AddedItemsTakeTheirFieldsFromTheLine) {
  struct Case {
    const char* line;
    const char* address;
    const char* description;
    const char* file;
    int32_t run;
    int64_t size;
    const char* custom;
  } cases[] = {
      {"add http://x.test/dl/my_tool-setup.exe?x=1", "http://x.test/dl/my_tool-setup.exe?x=1",
       "My Tool", "/dl/my_tool-setup.exe", 0, 0, ""},
      {"ADD http://x.test/Big-File_v2-Setup.exe \"Big File\" RUN 123456789012",
       "http://x.test/Big-File_v2-Setup.exe", "Big File", "/dl/Big-File_v2-Setup.exe", 1,
       123456789012, ""},
      {"add http://x.test/a/readme.txt '' no 12", "http://x.test/a/readme.txt", "Readme.txt",
       "/dl/readme.txt", 0, 12, ""},
      {"add url=http://x.test/p.zip|name=\"Photo pack|2\"|image=http://x.test/p.png",
       "http://x.test/p.zip", "Photo pack|2", "/dl/p.zip", 0, 0, "http://x.test/p.png"},
      {"add \"url='http://x.test/q r.zip'|image=q.png\" '' run", "http://x.test/q r.zip", "Q R.zip",
       "/dl/q r.zip", 1, 0, "q.png"},
      {"add \"url=http://x.test/r.zip|name=Big Reader\" \"Other\"", "http://x.test/r.zip",
       "Big Reader", "/dl/r.zip", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    items::DownloadList list(dir_.file("other.data"));
    ASSERT_TRUE(list.CreateItems());
    list.EnsureItem(0)->SetAddress("http://x.test/first.zip");
    CHMScript script(list);
    script.SetDownloadFolder(dir_.file("dl"));
    script.Load(c.line);
    script.Run();
    EXPECT_TRUE(script.ItemsAdded());
    const items::DownloadItem* item = list.Item(1);
    EXPECT_EQ(item->GetAddress(), c.address);
    EXPECT_EQ(item->GetDescription(), c.description);
    EXPECT_EQ(item->GetFile(), dir_.path() + c.file);
    EXPECT_EQ(item->GetRunWhenDone(), c.run);
    EXPECT_EQ(item->GetSize(), c.size);
    EXPECT_EQ(item->GetCustom(), c.custom);
    EXPECT_TRUE(list.Item(2)->IsEmpty());
  }
}

TEST_F(ScriptTest, AddingFindsTheFirstFreeSlotOrNone) {
  CHMScript script(list_);
  // Unknown download folder: the file path stays unset.
  EXPECT_EQ(script.AddItem("http://x.test/a.zip", "", "", "", false), 0);
  EXPECT_EQ(list_.Item(0)->GetFile(), "");
  EXPECT_EQ(script.AddItem("", "name", "run", "5", false), -1);
  EXPECT_EQ(script.AddItem("url=|name=x", "", "", "", true), -1);
  EXPECT_EQ(addresses(), (Lines{"http://x.test/a.zip"}));
  // A name that would leave the folder stays inside it.
  script.SetDownloadFolder(dir_.file("dl/"));
  EXPECT_EQ(script.AddItem("http://x.test/%2E%2E%2Fup", "", "", "", false), 1);
  EXPECT_EQ(std::filesystem::path(list_.Item(1)->GetFile()).parent_path(), dir_.file("dl"));

  for (int32_t slot = 2; slot < items::DownloadList::kSlotCount; ++slot)
    list_.Item(slot)->SetAddress("http://x.test/" + std::to_string(slot));
  CHMScript full(list_);
  EXPECT_EQ(full.AddItem("http://x.test/late.zip", "", "", "", false), -1);
  EXPECT_EQ(full.AddItem("http://x.test/late.zip", "", "", "", true), -1);
  EXPECT_FALSE(full.ItemsAdded());
  EXPECT_EQ(list_.Item(0)->GetAddress(), "http://x.test/a.zip");
}

TEST_F(ScriptTest, InsertPutsTheItemFirstAndMovesTheOthersDown) {
  addItem(0, "http://x.test/a.zip");
  addItem(1, "http://x.test/b.zip");
  items::DownloadItem* a = list_.Item(0);
  CHMScript script(list_);
  script.Load("insert http://x.test/new-setup.exe\nadd http://x.test/last.zip");
  script.Run();
  EXPECT_EQ(addresses(), (Lines{"http://x.test/new-setup.exe", "http://x.test/a.zip",
                                "http://x.test/b.zip", "http://x.test/last.zip"}));
  EXPECT_EQ(list_.Item(1), a);
  EXPECT_EQ(a->SectionName(), "0001");
  EXPECT_EQ(list_.Item(0)->GetDescription(), "New");
  EXPECT_TRUE(list_.Item(0)->IsDirty());
}

TEST_F(ScriptTest, TheScriptBlockIsReadFromTheProgramFile) {
  const std::string image(static_cast<size_t>(kBuildDataSearchFrom), 'x');
  const std::string block = BuildDataMarkers::IniStart() + "\r\n[0000]\r\nURL=x\r\n" +
                            BuildDataMarkers::IniEnd() + "\r\n";
  const std::string script = ScriptMarkers::Start() + "\r\nmessage one\r\n  if file x\r\n" +
                             "endif\r\n" + ScriptMarkers::End() + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    Lines lines;
  } cases[] = {
      {"after the data",
       image + block + script + "SIGNATURE",
       true,
       {"message one", "if file x", "endif"}},
      {"none", image + block, false, {}},
      {"no end marker", image + block + ScriptMarkers::Start() + "\r\nmessage one\r\n", false, {}},
      {"inside the program's own bytes", script + image.substr(script.size()) + block, false, {}},
      {"empty block", image + block + ScriptMarkers::Start() + ScriptMarkers::End(), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_.file("prog"), c.bytes);
    CHMScript loaded(list_);
    loaded.Load("message stale");
    EXPECT_EQ(loaded.LoadFromProgram(dir_.file("prog")), c.found);
    EXPECT_EQ(loaded.Lines(), c.lines);
    EXPECT_EQ(loaded.Jumps().size(), c.lines.size());
  }
  CHMScript missing(list_);
  EXPECT_FALSE(missing.LoadFromProgram(dir_.file("no such program")));
  EXPECT_TRUE(missing.Lines().empty());
}

// The program searches its own file for the script markers, so it must not hold them forward.
TEST(ScriptStubTest, TheBuiltStubHoldsNoScriptMarkerForward) {
  const std::string stub = ReadFile(HM_STUB_PATH);
  ASSERT_GT(stub.size(), 10000u);
  EXPECT_EQ(stub.find(ScriptMarkers::Start()), std::string::npos);
  EXPECT_EQ(stub.find(ScriptMarkers::End()), std::string::npos);
}

}  // namespace
