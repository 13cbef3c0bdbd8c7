/*
 * Gives a graph a tap on its sample stream and an end for it. Samples reach the grabber through
 * receive, go first to the callback set by SetCallback and then out of the output pin. The mutex
 * guards only the callback and its method; the media type is kept by the input pin.
 */
#include "posekit/videopipe/media/StockFilters.h"

#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/media/SampleCallback.h"

namespace DirectShow {

SampleGrabber::SampleGrabber()
    : Filter("SampleGrabber"), _input(addPin(PinDirection::Input, "Input")),
      _output(addPin(PinDirection::Output, "Output"))
{
}

HRESULT SampleGrabber::SetMediaType(const MediaType& type)
{
  _input->setMediaTypes({type});
  return S_OK;
}

HRESULT SampleGrabber::GetConnectedMediaType(MediaType& type) const
{
  if (!_input->isConnected())
    return E_UNEXPECTED;
  type = _input->connectionMediaType();
  return S_OK;
}

HRESULT SampleGrabber::SetCallback(std::shared_ptr<Private::SampleCallback> callback,
                                   int whichMethodToCallback)
{
  if (whichMethodToCallback != 0 && whichMethodToCallback != 1)
    return E_INVALIDARG;
  std::lock_guard lock(_mutex);
  _callback = std::move(callback);
  _method = whichMethodToCallback;
  return S_OK;
}

void SampleGrabber::receive(Pin&, const std::shared_ptr<MediaSampleBuffer>& sample)
{
  std::shared_ptr<Private::SampleCallback> callback;
  int method = 0;
  {
    // Copied out so that the callback runs without the mutex: it may call SetCallback itself
    // without a deadlock.
    std::lock_guard lock(_mutex);
    callback = _callback;
    method = _method;
  }
  if (callback && sample) {
    std::int64_t start = 0;
    std::int64_t end = 0;
    // 100 ns units to seconds: a start of 5000000 gives 0.5. Any result but S_OK reports 0.0.
    const double time = sample->getTime(start, end) == S_OK ? static_cast<double>(start) * 1e-7 : 0.0;
    if (method == 0) {
      callback->SampleCB(time, sample);
    } else {
      std::uint8_t* data = nullptr;
      if (SUCCEEDED(sample->getPointer(&data)))
        callback->BufferCB(time, data, sample->actualDataLength());
    }
  }
  _output->deliver(sample);
}

NullRenderer::NullRenderer() : Filter("Null Renderer"), _input(addPin(PinDirection::Input, "In")) {}

} // namespace DirectShow
