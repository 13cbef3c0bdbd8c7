#pragma once
// Movies made by the tests with FFmpeg's QuickTime muxer: raw RGB tracks,
// MJPEG tracks encoded with libavcodec, and sound tracks, in any mix.

#include <cstdint>
#include <string>
#include <vector>

namespace posekit::test {

struct MovieTrack
{
  enum Kind { RAW_RGB, MJPEG, SOUND };
  Kind kind;
  int width = 16;
  int height = 8;
  int frames = 10;
  /// Frames per second (a sound track lasts as long as that many frames would).
  int rate = 25;
};

/// Writes a .mov file with the tracks in order; fails the running test on an error.
void writeMovie(const std::string& path, const std::vector<MovieTrack>& tracks);

/// The file's bytes with the 16-bit depth of every first sample description set to depth
/// (the 82nd byte of each stsd entry).
std::vector<std::uint8_t> withStoredDepth(const std::vector<std::uint8_t>& movie,
                                          std::uint16_t depth);

/// The file's bytes with the duration of every media header (mdhd, version 0) set.
std::vector<std::uint8_t> withMediaDuration(const std::vector<std::uint8_t>& movie,
                                            std::uint32_t duration);

} // namespace posekit::test
