#pragma once
// Reads one video track of a movie frame by frame: each frame a new image
// (ARGB_32U for a track of depth 32, RGB_24U for any other) carrying the
// transform chain stored for it, frame n (its sample's 1-based decode-order
// number) the container's chain n - 1; frames beyond the container keep the
// default chain.
//
// Times are 100 ns ticks. Bound to one thread, with its movie.

#include "posekit/image/ImageBase.h"
#include "posekit/image/movie/QuickTimeICMDecompressor.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeTransformChainContainer.h"

#include <cstdint>
#include <memory>

namespace ov::image::io::movie {

class QuickTimeTrackReader
{
public:
  /// Opens the track at its first frame.
  /// - throws LoadException "This imageformat is not supported under windows" for a 1-bit raw
  ///   track, the decompressor's and the chain container's failures.
  explicit QuickTimeTrackReader(const QuickTimeTrack& track);
  QuickTimeTrackReader(const QuickTimeTrackReader&) = delete;
  QuickTimeTrackReader& operator=(const QuickTimeTrackReader&) = delete;

  /// The next frame, null after the last (on every later call too); frame_duration, when
  /// given, receives its display duration.
  /// - throws ImageException (1201) "Failed to create image from pixelbuffer." for a frame no
  ///   image takes; the decompressor's failures.
  std::shared_ptr<ImageBase> nextFrame(std::int64_t* frame_duration = nullptr);
  /// Back to the first frame; returns the display time in media units.
  std::int64_t rewind();
  /// The display time of the next frame, -1 at the end.
  std::int64_t currentTime() const;
  /// The 0-based index of the next frame, -1 at the end.
  std::int32_t frameIndex() const;
  /// To the frame shown at ticks (a negative value: the end); false when that is the end.
  bool seekTime(std::int64_t ticks);
  /// To frame k; false, at the end, for k outside 0 ... frame count - 1.
  bool seekFrame(std::int32_t frame_index);
  std::int64_t trackDuration() const;

  /// The decompressor's frame call-back.
  void onFrameDecoded(const PixelBuffer& buffer, std::int64_t display_time,
                      std::int64_t display_duration, std::uint32_t valid_time_flags);

private:
  QuickTimeTrack _track;
  const ::platform::movie::TrackTable& _table;
  std::int32_t _sample_count;
  std::int32_t _time_scale;
  std::int64_t _last_display_duration = 0;
  std::shared_ptr<ImageBase> _last_image;
  std::int64_t _last_sample_number = 0;
  QuickTimeTransformChainContainer _chains;
  QuickTimeICMDecompressor _decompressor;
};

} // namespace ov::image::io::movie
