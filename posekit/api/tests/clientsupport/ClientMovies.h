#pragma once
// Movies for the client tests: written by the test with FFmpeg (frames that tell
// themselves apart, see platform/movie/testing/TestMovieWriter.h), and the
// video frames of a recording counted as FFmpeg reads them.

#include <string>

namespace api_test {

struct MovieSpec
{
  int width = 320;
  int height = 240;
  int frames = 30;
  int frameRate = 25;
};

/// Writes an AVI (MPEG-4 part 2) movie to path.
void writeMovie(const std::string& path, const MovieSpec& spec = {});

/// The video frames FFmpeg decodes from the movie; -1 when it cannot open it.
int decodedVideoFrames(const std::string& path);

} // namespace api_test
