/*
 * Ties the library's logging callback and string handles to the lifetime of C++ objects, swaps
 * standard error for a temporary file and back, and moves the program's home into a temporary
 * folder. The sample folder is kept in a file-level variable, so it has to be noted before HOME
 * changes, while scratch folders follow the HOME in force when they are asked for.
 */
#include "UtilityTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace api_test {

// A failed assertion returns from this function only; the calling test goes on.
void initialise() { ASSERT_EQ(ovAPIInit(), OV_API_RC_OK); }

LogCapture::LogCapture() { EXPECT_EQ(ovLoggingRegisterCallback(this, &LogCapture::receive), OV_API_RC_OK); }

LogCapture::~LogCapture() { ovLoggingRegisterCallback(nullptr, nullptr); }

void LogCapture::receive(void* self, const char* line, int32_t length)
{
  auto* capture = static_cast<LogCapture*>(self);
  std::lock_guard<std::mutex> lock(capture->_mutex);
  // The last character counted by length is dropped: a length of 6 keeps 5 characters, and 0 or
  // less stores an empty line.
  capture->_lines.emplace_back(line, static_cast<std::size_t>(length > 0 ? length - 1 : 0));
}

std::vector<std::string> LogCapture::lines() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _lines;
}

std::vector<std::string> LogCapture::linesWith(const std::string& text) const
{
  std::vector<std::string> found;
  // Searches a copy taken under the lock, so the callback is not held up meanwhile.
  for (const std::string& line : lines())
    if (line.find(text) != std::string::npos)
      found.push_back(line);
  return found;
}

void LogCapture::clear()
{
  std::lock_guard<std::mutex> lock(_mutex);
  _lines.clear();
}

Str::Str(const std::string& text)
{
  EXPECT_EQ(ovStringCreate(&_handle), OV_API_RC_OK);
  EXPECT_EQ(ovStringReadBuffer(_handle, text.empty() ? nullptr : text.c_str(),
                               static_cast<int32_t>(text.size())),
            OV_API_RC_OK);
}

Str::~Str()
{
  int32_t valid = 0;
  // A test may have destroyed the handle itself through handle(), so only a valid one is destroyed
  // here.
  if (ovStringIsValid(_handle, &valid) == OV_API_RC_OK && valid)
    ovStringDestroy(&_handle);
}

std::string Str::text() const
{
  int32_t length = 0;
  if (ovStringLength(_handle, &length) != OV_API_RC_OK)
    return "<invalid>";
  // One character more for the terminator: a length of 5 takes a buffer of 6, cut back to 5
  // afterwards.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  ovStringWriteBuffer(_handle, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

int startCapturing(std::filesystem::path& file)
{
  std::string pattern = (std::filesystem::temp_directory_path() / "pk-api-stderr-XXXXXX").string();
  const int capture = mkstemp(pattern.data());
  if (capture < 0)
    throw std::runtime_error("cannot make a file for standard error: " + pattern);
  file = pattern;
  // Text still buffered belongs to the old destination, so it goes out before the switch.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  close(capture);
  return saved;
}

std::string stopCapturing(int saved, const std::filesystem::path& file)
{
  // What the call left in the buffer has to reach the file before standard error goes back.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::stringstream text;
  {
    std::ifstream in(file);
    text << in.rdbuf();
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return text.str();
}

namespace {
std::filesystem::path g_sampleFolder;
}

void rememberSampleFolder()
{
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = cache && *cache ? std::filesystem::path(cache)
                                                     : std::filesystem::path(home ? home : "") / ".cache";
  g_sampleFolder = base / "posekit" / "samples";
}

std::filesystem::path samplePath(const std::string& name) { return g_sampleFolder / name; }

bool inCi()
{
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

test_programs::ProgramFolder useTemporaryHome(const std::string& prefix)
{
  test_programs::ProgramFolder folder(prefix);
  if (!folder.made())
    return folder;
  const std::string home = folder.path().string();
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  return folder;
}

std::filesystem::path scratchFolder(const std::string& name)
{
  const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

} // namespace api_test
