#pragma once
// A temporary folder of a test program's own (its per-user data, its home), made as the
// program starts and removed with the object. A death test's child re-runs the program and
// dies (or ends with _exit) before it could remove anything, so a program started by a test
// program makes its folder inside its parent's, which POSEKIT_TEST_PROGRAM_FOLDER names:
// whatever the child leaves goes with the parent's folder.

#include <filesystem>
#include <string>

namespace test_programs {

class ProgramFolder
{
public:
  /// Makes PREFIX-XXXXXX in the parent's folder, or in the temporary folder for the first
  /// program; path() is empty when it cannot be made.
  explicit ProgramFolder(const std::string& prefix);
  ~ProgramFolder();
  ProgramFolder(ProgramFolder&& other) noexcept;
  ProgramFolder& operator=(ProgramFolder&& other) noexcept;
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  bool made() const { return !_path.empty(); }
  const std::filesystem::path& path() const { return _path; }

  /// Removes the folder now (for a program that ends with _exit).
  void remove();

private:
  std::filesystem::path _path;
};

} // namespace test_programs
