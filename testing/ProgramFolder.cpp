/*
 * Makes a uniquely named folder and removes it with the object that owns it. The first program
 * publishes its folder in the environment, which child processes inherit, so theirs are made
 * inside it. An empty path means that nothing is owned.
 */
#include "ProgramFolder.h"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace test_programs {

namespace {
constexpr const char* kParentFolderVariable = "POSEKIT_TEST_PROGRAM_FOLDER";

std::filesystem::path parentFolder()
{
  const char* parent = std::getenv(kParentFolderVariable);
  std::error_code error;
  if (parent && *parent && std::filesystem::is_directory(parent, error))
    return parent;
  return {};
}
} // namespace

ProgramFolder::ProgramFolder(const std::string& prefix)
{
  const std::filesystem::path parent = parentFolder();
  std::error_code error;
  const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(error) : parent;
  if (error)
    return;
  // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the real
  // name.
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return;
  _path = pattern;
  if (parent.empty())
    ::setenv(kParentFolderVariable, pattern.c_str(), 1);
}

ProgramFolder::~ProgramFolder() { remove(); }

ProgramFolder::ProgramFolder(ProgramFolder&& other) noexcept : _path(std::exchange(other._path, {})) {}

ProgramFolder& ProgramFolder::operator=(ProgramFolder&& other) noexcept
{
  if (this != &other) {
    remove();
    _path = std::exchange(other._path, {});
  }
  return *this;
}

void ProgramFolder::remove()
{
  if (_path.empty())
    return;
  std::error_code ignored;
  std::filesystem::remove_all(_path, ignored);
  // Makes a second call, such as the destructor's, do nothing.
  _path.clear();
}

} // namespace test_programs
