/*
 * Turns each readable buffer from the grabber into a shared handle and sends it through
 * sampleSignal, keeping count of the buffers not held by handles. SampleCB lowers the count when
 * it makes a handle, and the handle's deleter raises it when the last copy drops. The deleter
 * reaches the callback through a weak pointer, so initBufferCount and create have to come before
 * samples flow for the count and the flag to mean anything.
 */
#include "posekit/videopipe/media/SampleCallback.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/media/PinUtils.h"

#include <QString>

namespace DirectShow::Private {

namespace {

class MediaSampleImpl final : public MediaSample
{
public:
  // _size is read from the member _sample, declared before it, because the parameter has been
  // moved from by then. It is the buffer's capacity, not its valid length.
  MediaSampleImpl(double time, std::shared_ptr<MediaSampleBuffer> sample, std::uint8_t* data)
      : _time(time), _sample(std::move(sample)), _data(data), _size(_sample->size())
  {
  }
  double sampleTime() const override { return _time; }
  std::uint8_t* data() const override { return _data; }
  long size() const override { return _size; }
  const std::shared_ptr<MediaSampleBuffer>& mediaSample() const override { return _sample; }

private:
  const double _time;
  const std::shared_ptr<MediaSampleBuffer> _sample;
  std::uint8_t* const _data;
  const long _size;
};

} // namespace

SampleCallback::SampleCallback() = default;

SampleCallback::~SampleCallback() = default;

std::shared_ptr<SampleCallback> SampleCallback::create()
{
  std::shared_ptr<SampleCallback> callback(new SampleCallback());
  callback->setSelfWeakPtr(callback);
  return callback;
}

void SampleCallback::setSelfWeakPtr(const std::shared_ptr<SampleCallback>& this_object_ptr)
{
  DEBUG_PRECONDITION(this_object_ptr.get() == this);
  std::lock_guard lock(_mutex);
  _self = this_object_ptr;
}

void SampleCallback::initBufferCount(const std::shared_ptr<Filter>& grabber)
{
  const std::shared_ptr<Pin> input = findPin(grabber, PinDirection::Input, QString(), GUID_NULL, true);
  if (!input)
    return;
  const std::shared_ptr<MemAllocator>& allocator = input->allocator();
  if (!allocator)
    checkDirectShowError(E_POINTER, "Failed to get allocator for sample grabber input pin: ",
                         DEBUG_CODE_LOCATION);
  AllocatorProperties properties;
  DIRECTSHOW_CHECK(allocator->getProperties(properties),
                   "Failed to get allocator properties for sample grabber input pin: ");
  std::lock_guard lock(_mutex);
  // Both counts are overwritten, with no allowance for handles already out: with 3 buffers and one
  // handle out, its release would bring the free count to 4.
  _totalBuffers = properties.cBuffers;
  _freeBuffers = properties.cBuffers;
}

HRESULT SampleCallback::SampleCB(double sampleTime, const std::shared_ptr<MediaSampleBuffer>& sample)
{
  if (!sample)
    return S_OK;
  try {
    std::uint8_t* data = nullptr;
    if (FAILED(sample->getPointer(&data)) || !data) {
      // exchange returns the previous value, so one thread logs the warning and later unreadable
      // samples are dropped silently.
      if (!_warnedUnreadable.exchange(true))
        Debug::logMessage("WARNING: Media sample without a readable buffer dropped", DEBUG_CODE_LOCATION);
      return S_OK;
    }
    std::weak_ptr<SampleCallback> self;
    bool lastBuffer = false;
    {
      std::lock_guard lock(_mutex);
      self = _self;
    }
    std::shared_ptr<MediaSample> handle(new MediaSampleImpl(sampleTime, sample, data),
                                        ReleaseSample{std::move(self)});
    {
      std::lock_guard lock(_mutex);
      --_freeBuffers;
      // With 3 buffers the first two handles held give false and the third true. While the count
      // was never initialized it starts at 0, so the first sample is already flagged.
      lastBuffer = _freeBuffers <= 0;
    }
    // Sent without the lock, since a directly connected receiver may call freeBuffers, which takes
    // the same mutex.
    sampleSignal.send(handle, lastBuffer);
  } catch (const std::exception& e) {
    // An exception from a receiver stops here. Unwinding has already dropped the local handle, so
    // the count recovers unless a receiver kept a copy.
    Debug::logMessage(std::string("WARNING: Media sample not passed on: ") + e.what(), DEBUG_CODE_LOCATION);
  }
  return S_OK;
}

HRESULT SampleCallback::BufferCB(double, std::uint8_t*, long) { return S_OK; }

int SampleCallback::totalBuffers() const
{
  std::lock_guard lock(_mutex);
  return _totalBuffers;
}

int SampleCallback::freeBuffers() const
{
  std::lock_guard lock(_mutex);
  return _freeBuffers;
}

void SampleCallback::sampleReleased()
{
  std::lock_guard lock(_mutex);
  ++_freeBuffers;
}

void SampleCallback::ReleaseSample::operator()(MediaSample* sample) const noexcept
{
  // lock() keeps the callback alive while the count is raised. Once it is gone there is no count
  // to correct, but the sample must still be deleted to let go of its buffer.
  if (const std::shared_ptr<SampleCallback> owner = callback.lock())
    owner->sampleReleased();
  delete sample;
}

} // namespace DirectShow::Private
