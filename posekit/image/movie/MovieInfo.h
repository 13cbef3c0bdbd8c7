#pragma once
// What a movie file holds, asked before it is read frame by frame: its video
// tracks, whether they are compressed, their frame counts, durations, rates,
// sizes and the image code that reproduces each best.
//
//   ov::image::io::movie::Info info(name);
//   for (unsigned t = 0; t < info.numTracks(); ++t) use(info.imageSize(t), info.frameRate(t));
//
// A file that is missing or not a movie has no tracks. An Info is filled by
// its constructor, keeps no file open and is read-only afterwards: it may be
// read from several threads at once.

#include "posekit/foundation/String.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <memory>

namespace ov::image::io::movie {

class Info
{
public:
  /// Reads the video tracks of the file (QuickTimeMovieReader::getVideoTracks); a file that
  /// openMovie refuses gives no tracks. Other failures pass: "isQuickTimeInitialized()"
  /// before the start-up, the chain container's for a damaged 'OVtc' item.
  explicit Info(const ov::string::String& fileName);
  ~Info();
  Info(const Info&) = delete;
  Info& operator=(const Info&) = delete;

  unsigned int numTracks() const noexcept;
  /// No track uses the raw codec ('raw '); true for a file without tracks.
  bool codec() const noexcept;

  // Each requires "track_index < numTracks()".

  std::uint32_t frameCount(unsigned int track_index) const;
  /// In units of 100 ns.
  std::int64_t duration(unsigned int track_index) const;
  /// Frames per second: the frame count over the duration in seconds; 0.0 for a duration 0.
  double frameRate(unsigned int track_index) const;
  /// (cols, rows).
  ov::vector::iVector2 imageSize(unsigned int track_index) const;
  /// bestImageCode of the track's codec and depth (MovieFramework.h).
  ImageCode bestImageCode(unsigned int track_index) const;

private:
  struct InfoImpl;
  std::unique_ptr<InfoImpl> _impl;
};

} // namespace ov::image::io::movie
