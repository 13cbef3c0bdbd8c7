/*
 * Exercises what a running program can report about itself and the memory block it works on:
 * packed version numbers, versions taken from library file names, the process record with its
 * module list, and an aligned float buffer. The version type is shared: the file reader fills it
 * from a name, and the process record stores one for each module it lists. Refusals arrive as
 * exceptions, so the loops over cases catch them and compare their text. Tests that need files
 * build a folder of their own and delete it at the end.
 */
#include "posekit/diagnostics/ProcessInfo.h"

#include "posekit/diagnostics/AlignedBuffer.h"
#include "posekit/diagnostics/FileVersion.h"
#include "posekit/diagnostics/ProgramError.h"
#include "LogCapture.h"
#include "QtStrings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace process_info_test {

namespace fs = std::filesystem;

using testing_support::q;

fs::path freshFolder(const std::string& name)
{
  // The process id in the name keeps test programs that run at the same time out of each other's
  // folders.
  const fs::path folder = fs::path(PK_TEST_BINARY_DIR) / (name + "_" + std::to_string(::getpid()));
  // Process ids come round again, so a run that broke off may have left this folder behind. Its
  // old links would make create_symlink fail; removing a folder that does not exist is no error.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(VersionNumber, PartsAndPackedWords)
{
  EXPECT_EQ(Settings::VersionNumber(), Settings::VersionNumber(0, 0, 0, 0));
  // The upper half of a word comes first: 0x00040000 gives 4 and 0, 0x00002694 gives 0 and 9876.
  const auto packed = Settings::VersionNumber::fromWords(0x00040000u, 0x00002694u);
  EXPECT_EQ(packed, Settings::VersionNumber(4, 0, 0, 9876));
  // The top half 0xFFFF must come out as 65535; a signed 16-bit part would give -1.
  const auto halves = Settings::VersionNumber::fromWords(0xFFFF0001u, 0x00020003u);
  EXPECT_EQ(halves.major(), 65535);
  EXPECT_EQ(halves.minor(), 1);
  EXPECT_EQ(halves.build(), 2);
  EXPECT_EQ(halves.revision(), 3);
  EXPECT_NE(halves, Settings::VersionNumber(65535, 1, 2, 4));
}

TEST(FileVersion, ReadFromTheNameTheLinksLeadTo)
{
  const fs::path dir = freshFolder("fileversion");
  for (const char* name : {"libpose.so.4.0.9876", "libfew.so.2", "plain.txt", "libbad.so.1.x",
                           "liblong.so.1.2.3.4.5", "libhuge.so.70000"})
    std::ofstream(dir / name) << "x";
  fs::create_symlink(dir / "libpose.so.4.0.9876", dir / "libpose.so.4");
  fs::create_symlink(dir / "libpose.so.4", dir / "libpose.so");

  // Parts that the name lacks are zero, so "2" reads as 2.0.0.0. A name without a version and a
  // missing file fail at the size step. A part that is no number, a fifth part, or 70000, which is
  // above the 16-bit limit of 65535, fails at the root block.
  const struct
  {
    const char* name;
    Settings::VersionNumber version;
    const char* error; // null when it has a version
  } cases[] = {
      {"libpose.so.4.0.9876", {4, 0, 9876, 0}, nullptr},
      {"libpose.so.4", {4, 0, 9876, 0}, nullptr},
      {"libpose.so", {4, 0, 9876, 0}, nullptr},
      {"libfew.so.2", {2, 0, 0, 0}, nullptr},
      {"plain.txt", {}, "Failed to get size of version info"},
      {"missing.so.1", {}, "Failed to get size of version info"},
      {"libbad.so.1.x", {}, "No root block in version info"},
      {"liblong.so.1.2.3.4.5", {}, "No root block in version info"},
      {"libhuge.so.70000", {}, "No root block in version info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const IO::FileVersionWin version(q(dir / c.name));
      // Reached when the constructor did not throw, so a case that names an error fails here.
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(version.fileVersion(), c.version);
      EXPECT_EQ(version.productVersion(), c.version);
    } catch (const Debug::Error<IO::FileVersion>& error) {
      // Ends the test if a version was expected, so that the comparison of texts below does not
      // get a null pointer.
      ASSERT_NE(c.error, nullptr) << error.message();
      EXPECT_EQ(error.title(), "FileVersion");
      EXPECT_EQ(error.message(), c.error);
      EXPECT_EQ(error.details(), "");
    }
  }
  fs::remove_all(dir);
}

TEST(ProcessInfo, DescribesThisProcessAndItsModules)
{
  // Has to exist before the process record is built, or the warnings counted at the end could be
  // missed.
  testing_support::LogCapture capture;
  const Platform::ProcessInfo info;
  EXPECT_EQ(info.processId(), static_cast<std::int32_t>(::getpid()));
  EXPECT_EQ(info.executableName(), QStringLiteral("pk_diagnostics_tests"));
  const QString folder = QDir(QStringLiteral(PK_TEST_BINARY_DIR)).canonicalPath();
  EXPECT_EQ(info.executableDir(), folder);
  EXPECT_EQ(info.dllDir(), folder);
  // Several copies of the test program may run at once.
  EXPECT_GE(info.instanceIndex(), 0);

  // Stops on an empty list, because front() on one is undefined.
  ASSERT_FALSE(info.modules().isEmpty());
  EXPECT_EQ(info.modules().front().path, folder + QStringLiteral("/pk_diagnostics_tests"));
  EXPECT_EQ(info.modules().front().version, Settings::VersionNumber());
  bool versionedQt = false;
  for (const auto& module : info.modules())
    versionedQt |=
        module.path.contains(QStringLiteral("libQt5Core.so.5")) && module.version.major() == 5;
  EXPECT_TRUE(versionedQt);
  // The executable has no version: one warning for it.
  int warnings = 0;
  // Compares the whole message with the executable's path, so warnings about other unversioned
  // modules do not change the count.
  for (const std::string& message : capture.messages())
    warnings += message == "WARNING: Failed to read any file version information from: " +
                               info.modules().front().path.toStdString();
  EXPECT_EQ(warnings, 1);
}

TEST(ProcessInfo, DllFolderMustExist)
{
  Platform::ProcessInfo info;
  const fs::path dir = freshFolder("dlldir");
  fs::create_directories(dir / "sub");
  // The ".." must be resolved before the folder is stored: "dlldir.../sub/.." comes back as the
  // parent folder itself.
  info.setDLLDir(q(dir / "sub" / ".."));
  EXPECT_EQ(info.dllDir(), q(dir));
  try {
    info.setDLLDir(q(dir / "missing"));
    ADD_FAILURE() << "a missing folder was taken";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Precondition failure: dir.exists()");
    EXPECT_EQ(error.details(), "dir.exists()");
  }
  // The refused call must leave the folder set before it in place.
  EXPECT_EQ(info.dllDir(), q(dir));
  fs::remove_all(dir);
}

TEST(ProcessInfo, ProcessWideObjectReportsMemoryUse)
{
  EXPECT_GT(Platform::ProcessInfoHolder::instance().memoryUsage(), 0u);
}

TEST(AlignedBuffer, AllocatesKeepsAndFrees)
{
  Platform::AlignedBuffer empty(0, 16);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.size(), 0);
  // Must do nothing on a buffer whose data pointer is null.
  empty.zero();

  Platform::AlignedBuffer buffer(256, 64);
  ASSERT_NE(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 256);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 64, 0u);
  buffer.zero();
  // 256 bytes hold 64 floats of four bytes.
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(buffer.data()[i], 0.0f);

  // Same size at an alignment the block already has: block and contents stay.
  buffer.data()[3] = 2.5f;
  // An address that is a multiple of 64 is also a multiple of 16, so the request below needs no
  // new block.
  float* const block = buffer.data();
  buffer.resize(256, 16);
  EXPECT_EQ(buffer.data(), block);
  EXPECT_EQ(buffer.data()[3], 2.5f);

  buffer.resize(1024, 128);
  EXPECT_EQ(buffer.size(), 1024);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 128, 0u);
  // Size zero gives the block up and returns to the state of a buffer built empty, whatever the
  // alignment.
  buffer.resize(0, 128);
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0);
}

TEST(AlignedBuffer, RefusesNegativeSizesAndOddAlignments)
{
  // Each case breaks one rule and keeps the other. Zero needs its own row, since the common test n
  // & (n - 1) == 0 would accept it as a power of two.
  const struct
  {
    std::int32_t size, alignment;
    const char* message;
  } cases[] = {
      {-1, 16, "Precondition failure: sizeBytes >= 0"},
      {16, 3, "Precondition failure: isPowerOfTwo(alignment)"},
      {16, 0, "Precondition failure: isPowerOfTwo(alignment)"},
  };
  for (const auto& c : cases) {
    try {
      Platform::AlignedBuffer buffer(c.size, c.alignment);
      ADD_FAILURE() << c.size << " " << c.alignment;
    } catch (const Debug::FatalProgramError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

} // namespace process_info_test
