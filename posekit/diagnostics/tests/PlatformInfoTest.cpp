/*
 * Checks the folder, memory, drive, load and crash-folder functions against the running system,
 * with the home and XDG folders redirected into a scratch folder. The fixture creates that folder
 * and sets the environment before a test body asks for any path. This order matters because a data
 * folder is looked up once per process and then kept. Failures are checked by placing a plain file
 * where a folder would have to be created.
 */
#include "posekit/diagnostics/CrashHandler.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/ProgramError.h"

#include "platform/crashreport/CrashReport.h"
#include "QtStrings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace platform_info_test {

namespace fs = std::filesystem;

using testing_support::q;

// Each test runs in its own process (CTest), so the XDG variables and the kept
// folders reach no other test.
class PlatformInfo : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The process id in the name keeps tests that run side by side out of each other's folders.
    _root = fs::path(PK_TEST_BINARY_DIR) / ("platforminfo_" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(_root);
    fs::create_directories(_root);
    ::setenv("HOME", _root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (_root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (_root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (_root / "shared").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(_root); }
  fs::path _root;
};

// Asking without the maker's folder must not create it, so that call and the check for its absence
// come before the call that does create it.
TEST_F(PlatformInfo, MakerFoldersWithAndWithoutOrvane)
{
  EXPECT_EQ(Platform::FileSystem::appDataPath(false), q(_root / "data"));
  EXPECT_FALSE(fs::exists(_root / "data" / "Orvane"));
  EXPECT_EQ(Platform::FileSystem::appDataPath(true), q(_root / "data" / "Orvane"));
  EXPECT_TRUE(fs::is_directory(_root / "data" / "Orvane"));
  EXPECT_EQ(Platform::FileSystem::commonAppDataPath(true), q(_root / "shared" / "Orvane"));
  EXPECT_EQ(Platform::FileSystem::userDataPath(false), q(_root / "Documents"));
  // The same folders through the process-wide object.
  EXPECT_EQ(Platform::FileSystemHolder::instance().appDataPath(true), q(_root / "data" / "Orvane"));
  // Kept after the first call, whatever the environment says later.
  ::setenv("XDG_DATA_HOME", (_root / "elsewhere").c_str(), 1);
  // The new XDG_DATA_HOME is ignored because the first answer is kept.
  EXPECT_EQ(Platform::FileSystem::appDataPath(false), q(_root / "data"));
}

// A folder can't be created below a plain file, so the lookup has to fail with an error titled
// after FileSystem.
TEST_F(PlatformInfo, FolderThatCannotBeHadIsPathNotFound)
{
  QFile blocker(q(_root / "blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ::setenv("XDG_DATA_HOME", (_root / "blocker" / "below").c_str(), 1);
  // The folder is found once per process and kept: asked in a fresh child,
  // whatever the tests before this one asked.
  const auto ask = [] {
    try {
      Platform::FileSystem::appDataPath(false);
      std::fputs("no error\n", stderr);
    } catch (const Debug::Error<Platform::FileSystem>& error) {
      std::fprintf(stderr, "[%s|%s]\n", error.title().c_str(), error.message().c_str());
    }
    // The child exits with 0 whether or not the error came, so the text on stderr decides the
    // test.
    std::exit(0);
  };
  // Runs the lambda in a child process and matches its stderr; a printed "no error" doesn't fit
  // the pattern and fails.
  EXPECT_EXIT(ask(), ::testing::ExitedWithCode(0), "\\[FileSystem\\|Path not found\\]");
}

// An embedded path is a colon, the prefix, a slash and the file name. The prefix has to bring its
// own leading slash, otherwise a fatal error names the broken condition.
TEST_F(PlatformInfo, ResourcePathsAndTheirPrecondition)
{
  EXPECT_EQ(Platform::FileSystem::embeddedResourceFilePath(QStringLiteral("/icons"),
                                                           QStringLiteral("a.png")),
            QStringLiteral(":/icons/a.png"));
  try {
    Platform::FileSystem::embeddedResourceFilePath(QStringLiteral("icons"), QStringLiteral("a.png"));
    ADD_FAILURE() << "a prefix without its leading slash was taken";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), "Precondition failure: prefix.startsWith('/')");
    EXPECT_EQ(error.details(), "prefix.startsWith('/')");
  }
  // Holds only when the test program lies directly in its build folder.
  EXPECT_EQ(Platform::FileSystem::applicationPath(),
            QDir(QStringLiteral(PK_TEST_BINARY_DIR)).absolutePath());
  EXPECT_TRUE(Platform::FileSystem::resourceFilePath(QStringLiteral("x.txt"))
                  .endsWith(QStringLiteral("/resources/x.txt")));
}

// These are live figures of the machine, so only loose bounds are checked. A load of 0 is
// accepted, since a rate has no value before its second sample.
TEST_F(PlatformInfo, FiguresAndTheirErrors)
{
  EXPECT_GT(Platform::MemoryInfo::availablePhysicalMemory(), 0u);
  EXPECT_GT(Platform::memoryUsage(), 0u);
  EXPECT_NO_THROW(Platform::DriveInfo::freeSpaceMb(q(_root)));
  EXPECT_THROW(Platform::DriveInfo::freeSpaceMb(QStringLiteral("/no/such/folder")),
               Debug::Error<Platform::DriveInfo>);
  for (unsigned option = 0; option < 4; ++option) {
    const float load = Platform::cpuLoad(option);
    EXPECT_GE(load, 0.0f) << option;
  }
  try {
    Platform::cpuLoad(4);
    FAIL() << "no error";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Unknown CPU load option");
  }
}

// The result says whether the given folder could be used, not whether there is a crash folder:
// after the refusal a fall-back is in place. The reported folder ends in a slash.
TEST_F(PlatformInfo, CrashFolderSelectionReportsTheGivenFolder)
{
  EXPECT_TRUE(Debug::selectCrashDumpFolder(q(_root / "logs")));
  EXPECT_EQ(platform::crashreport::folder(), (_root / "logs").string() + "/");
  QFile blocker(q(_root / "blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(Debug::selectCrashDumpFolder(q(_root / "blocker" / "logs")));
  EXPECT_FALSE(platform::crashreport::folder().empty()); // a fall-back was taken
}

} // namespace platform_info_test
