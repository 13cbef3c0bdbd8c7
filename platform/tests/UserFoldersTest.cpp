/*
 * Checks where each kind of folder is found: through the XDG variables, the user-dirs file or the
 * defaults, and that a folder which cannot be made gives no path. The fixture points HOME and the
 * variables into a scratch tree before each test and removes the tree afterwards.
 */
#include "platform/userfolders/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace user_folders_test {

namespace fs = std::filesystem;
using namespace platform::userfolders;

// Each test runs in a process of its own, so the XDG variables set here reach
// no other test.
class UserFolders : public ::testing::Test {
protected:
  void SetUp() override
  {
    _root = fs::path(PK_TEST_BINARY_DIR) / ("xdg_" + std::to_string(::getpid()));
    fs::remove_all(_root);
    // Only config is made here; data and shared stay absent, so that the first test sees them
    // being created.
    fs::create_directories(_root / "config");
    ::setenv("HOME", _root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (_root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (_root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (_root.string() + "/shared:/usr/share").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(_root); }
  fs::path _root;
};

TEST_F(UserFolders, FoldersFollowTheXdgVariablesAndAreCreated)
{
  // XDG_DATA_DIRS holds a list, of which the first entry is expected. Without a user-dirs file,
  // Documents lies directly under HOME.
  const std::pair<Folder, fs::path> cases[] = {
      {Folder::UserAppData, _root / "data"},
      {Folder::CommonAppData, _root / "shared"},
      {Folder::Documents, _root / "Documents"},
      {Folder::UserConfig, _root / "config"},
  };
  for (const auto& [which, expected] : cases) {
    const auto path = folderPath(which);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, expected.string());
    EXPECT_TRUE(fs::is_directory(expected));
  }
}

TEST_F(UserFolders, DocumentsFollowTheUserDirsFile)
{
  // The temporary stream closes at the end of this statement, so the file is complete before
  // folderPath looks for it.
  std::ofstream(_root / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  EXPECT_EQ(folderPath(Folder::Documents), (_root / "Papers").string());
}

TEST_F(UserFolders, DefaultsWithoutVariables)
{
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(folderPath(Folder::UserAppData), (_root / ".local" / "share").string());
  EXPECT_EQ(folderPath(Folder::UserConfig), (_root / ".config").string());
  EXPECT_EQ(folderPath(Folder::CommonAppData), std::string("/usr/local/share"));
}

TEST_F(UserFolders, FolderThatCannotBeMadeIsReported)
{
  // A regular file in the place of a parent folder makes the creation fail even for root, whom
  // permission bits would not stop.
  std::ofstream(_root / "blocker") << "x";
  ::setenv("XDG_DATA_DIRS", (_root / "blocker" / "below").c_str(), 1);
  EXPECT_FALSE(folderPath(Folder::CommonAppData).has_value());
}

} // namespace user_folders_test
