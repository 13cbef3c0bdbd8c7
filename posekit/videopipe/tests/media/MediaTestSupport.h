#pragma once
// Checks shared by the media tests.

#include "posekit/diagnostics/ProgramError.h"
#include "platform/movie/testing/TestMovieWriter.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace posekit::test {

/// call throws a fatal program error with exactly this message.
template <class Call>
void expectFatal(Call call, const std::string& message)
{
  try {
    call();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_TRUE(error.isFatal()) << message;
    EXPECT_EQ(error.message(), message);
  }
}

/// call throws the error type E with this message; returns its details.
template <class E, class Call>
std::string expectError(Call call, const std::string& message)
{
  try {
    call();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const E& error) {
    EXPECT_FALSE(error.isFatal()) << message;
    EXPECT_EQ(error.message(), message);
    return error.details();
  }
  return {};
}

/// A fresh folder for the test, removed at the end.
class TempFolder
{
public:
  TempFolder()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "pk_media_XXXXXX").string();
    if (::mkdtemp(pattern.data()))
      _path = pattern;
  }
  ~TempFolder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  const std::filesystem::path& path() const { return _path; }
  std::string file(const std::string& name) const { return (_path / name).string(); }

private:
  std::filesystem::path _path;
};

/// A fresh folder that test movies are written into.
class MovieFolder : public TempFolder
{
public:
  /// Writes the movie under the name; its path.
  QString movie(const std::string& name, platform::movie::testing::TestMovieRecipe recipe) const
  {
    recipe.path = file(name);
    platform::movie::testing::writeTestMovie(recipe);
    return QString::fromStdString(recipe.path);
  }
};

} // namespace posekit::test
