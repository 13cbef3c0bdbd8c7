#pragma once
// The receiver of a sample grabber: wraps every sample the grabber passes on in
// a shared DirectShow::MediaSample, without copying, and sends it out with a
// flag that is set when the sample took the last free buffer of the upstream
// allocator (a producer whose buffers are all held stops).
//
//   auto callback = SampleCallback::create();
//   callback->sampleSignal.connect(receiver.slot, DirectConnection());
//   grabber->SetCallback(callback, 0);
//   ... connect the grabber ...
//   callback->initBufferCount(grabber);
//
// Threading: SampleCB runs on the producing stage's thread (a decoder or
// capture thread); handles are dropped on any thread. The buffer counts are
// under the callback's lock, which is not held while the signal is sent.
// Handles may outlive the callback: dropping them then only releases the sample.

#include "posekit/foundation/Signal.h"
#include "posekit/videopipe/media/HResult.h"
#include "posekit/videopipe/media/MediaSample.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace DirectShow {
class Filter;
}

namespace DirectShow::Private {

class SampleCallback
{
public:
  using SampleSignal = ov::pattern::signalslot::Signal<void(std::shared_ptr<MediaSample>, bool)>;

  /// A callback whose weak self pointer is set.
  static std::shared_ptr<SampleCallback> create();
  SampleCallback(const SampleCallback&) = delete;
  SampleCallback& operator=(const SampleCallback&) = delete;
  virtual ~SampleCallback();

  /// Stores the weak self pointer through which released samples find the callback.
  /// - requires: "this_object_ptr.get() == this".
  void setSelfWeakPtr(const std::shared_ptr<SampleCallback>& this_object_ptr);

  /// Total and free buffers := the buffer count of the allocator of the grabber's first
  /// input pin (connected or not); nothing without such a pin.
  /// - throws DirectShowException "Failed to get allocator for sample grabber input pin: "
  ///   when the pin has no allocator.
  void initBufferCount(const std::shared_ptr<Filter>& grabber);

  /// Wraps the sample and sends it with the last-buffer flag; S_OK. A null sample is
  /// ignored; a sample whose buffer cannot be reached is logged (once) and not sent.
  /// Never throws into the producing thread.
  HRESULT SampleCB(double sampleTime, const std::shared_ptr<MediaSampleBuffer>& sample);
  /// Does nothing; S_OK.
  HRESULT BufferCB(double sampleTime, std::uint8_t* buffer, long length);

  int totalBuffers() const;
  int freeBuffers() const;

  SampleSignal sampleSignal;

  /// The deleter of the sample handles.
  struct ReleaseSample
  {
    std::weak_ptr<SampleCallback> callback;
    void operator()(MediaSample* sample) const noexcept;
  };

protected:
  SampleCallback();

private:
  void sampleReleased();

  mutable std::mutex _mutex;
  int _totalBuffers = 0;
  int _freeBuffers = 0;
  std::weak_ptr<SampleCallback> _self;
  std::atomic<bool> _warnedUnreadable{false};
};

} // namespace DirectShow::Private
