#pragma once
// DirectShow::Private::FrameConverterFilter: the stage the camera graph puts
// between a capture device and the sample grabber when the device's format
// has no image code of the library: each frame is decoded or converted
// (::platform::movie::FrameConverter) into the RGB24 record the grabber takes
// (BGR rows stored bottom-up) and passed on with the frame's time.
//
// Threading: samples arrive on the device's streaming thread; state changes
// come from the graph. The downstream allocator is swapped under a lock.

#include "platform/movie/FrameConverter.h"
#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace DirectShow::Private {

class FrameConverterFilter : public Filter
{
public:
  /// Pins "In", taking the device's format, and "Out", offering the RGB24 record.
  /// - throws MovieError for a format the converter cannot read.
  FrameConverterFilter(const VideoMediaType& deviceFormat, std::uint32_t pixelFormat,
                       const VideoMediaType& output);

  /// The driver's pixel code of a device format's subtype; 0 for none known.
  static std::uint32_t pixelFormatOf(const VideoMediaType& deviceFormat);

  const std::shared_ptr<Pin>& input() const noexcept { return _input; }
  const std::shared_ptr<Pin>& output() const noexcept { return _output; }
  /// The number of downstream buffers the next run asks for (at least 1).
  void setSampleBufferCount(int count);
  /// Frames that did not convert, over all runs.
  int failedFrames() const noexcept { return _failed.load(); }

  void receive(Pin& input, const std::shared_ptr<MediaSampleBuffer>& sample) override;
  void setState(FilterState state) override;

private:
  ::platform::movie::FrameConverter _converter;
  std::shared_ptr<Pin> _input;
  std::shared_ptr<Pin> _output;
  std::mutex _mutex;
  std::shared_ptr<MemAllocator> _allocator;
  int _bufferCount = 3;
  std::atomic<int> _failed{0};
};

} // namespace DirectShow::Private
