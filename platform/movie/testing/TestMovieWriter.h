#pragma once
// Movies for tests, written with FFmpeg's own muxers and encoders, whose every
// frame can be told apart by its content: frame k shows k in binary as eight
// blocks across the top quarter of the picture (bit 7 first, light for 1, dark
// for 0), over a background that changes with k. Lossy codecs keep the blocks
// readable. A movie may also carry a silent sound stream, or frames at uneven
// millisecond times without a frame rate.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::movie::testing {

struct TestMovieRecipe
{
  std::string path;
  /// FFmpeg's muxer name: "avi", "asf", "matroska", "mp4", "h264" (a raw elementary stream).
  std::string container = "avi";
  /// FFmpeg's encoder name: "mpeg4", "rawvideo", "wmv2", "libx264", "mjpeg".
  std::string codec = "mpeg4";
  /// The pixel format the encoder is given; empty: bgr24 for rawvideo, else yuv420p.
  std::string pixelFormat;
  int width = 64;
  int height = 48;
  int frames = 100;
  /// The frame rate, rateNum / rateDen Hz.
  int rateNum = 25;
  int rateDen = 1;
  /// B-frames (libx264 only).
  bool bFrames = false;
  /// A silent 8 kHz PCM sound stream as long as the video, after it.
  bool withAudio = false;
  /// No frame rate given to the muxer: the frames carry millisecond times that jitter.
  bool withoutFrameRate = false;
};

/// - throws std::runtime_error when the movie cannot be written.
void writeTestMovie(const TestMovieRecipe& recipe);

/// The five containers every movie reader is tried on, frames frames each: AVI with mpeg4
/// and with rawvideo, ASF with wmv2, Matroska and MP4 with H.264 and B-frames. Each path is
/// a bare file name of the container's extension, for the caller to place.
std::vector<TestMovieRecipe> everyTestContainer(int frames);

/// The frame number a picture of the test movies shows: rows of 3-byte pixels whose second
/// byte is green, step bytes apart; bottomUp when the first row is the picture's bottom row.
int testFrameNumber(const std::uint8_t* data, int width, int height, std::ptrdiff_t step,
                    bool bottomUp);

} // namespace platform::movie::testing
