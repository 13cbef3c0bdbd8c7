#pragma once
// What the client tests of the C interface share: the interface initialised,
// the run-log lines seen through the logging callback, string handles with a
// text, standard error captured, scratch folders and the sample data.

#include "posekit/ov_api.h"
#include "testing/ProgramFolder.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace api_test {

/// ovAPIInit, checked.
void initialise();

/// Collects the run-log lines through the logging callback while it lives.
class LogCapture
{
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  /// The lines that contain text.
  std::vector<std::string> linesWith(const std::string& text) const;
  bool has(const std::string& text) const { return !linesWith(text).empty(); }
  void clear();

private:
  static void receive(void* self, const char* line, int32_t length);
  mutable std::mutex _mutex;
  std::vector<std::string> _lines;
};

/// A string handle holding text; destroyed with the object.
class Str
{
public:
  explicit Str(const std::string& text = {});
  ~Str();
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
  ovStringHandle handle() const { return _handle; }
  /// The 8-bit text of the handle now.
  std::string text() const;

private:
  ovStringHandle _handle = nullptr;
};

/// Runs call with standard error going to a file; gives what it wrote.
template <class Call>
std::string stderrOf(Call&& call);
/// Sends standard error to a new temporary file, which file then names; gives the old one.
int startCapturing(std::filesystem::path& file);
/// Sends standard error back to saved; gives what the file holds and removes it.
std::string stopCapturing(int saved, const std::filesystem::path& file);

template <class Call>
std::string stderrOf(Call&& call)
{
  std::filesystem::path file;
  const int saved = startCapturing(file);
  call();
  return stopCapturing(saved, file);
}

/// The program's own home: a new temporary folder that HOME, XDG_DATA_HOME and
/// XDG_CONFIG_HOME then name, removed with the object; not made() when it cannot be made.
test_programs::ProgramFolder useTemporaryHome(const std::string& prefix);

/// A new empty folder under the test's temporary folder.
std::filesystem::path scratchFolder(const std::string& name);

/// The sample data that scripts/fetch-samples puts into the user's cache folder:
/// rememberSampleFolder (called by main before the home folder moves) notes where.
void rememberSampleFolder();
std::filesystem::path samplePath(const std::string& name);
/// In CI (the variable CI set), a missing sample fails a test; elsewhere it is skipped.
bool inCi();

} // namespace api_test

/// Skips the test (fails it in CI) when the sample file is missing.
#define PK_API_REQUIRE_SAMPLE(name)                                                              \
  do {                                                                                           \
    if (!std::filesystem::exists(::api_test::samplePath(name))) {                                \
      if (::api_test::inCi())                                                                    \
        FAIL() << "sample " << (name) << " is missing; scripts/fetch-samples fetches it";        \
      GTEST_SKIP() << "sample " << (name) << " is missing; run scripts/fetch-samples";           \
    }                                                                                            \
  } while (false)
