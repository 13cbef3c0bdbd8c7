#pragma once
// DirectShow::Private::DirectShowImagePushSourceOutputPin: the streaming half
// of the image-push source. Images that callers push wait in a bounded queue
// (pushers wait for room); the pin's streaming thread takes them one by one,
// converts each to the output's code and size, copies it into a buffer lent by
// the allocator of the connected input pin, stamps it with an even frame clock
// of its own and delivers it downstream. An image already of the output's code
// and size whose rows lie as the output's do (RGB32 is offered top row first,
// as BGRA images lie; other RGB rows bottom-up) goes downstream in a sample over
// its own memory instead, held until downstream releases it. One pushed image makes one sample,
// however irregularly the images come.
//
// Life: the stage starts the streaming thread when the graph runs
// (OnThreadStartPlay: clock and counter to 0, queue opened) and ends it when
// the graph stops (Inactive drains the queue for at most 10 s; OnThreadDestroy
// closes it and tells downstream that the stream has ended). A push before streaming started or after stop is refused with
// false.
//
// Threading: pushImage on the callers' threads, stop, Inactive and Active on
// the thread that drives the graph, FillBuffer, OnThreadStartPlay and
// OnThreadDestroy on the streaming thread ("ImagePushSourceStream"). The queue
// has its own lock; the pin's mutex guards the clock and the counter. Only
// OnThreadStartPlay nests them (pin mutex, then queue).

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/ThreadFifo.h"
#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/HResult.h"
#include "posekit/videopipe/media/MediaType.h"
#include "posekit/videopipe/media/MemAllocator.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ov::image {
class ImageBase;
}

namespace DirectShow {
class Pin;
}

namespace DirectShow::Private {

class DirectShowImagePushSource;

class DirectShowImagePushSourceOutputPin
{
public:
  using ImagePtr = std::shared_ptr<const ov::image::ImageBase>;
  /// Sets allocator properties: (request, granted) -> result, as MemAllocator::setProperties.
  using SetAllocatorProperties =
      std::function<HRESULT(const AllocatorProperties& request, AllocatorProperties& granted)>;
  /// How long Inactive waits for the queue to drain: the recorder's own stop time-out.
  static constexpr int kDrainTimeoutMs = 10000;

  /// The pin of the filter, named pin_name, offering the VideoInfo type of the code's subtype
  /// (none when the code has no subtype). result is S_OK.
  /// - requires (fatal): "output_size[0] > 0", "output_size[1] > 0", "frame_rate_hz > 0.0f".
  DirectShowImagePushSourceOutputPin(int image_code, const ov::vector::iVector2& output_size,
                                     float frame_rate_hz, int capacity, HRESULT& result,
                                     DirectShowImagePushSource& filter, const char* pin_name);
  /// Ends the streaming thread.
  ~DirectShowImagePushSourceOutputPin();
  DirectShowImagePushSourceOutputPin(const DirectShowImagePushSourceOutputPin&) = delete;
  DirectShowImagePushSourceOutputPin& operator=(const DirectShowImagePushSourceOutputPin&) = delete;

  const std::shared_ptr<Pin>& pin() const noexcept { return _pin; }
  const GUID& outputSubtype() const noexcept { return _subtype; }
  REFERENCE_TIME frameDuration() const noexcept { return _frameDuration; }

  /// Queues the image, waiting up to timeout_ms for room (negative: until room or the input
  /// end closes). false when the queue is not open (before streaming started, after stop or
  /// after the streaming thread ended), when it closed while waiting, or the wait timed out.
  bool pushImage(ImagePtr image, int timeout_ms = -1);
  /// Closes the input end; with waitForEmpty waits up to timeout_ms for the queue to drain
  /// ("WARNING: Timout waiting for fifo to empty" and false when it does not); then closes
  /// the queue, dropping what is left.
  bool stop(bool waitForEmpty, int timeout_ms);
  /// Waits up to timeout_ms for the queue's input end to open; whether it did.
  bool waitTillStarted(int timeout_ms);
  int framesDelivered() const;

  /// Fills the sample from the next image: S_OK, or S_FALSE at the end of the stream (no
  /// sample, the queue closed, or nothing more to come because its input end closed). A
  /// null or empty image makes an all-0xFF sample.
  HRESULT FillBuffer(MediaSampleBuffer* sample);
  void OnThreadStartPlay();
  void OnThreadDestroy();
  /// The output type: E_POINTER for null, E_FAIL for a code without subtype.
  HRESULT GetMediaType(MediaType* media_type) const;
  /// One buffer of the connection's image size, aligned to 32: S_OK, E_POINTER for null
  /// arguments, E_FAIL when less is granted; a refused request throws DirectShowException
  /// "Failed to set memory allocator properties: ".
  HRESULT DecideBufferSize(MemAllocator* allocator, AllocatorProperties* request);
  HRESULT DecideBufferSize(const SetAllocatorProperties& setProperties,
                           AllocatorProperties* request);
  /// The graph runs: commits the peer's allocator and starts the streaming thread.
  void Active();
  /// The graph stops: stop(true, kDrainTimeoutMs), then the streaming thread ends.
  void Inactive();

private:
  class StreamThread;
  friend class StreamThread;
  /// One pass of the streaming thread: the next image, delivered in a sample of its own
  /// memory when it lies as the output's rows do (see the file comment), else converted into
  /// a buffer of the allocator; false at the end.
  bool streamOnce();
  /// The next image, waiting for one; false when nothing more will come.
  bool takeImage(ImagePtr& image);
  /// The sample's time from the frame clock, which moves on by a frame.
  void stamp(MediaSampleBuffer& sample);
  /// The image converted into the sample (a null or empty one: all 0xFF), then counted:
  /// S_OK, or E_FAIL when the connection has no bitmap header.
  HRESULT fillFrom(MediaSampleBuffer& sample, const ImagePtr& image);
  /// The sample marked a sync point, and counted as delivered.
  void countDelivered(MediaSampleBuffer& sample);
  std::shared_ptr<MemAllocator> peerAllocator() const;

  DirectShowImagePushSource& _filter;
  const ov::vector::iVector2 _outputSize;
  const float _frameRate;
  const REFERENCE_TIME _frameDuration;
  GUID _subtype{};
  bool _hasSubtype = false;
  std::shared_ptr<Pin> _pin;
  Container::ThreadFifo<ImagePtr> _image_fifo;
  mutable ov::thread::Mutex _mutex;
  REFERENCE_TIME _nextStart = 0;
  std::int32_t _framesDelivered = 0;
  std::unique_ptr<StreamThread> _thread;
};

} // namespace DirectShow::Private
