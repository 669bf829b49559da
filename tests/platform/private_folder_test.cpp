// The program's data folder: the user's own, or a fresh private folder nobody could have
// prepared, never a shared place; and what a folder must be to be taken as private.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

// Sets (or, with nullopt, removes) environment variables for one scope.
class Env {
 public:
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? setenv(it->first, it->second->c_str(), 1) : unsetenv(it->first);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A folder of this user's that nobody else may enter.
void expectPrivate(const std::string& folder) {
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
  EXPECT_EQ(st.st_uid, geteuid()) << folder;
  EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
}

std::string withoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

TEST(PrivateDataFolder, WithoutUsableUserFoldersAFreshPrivateFolderIsMade) {
  TempDir dir;
  // A plain file where a folder should be: no folder can be made below it, not even by root.
  const std::string file = dir.file("a-file");
  WriteFile(file, "x");
  const std::string tmp = dir.file("tmp");
  fs::create_directories(tmp);
  struct Case {
    const char* name;
    std::optional<std::string> home, dataHome;
  };
  const Case cases[] = {
      {"home cannot hold folders", file, std::nullopt},
      {"no home, data home unusable", std::nullopt, file + "/data"},
      {"relative data home is ignored", file, std::string("relative/data")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.dataHome);
    env.set("TMPDIR", tmp);
    const std::string first = platform::PrivateDataFolder("HaulmarkParcel");
    const std::string second = platform::PrivateDataFolder("HaulmarkParcel");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), '/');
    EXPECT_EQ(withoutSlash(first).rfind(tmp + "/haulmark-", 0), 0u) << first;
    EXPECT_NE(first, second);  // a name nobody could have guessed, made afresh
    expectPrivate(withoutSlash(first));
    expectPrivate(withoutSlash(second));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
  }
}

TEST(PrivateDataFolder, APreparedFolderIsNotTakenForTheUsersOwn) {
  TempDir dir;
  const std::string data = dir.file("data");
  const std::string tmp = dir.file("tmp");
  const std::string own = data + "/HaulmarkParcel";
  const std::string elsewhere = dir.file("elsewhere");
  struct Case {
    const char* name;
    bool rootOnly;
    void (*prepare)(const std::string& own, const std::string& elsewhere);
    bool taken;
  };
  const Case cases[] = {
      {"symbolic link to another folder", false,
       [](const std::string& own, const std::string& elsewhere) {
         fs::create_directory_symlink(elsewhere, own);
       },
       false},
      {"a file in its place", false,
       [](const std::string& own, const std::string&) { WriteFile(own, "planted"); }, false},
      {"another user's folder", true,
       [](const std::string& own, const std::string&) {
         fs::create_directory(own);
         chmod(own.c_str(), 0777);
         ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
       },
       false},
      {"the user's own folder, open to others", false,
       [](const std::string& own, const std::string&) {
         fs::create_directory(own);
         chmod(own.c_str(), 0777);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && geteuid() != 0) continue;  // only root can give a folder away
    fs::remove_all(data);
    fs::remove_all(tmp);
    fs::remove_all(elsewhere);
    fs::create_directories(data);
    fs::create_directories(tmp);
    fs::create_directories(elsewhere);
    chmod(elsewhere.c_str(), 0755);
    c.prepare(own, elsewhere);
    Env env;
    env.set("XDG_DATA_HOME", data);
    env.set("TMPDIR", tmp);
    const std::string folder = platform::PrivateDataFolder("HaulmarkParcel");
    ASSERT_FALSE(folder.empty());
    if (c.taken) {
      EXPECT_EQ(folder, own + "/");
      expectPrivate(own);  // tightened
    } else {
      EXPECT_EQ(withoutSlash(folder).rfind(tmp + "/haulmark-", 0), 0u) << folder;
      expectPrivate(withoutSlash(folder));
      // What was planted is left exactly as it was.
      struct stat st {};
      ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0755u);
      EXPECT_TRUE(fs::is_empty(elsewhere));
      EXPECT_FALSE(platform::MakePrivateFolder(own));
    }
  }
}

}  // namespace
