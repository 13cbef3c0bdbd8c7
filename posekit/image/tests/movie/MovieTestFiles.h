#pragma once
// Movies made by the tests with FFmpeg's QuickTime muxer: raw RGB tracks,
// MJPEG tracks encoded with libavcodec, and sound tracks, in any mix.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace posekit::test {

struct MovieTrack
{
  /// Raw tracks store depth 24 (bytes R G B) or 32 (bytes A R G B), each byte rawByte of its
  /// frame and place in the sample; PNG tracks the same 24-bit frames, PNG-coded. MJPEG frames
  /// are of one luma each, 16 k for frame k, with neutral chroma.
  enum Kind { RAW_RGB, RAW_ARGB, MJPEG, SOUND, PNG };
  Kind kind;
  int width = 16;
  int height = 8;
  int frames = 10;
  /// Frames per second (a sound track lasts as long as that many frames would).
  int rate = 25;
};

/// Writes a .mov file with the tracks in order; fails the running test on an error.
void writeMovie(const std::string& path, const std::vector<MovieTrack>& tracks);

/// The byte at offset in raw frame k.
inline std::uint8_t rawByte(int frame, std::size_t offset)
{
  return static_cast<std::uint8_t>(offset * 7 + offset / 61 * 3 + static_cast<std::size_t>(frame) * 29);
}

/// An H.264 movie: frames of one gray level each (frameLuma), B-frames, a key frame every 12.
struct H264Movie
{
  int width = 400;
  int height = 300;
  int frames = 30;
  int rate = 25;
  /// The moov atom before the media data (else after it).
  bool moovFirst = false;
};

/// The luma of frame k of an H.264 movie: 16 + 7 k, 30 frames at most.
inline int frameLuma(int frame)
{
  return 16 + 7 * frame;
}

/// Writes the .mp4 file; returns the frame number in each sample, in decode order.
std::vector<int> writeH264Movie(const std::string& path, const H264Movie& movie);

/// The file's bytes with the 16-bit depth of every first sample description set to depth
/// (the 82nd byte of each stsd entry).
std::vector<std::uint8_t> withStoredDepth(const std::vector<std::uint8_t>& movie,
                                          std::uint16_t depth);

/// The file's bytes with the width and height of every first sample description set.
std::vector<std::uint8_t> withStoredSize(const std::vector<std::uint8_t>& movie,
                                         std::uint16_t width, std::uint16_t height);

/// The file's bytes with the duration of every media header (mdhd, version 0) set.
std::vector<std::uint8_t> withMediaDuration(const std::vector<std::uint8_t>& movie,
                                            std::uint32_t duration);

} // namespace posekit::test
