#pragma once
// Movies for the client tests: written by the test with FFmpeg (frames that tell
// themselves apart, see platform/movie/testing/TestMovieWriter.h), and the
// video frames of a recording counted as FFmpeg reads them.

#include <cstdint>
#include <string>
#include <vector>

namespace api_test {

struct MovieShape
{
  int width = 320;
  int height = 240;
  int frames = 30;
  int frameRate = 25;
};

/// Writes an AVI (MPEG-4 part 2) movie to path.
void writeMovie(const std::string& path, const MovieShape& shape = {});

/// The video frames FFmpeg decodes from the movie; -1 when it cannot open it.
int decodedVideoFrames(const std::string& path);

/// One decoded frame in 8-bit grey, rows packed.
struct GreyFrame
{
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

/// The first count frames of the movie in grey (fewer when it has fewer or cannot be read).
std::vector<GreyFrame> greyFrames(const std::string& path, int count);

} // namespace api_test
