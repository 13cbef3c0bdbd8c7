#pragma once
// Movie files made by the media tests with FFmpeg's muxers and encoders.

#include <string>

namespace posekit::test {

struct TestMovie
{
  /// The muxer ("avi", "asf", "matroska", ...).
  std::string container = "avi";
  /// The video encoder ("rawvideo", "wmv2", ...) and the pixel format it is given.
  std::string encoder = "rawvideo";
  std::string pixelFormat = "bgr24";
  int width = 64;
  int height = 48;
  int frames = 10;
  /// The frame rate rateNum / rateDen Hz, also the time base of the frames.
  int rateNum = 25;
  int rateDen = 1;
  /// A PCM sound stream as long as the video, after it.
  bool withAudio = false;
  /// No frame rate given to the muxer: frames carry millisecond times that jitter.
  bool withoutFrameRate = false;
};

/// Writes the movie; fails the running test on an error.
void writeTestMovie(const std::string& path, const TestMovie& movie);

} // namespace posekit::test
