#pragma once
// The two stages every graph uses: the sample grabber, which hands each sample
// to a callback and passes it on, and the null renderer, which drops what it
// gets.

#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/HResult.h"

#include <memory>
#include <mutex>
#include <optional>

namespace DirectShow {

namespace Private {
class SampleCallback;
}

/// Pins "Input" and "Output". The output offers the type the input was joined with.
///
/// Threading: samples arrive on the producer's thread; SetCallback and SetMediaType may be
/// called from the graph's thread at any time (the callback is swapped under a lock, and
/// one being called stays alive until its call ends).
class SampleGrabber : public Filter
{
public:
  SampleGrabber();

  /// The input takes only types that match this one (null fields match anything).
  HRESULT SetMediaType(const MediaType& type);
  /// The input's connection type; E_UNEXPECTED when not connected.
  HRESULT GetConnectedMediaType(MediaType& type) const;
  /// The callback and its method: 0 SampleCB, 1 BufferCB; E_INVALIDARG for another method.
  /// A null callback stops the calls.
  HRESULT SetCallback(std::shared_ptr<Private::SampleCallback> callback, int whichMethodToCallback);

  const std::shared_ptr<Pin>& input() const noexcept { return _input; }
  const std::shared_ptr<Pin>& output() const noexcept { return _output; }

  void receive(Pin& input, const std::shared_ptr<MediaSampleBuffer>& sample) override;

private:
  std::shared_ptr<Pin> _input;
  std::shared_ptr<Pin> _output;
  mutable std::mutex _mutex;
  std::shared_ptr<Private::SampleCallback> _callback;
  int _method = 0;
};

/// One input pin "In"; every sample is dropped.
class NullRenderer : public Filter
{
public:
  NullRenderer();
  const std::shared_ptr<Pin>& input() const noexcept { return _input; }

private:
  std::shared_ptr<Pin> _input;
};

} // namespace DirectShow
