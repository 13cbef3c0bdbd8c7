/*
 * Puts a queue-fed output pin behind two thin layers: a graph stage that owns the pin, and a
 * wrapper that holds the stage. Images and stop requests pass straight down to the pin, while the
 * stage's state changes start and end the pin's streaming thread. createSource has to come first;
 * until then the wrapper answers with fixed values.
 */
#include "posekit/videopipe/recording/DirectShowImagePushSourceFilter.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/recording/DirectShowImagePushSourceOutputPin.h"

namespace DirectShow::Private {

DirectShowImagePushSource::DirectShowImagePushSource(int image_code,
                                                     const ov::vector::iVector2& output_size,
                                                     float frame_rate_hz, int capacity)
    : Filter(filterName)
{
  // The pin's constructor reports through this reference, so the outcome is checked once the pin
  // exists.
  HRESULT result = S_OK;
  _outputPin = std::make_unique<DirectShowImagePushSourceOutputPin>(
      image_code, output_size, frame_rate_hz, capacity, result, *this, pinName);
  DIRECTSHOW_CHECK(result, "Failed to create output pin: ");
}

// Defaulted here, where the pin's type is complete; the header only forward-declares it, and
// std::unique_ptr cannot delete an incomplete type.
DirectShowImagePushSource::~DirectShowImagePushSource() = default;

bool DirectShowImagePushSource::pushImage(std::shared_ptr<const ov::image::ImageBase> image,
                                          int timeout_ms)
{
  return _outputPin ? _outputPin->pushImage(std::move(image), timeout_ms) : false;
}

bool DirectShowImagePushSource::stop(bool waitForEmpty, int timeout_ms)
{
  return _outputPin ? _outputPin->stop(waitForEmpty, timeout_ms) : true;
}

int DirectShowImagePushSource::framesDelivered() const
{
  return _outputPin ? _outputPin->framesDelivered() : 0;
}

void DirectShowImagePushSource::setState(FilterState state)
{
  const FilterState before = this->state();
  // Inactive drains the queue while the stage still has its old state, and Active runs only after
  // the new one is set. A change between two states other than Stopped calls neither.
  if (state == FilterState::Stopped && before != FilterState::Stopped)
    _outputPin->Inactive();
  Filter::setState(state);
  if (state != FilterState::Stopped && before == FilterState::Stopped)
    _outputPin->Active();
}

DirectShowImagePushSourceFilter::DirectShowImagePushSourceFilter(const QString& friendlyName)
    : DirectShowFilterBase(friendlyName)
{
}

DirectShowImagePushSourceFilter::~DirectShowImagePushSourceFilter() = default;

void DirectShowImagePushSourceFilter::createSource(int image_code,
                                                   const ov::vector::iVector2& output_size,
                                                   float frame_rate_hz, int capacity)
{
  auto source =
      std::make_shared<DirectShowImagePushSource>(image_code, output_size, frame_rate_hz, capacity);
  // Taken before the move empties source; it stays valid for as long as _filter holds the stage.
  _source = source.get();
  _filter = std::move(source);
}

bool DirectShowImagePushSourceFilter::pushImage(
    const std::shared_ptr<const ov::image::ImageBase>& image_ptr, int timeout_ms)
{
  DEBUG_PRECONDITION(image_ptr);
  return _source ? _source->pushImage(image_ptr, timeout_ms) : false;
}

bool DirectShowImagePushSourceFilter::waitTillStarted(int timeout_ms)
{
  // Succeeds once the streaming thread has opened the queue, so the stage must have left the
  // stopped state first.
  return _source ? _source->outputPin()->waitTillStarted(timeout_ms) : false;
}

bool DirectShowImagePushSourceFilter::stop(bool waitForEmpty, int timeout_ms)
{
  return _source ? _source->stop(waitForEmpty, timeout_ms) : true;
}

int DirectShowImagePushSourceFilter::framesDelivered() const
{
  return _source ? _source->framesDelivered() : 0;
}

} // namespace DirectShow::Private
