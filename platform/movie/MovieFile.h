#pragma once
// Movie files, the stand-in for the system's movie framework: which video
// tracks a QuickTime or MP4 file holds. FFmpeg's libavformat reads them (its
// QuickTime/MP4 demuxer only: no other format is tried); its headers stay in
// the implementation.
//
// Reentrant: every call opens the file on its own.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::movie {

/// One video track, as its first sample description and its media give it.
struct VideoTrack
{
  /// The codec's four characters, the first in the highest byte ('raw ' is 0x72617720).
  std::uint32_t codec;
  std::int16_t width;
  std::int16_t height;
  /// The stored depth: 24 and 32 for colour, 33 to 40 for gray of 1 to 8 bits.
  std::uint16_t depth;
  std::uint32_t frameCount;
  /// The media's duration in units of 100 ns, rounded up.
  std::int64_t duration;
};

/// The media layer's refusal: its (negative) error number and its text.
class MovieError : public std::runtime_error
{
public:
  MovieError(int code, const std::string& text) : std::runtime_error(text), _code(code) {}
  int code() const noexcept { return _code; }

private:
  int _code;
};

/// The video tracks of the file (a path in the file system's encoding), in file order,
/// leaving out attached pictures (cover art).
/// - throws MovieError when the file is missing or not a QuickTime or MP4 movie.
std::vector<VideoTrack> listVideoTracks(const std::string& path);
/// The same of a movie in memory.
std::vector<VideoTrack> listVideoTracks(const std::uint8_t* data, std::size_t size);

} // namespace platform::movie
