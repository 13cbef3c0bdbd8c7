#pragma once
// One media sample as the library sees it, held by a shared handle: holding
// the handle keeps the producer's buffer lent out; it goes back when the last
// handle drops.

#include <cstdint>
#include <memory>

namespace DirectShow {

class MediaSampleBuffer;

class MediaSample
{
public:
  MediaSample() = default;
  MediaSample(const MediaSample&) = delete;
  MediaSample& operator=(const MediaSample&) = delete;
  virtual ~MediaSample() = default;

  /// The sample time in seconds that its producer reported.
  virtual double sampleTime() const = 0;
  /// The first byte of the buffer.
  virtual std::uint8_t* data() const = 0;
  /// The buffer's size in bytes (not the valid data length).
  virtual long size() const = 0;
  /// The buffer itself.
  virtual const std::shared_ptr<MediaSampleBuffer>& mediaSample() const = 0;
};

} // namespace DirectShow
