/*
 * Converts each device frame into a buffer borrowed from the connected pin's allocator and
 * delivers the result downstream. setState obtains and commits that allocator on the change to
 * Running and gives it up on Stopped; frames that arrive without one are dropped. One mutex covers
 * the allocator, the buffer count and the conversion, but it is released before control passes to
 * the base class or the next pin.
 */
#include "posekit/videopipe/capture/FrameConverterFilter.h"

#include "platform/videocapture/CaptureSystem.h"
#include "posekit/videopipe/capture/CaptureFormats.h"
#include "posekit/videopipe/media/MemAllocator.h"

#include <algorithm>

namespace DirectShow::Private {

namespace vc = ::platform::videocapture;

FrameConverterFilter::FrameConverterFilter(const VideoMediaType& deviceFormat, std::uint32_t pixelFormat,
                                           const VideoMediaType& output)
    : Filter("Frame Converter"),
      _converter(pixelFormat, deviceFormat.width(), deviceFormat.height()),
      _input(addPin(PinDirection::Input, "In", {deviceFormat.mediaType()})),
      _output(addPin(PinDirection::Output, "Out", {output.mediaType()}))
{
}

std::uint32_t FrameConverterFilter::pixelFormatOf(const VideoMediaType& deviceFormat)
{
  for (const std::uint32_t code : {vc::kPixelYUYV, vc::kPixelUYVY, vc::kPixelGREY, vc::kPixelYU12,
                                   vc::kPixelNV12, vc::kPixelBGR24, vc::kPixelRGB24})
    if (captureSubtype(code) == deviceFormat.subtype())
      return code;
  return fourccCode(deviceFormat.subtype());
}

void FrameConverterFilter::setSampleBufferCount(int count)
{
  std::lock_guard<std::mutex> lock(_mutex);
  // A new count takes effect when a later run sets up the allocator; 0 or -2 is stored as 1.
  _bufferCount = std::max(1, count);
}

void FrameConverterFilter::setState(FilterState state)
{
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // A repeated Running keeps the allocator already held, and states other than Running and
    // Stopped leave it alone.
    if (state == FilterState::Running && !_allocator) {
      const std::shared_ptr<Pin> peer = _output->connectedTo();
      _allocator = peer ? peer->allocator() : nullptr;
      // An allocator that is already committed keeps its own buffer count and size, which is why
      // receive checks the size of each buffer.
      if (_allocator && !_allocator->isCommitted()) {
        AllocatorProperties actual;
        _allocator->setProperties({_bufferCount, static_cast<std::int32_t>(_converter.outputSize()), 32, 0},
                                  actual);
        if (FAILED(_allocator->commit()))
          _allocator.reset();
      }
    } else if (state == FilterState::Stopped && _allocator) {
      _allocator->decommit();
      _allocator.reset();
    }
  }
  Filter::setState(state);
}

void FrameConverterFilter::receive(Pin&, const std::shared_ptr<MediaSampleBuffer>& sample)
{
  std::shared_ptr<MediaSampleBuffer> converted;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    std::uint8_t* data = nullptr;
    if (!_allocator || !sample || FAILED(sample->getPointer(&data)))
      return;
    converted = _allocator->getBuffer(0);
    std::uint8_t* out = nullptr;
    if (!converted || FAILED(converted->getPointer(&out)) ||
        converted->size() < static_cast<std::int32_t>(_converter.outputSize()))
      return;
    // A negative length becomes 0 instead of a huge unsigned size. Only a failed conversion raises
    // the failure count; frames dropped earlier do not.
    if (!_converter.convert(data, static_cast<std::size_t>(std::max(0, sample->actualDataLength())), out)) {
      ++_failed;
      return;
    }
    converted->setActualDataLength(static_cast<std::int32_t>(_converter.outputSize()));
    converted->setSyncPoint(true);
    std::int64_t start = 0;
    std::int64_t end = 0;
    // Only S_OK copies the time; any other success code is treated like a failure.
    if (sample->getTime(start, end) == S_OK)
      converted->setTime(start, end);
  }
  _output->deliver(converted);
}

} // namespace DirectShow::Private
