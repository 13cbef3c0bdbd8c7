#pragma once
// A folder of the running test's own under the test temporary folder,
// removed with the object: for tests that read and write files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace ov::test {

class TestDirectory
{
public:
  /// prefix + the process id + the running test's name.
  explicit TestDirectory(const std::string& prefix)
      : _dir(std::filesystem::path(::testing::TempDir()) /
             (prefix + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
  {
    std::filesystem::create_directories(_dir);
  }
  ~TestDirectory()
  {
    std::error_code ignored;
    std::filesystem::remove_all(_dir, ignored);
  }
  TestDirectory(const TestDirectory&) = delete;
  TestDirectory& operator=(const TestDirectory&) = delete;

  const std::filesystem::path& dir() const noexcept { return _dir; }
  std::string path(const std::string& name) const { return (_dir / name).string(); }
  /// Writes text as the file's bytes and returns its path.
  std::string write(const std::string& name, const std::string& text) const
  {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

private:
  std::filesystem::path _dir;
};

} // namespace ov::test
