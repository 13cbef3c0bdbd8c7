#pragma once
// Helpers of the camera tests: the process's temporary root (which holds its
// XDG folders), a scoped change of the working folder, small files, and the
// check that a call fails a contract with a given message.

#include "posekit/diagnostics/ProgramError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

inline std::filesystem::path& testRootSlot()
{
  static std::filesystem::path root;
  return root;
}
inline void setTestRoot(const std::filesystem::path& root)
{
  testRootSlot() = root;
}
/// The process's temporary folder; XDG_DATA_DIRS is its "common" folder.
inline const std::filesystem::path& testRoot()
{
  return testRootSlot();
}
/// Where camfovs.txt and the application-data "Cal" folder live.
inline std::filesystem::path commonMakerFolder()
{
  return testRoot() / "common" / "Orvane";
}

inline void writeTextFile(const std::filesystem::path& path, const std::string& text)
{
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string readTextFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A fresh empty folder under the test root, and the working folder while it lives.
class ScopedWorkingFolder
{
public:
  explicit ScopedWorkingFolder(const std::string& name)
      : _previous(std::filesystem::current_path()), _folder(testRoot() / name)
  {
    std::filesystem::remove_all(_folder);
    std::filesystem::create_directories(_folder);
    std::filesystem::current_path(_folder);
  }
  ~ScopedWorkingFolder()
  {
    std::error_code ignored;
    std::filesystem::current_path(_previous, ignored);
    std::filesystem::remove_all(_folder, ignored);
  }
  const std::filesystem::path& path() const { return _folder; }

private:
  std::filesystem::path _previous;
  std::filesystem::path _folder;
};

/// Runs the call and expects a fatal contract failure with exactly this message.
template <class Call> void expectFatal(Call call, const std::string& message)
{
  try {
    call();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_TRUE(error.isFatal()) << message;
    EXPECT_EQ(error.message(), message);
  }
}

} // namespace testing_support
