#pragma once
// The timing rules of the file reader graph, apart from its stages: whether a
// movie can be played by frame numbers and how many frames it has, where a
// frame number given to a seek lands, and which decoded samples the graph
// delivers.

#include <atomic>
#include <cstdint>

namespace platform::movie {
struct StreamFacts;
}

namespace DirectShow::Private {

/// Frame numbers can control playback when the stream has a positive average frame rate,
/// the container stores a frame count or a duration of its own, and the file can be sought.
/// frameCount: the stored count, else the duration x the rate rounded with ties to even (as
/// AviFileInfo counts); -1 when the numbers are not valid.
struct FileFrameNumbering
{
  bool valid = false;
  std::int64_t frameCount = -1;
};

FileFrameNumbering frameNumberingOf(const ::platform::movie::StreamFacts& facts) noexcept;

/// The frame a seek to frame lands on in a movie of count frames: a negative frame counts
/// back from the end (-1 the last, -count the first), count or more wraps around. -1 when
/// count is not positive.
int normalisedFrame(int frame, int count) noexcept;

/// Which samples the graph delivers, by their times in seconds. Seeks, stops and rewinds come
/// from the owner's threads, samples from the streaming thread: each value is read and
/// written whole.
class FileSampleFilter
{
public:
  /// Seconds within which a sample counts as the seek target.
  static constexpr double kSeekTolerance = 0.0075;

  /// After a start, stop or rewind: the next sample is delivered, whatever its time.
  void reset() noexcept;
  /// After a seek to frame of frameInterval seconds: samples are dropped until one lies within
  /// kSeekTolerance of frame x frameInterval.
  void seekTo(int frame, double frameInterval) noexcept;
  /// A seek that failed: samples are filtered as if it had not been asked for.
  void cancelSeek() noexcept;
  bool seeking() const noexcept { return _seeking.load(); }
  /// Whether the sample of time t is delivered (which makes it the last delivered one).
  bool accept(double t) noexcept;

private:
  std::atomic<bool> _seeking{false};
  std::atomic<double> _target{0.0};
  std::atomic<double> _last{-1.0};
};

} // namespace DirectShow::Private
