// FFmpeg's notes on a file it cannot read go to the sink as whole lines, not to the
// standard error, and back to the standard error once the sink is taken away.

#include "platform/movie/LibavMessages.h"
#include "platform/movie/MovieProbe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace libav_messages_test {

using namespace platform::movie;

std::mutex g_mutex;
std::vector<std::pair<int, std::string>> g_lines;

void keep(int level, const char* line)
{
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.emplace_back(level, line);
}

TEST(LibavMessages, NotesOnAFileThatIsNoMovieGoToTheSinkAsLinesAndBackToStderrWithout)
{
  // Words in a file named .mp4: the mov demuxer takes it with a low score (a warning)
  // and finds no moov atom (an error).
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "libav-notes.mp4";
  std::ofstream(path) << "not a movie, only a few words\n";

  sendLibavMessagesTo(&keep);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(probeMovieFile(path.string()).failure, ProbeResult::Failure::Open);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  sendLibavMessagesTo(nullptr);
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    bool moov = false;
    for (const auto& [level, line] : g_lines) {
      EXPECT_TRUE(level >= 1 && level <= 3) << level;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      EXPECT_EQ(line.rfind("[mov,mp4", 0), 0u) << line; // the context's name first
      if (line.find("moov atom not found") != std::string::npos) {
        moov = true;
        EXPECT_EQ(level, 1) << line; // FFmpeg's error
      }
    }
    EXPECT_TRUE(moov);
    g_lines.clear();
  }

  ::testing::internal::CaptureStderr();
  probeMovieFile(path.string());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("moov atom not found"), std::string::npos);
  const std::lock_guard<std::mutex> lock(g_mutex);
  EXPECT_TRUE(g_lines.empty());
  std::filesystem::remove(path);
}

} // namespace libav_messages_test
