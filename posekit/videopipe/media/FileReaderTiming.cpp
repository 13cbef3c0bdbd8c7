/*
 * Decides whether a movie's facts support frame numbers, wraps requested frame numbers into the
 * movie's range, and filters decoded samples by time. After a seek the filter drops samples until
 * the target arrives; otherwise a sample must be later than the last accepted one.
 */
#include "posekit/videopipe/media/FileReaderTiming.h"

#include "platform/movie/StreamDecoder.h"
#include "posekit/videopipe/media/AviFileInfo.h"

#include <cmath>

namespace DirectShow::Private {

FileFrameNumbering frameNumberingOf(const ::platform::movie::StreamFacts& facts) noexcept
{
  FileFrameNumbering numbering;
  const bool stored = facts.storedFrameCount > 0 || facts.storedDuration > 0.0;
  if (!(facts.frameRate > 0.0) || !std::isfinite(facts.frameRate) || !stored || !facts.seekable)
    return numbering;
  const std::int64_t count = facts.storedFrameCount > 0
                                 ? facts.storedFrameCount
                                 : detail::roundedFrameCount(facts.storedDuration, facts.frameRate);
  // Frame numbers are 32-bit: a count beyond them is damage, not a movie.
  if (count <= 0 || count > INT32_MAX)
    return numbering;
  numbering.valid = true;
  numbering.frameCount = count;
  return numbering;
}

int normalisedFrame(int frame, int count) noexcept
{
  if (count <= 0)
    return -1;
  // In 64 bits, negating the smallest int cannot overflow. With count 100, -1 gives 99, -100 gives
  // 0 and 250 gives 50.
  const std::int64_t n = count;
  const std::int64_t f = frame;
  if (f < 0)
    return static_cast<int>((n - (-f) % n) % n);
  return static_cast<int>(f % n);
}

void FileSampleFilter::reset() noexcept
{
  _seeking = false;
  _last = -1.0;
}

void FileSampleFilter::seekTo(int frame, double frameInterval) noexcept
{
  _last = frameInterval * (frame - 1);
  _target = frameInterval * frame;
  // Raised last, so a streaming thread that sees the flag also sees the new target.
  _seeking = true;
}

void FileSampleFilter::cancelSeek() noexcept
{
  _seeking = false;
}

bool FileSampleFilter::accept(double t) noexcept
{
  if (_seeking.load()) {
    // At 0.04 s per frame, a seek to frame 50 drops 1.96 and accepts 2.0.
    if (!(std::abs(t - _target.load()) < kSeekTolerance))
      return false;
    _seeking = false;
  } else if (!(t > _last.load())) {
    return false;
  }
  _last = t;
  return true;
}

} // namespace DirectShow::Private
