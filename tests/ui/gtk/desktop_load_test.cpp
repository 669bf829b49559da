// Loading the desktop face: the module from memory, and every way of ending up on the terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/dynamic_module.h"
#include "ui/gtk/desktop_face.h"

namespace {

// Reads the whole module file in binary mode. If it cannot be opened the result is an empty
// string, not an error, so the caller has to check the size.
std::string moduleBytes() {
  std::ifstream in(HM_DESKTOP_MODULE_PATH, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DynamicModuleTest, AModuleLoadsFromMemoryAndGarbageIsRefusedWithAReason) {
  const std::string real = moduleBytes();
  ASSERT_GT(real.size(), 10000u);
  std::string error;
  auto module = platform::DynamicModule::LoadBytes(real.data(), real.size(), "test", error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_NE(module->Symbol(ui::gtk::kOpenDesktopSymbol), nullptr);
  EXPECT_EQ(module->Symbol("hm_no_such_symbol"), nullptr);
  // Only the entry point is exported.
  EXPECT_EQ(module->Symbol("_ZN2ui3gtk12ScriptStringESt17basic_string_viewIcSt11char_traitsIcEE"),
            nullptr);
  // The loaded module stays loaded; a later load must not be mistaken for it.
  module.reset();

  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first case has no ELF header at all. The second keeps the real file's first 512 bytes, so
  // its header is genuine but most of what follows is gone.
  const Case cases[] = {
      {"not a shared object", std::string(4096, 'x')},
      {"a cut-off shared object", real.substr(0, 512)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each load, so a non-empty text afterwards must come from that call.
    error.clear();
    EXPECT_EQ(platform::DynamicModule::LoadBytes(c.bytes.data(), c.bytes.size(), "bad", error),
              nullptr);
    EXPECT_FALSE(error.empty());
  }
  error.clear();
  EXPECT_EQ(platform::DynamicModule::LoadBytes(nullptr, 0, "none", error), nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_EQ(platform::DynamicModule::LoadFile("/nonexistent/face.so", error), nullptr);
  EXPECT_NE(error.find("/nonexistent/face.so"), std::string::npos) << error;
}

TEST(DesktopFaceLoadTest, WithoutADesktopTheReasonSaysWhy) {
  const std::string garbage(4096, 'x');
  struct Case {
    const char* name;
    const char* display;
    ui::gtk::DesktopOptions options;
    std::string reasonStart;
  };
  // The first row names no module either, yet expects the --headless reason: the request for the
  // terminal is reported ahead of the missing module. The "no display" row names the real module,
  // leaving only the display to blame.
  const Case cases[] = {
      {"asked for the terminal", ":0", {true, "", "", {}}, "--headless given"},
      {"no display", nullptr, {false, HM_DESKTOP_MODULE_PATH, "", {}}, "no display"},
      {"built without GTK", ":0", {false, "", "", {}}, "this program was built without"},
      {"a module that does not load",
       ":0",
       {false, "", "", {garbage.data(), garbage.size()}},
       "desktop libraries missing ("},
      {"a missing module file",
       ":0",
       {false, "/nonexistent/face.so", "", {}},
       "desktop libraries missing ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a Wayland session running the tests could supply a display to the "no display"
    // row.
    unsetenv("WAYLAND_DISPLAY");
    if (c.display)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    std::string reason;
    EXPECT_EQ(ui::gtk::DesktopFace::Load(c.options, reason), nullptr);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // whatever follows "missing (" is left open.
    EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << reason;
  }
  // The last row leaves DISPLAY at ":0", which later tests in this process would inherit.
  unsetenv("DISPLAY");
}

}  // namespace
