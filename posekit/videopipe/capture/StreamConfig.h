#pragma once
// The stream configuration of a capture pin: the device's capabilities as
// media types, and setting and reading the format in force. Every call
// answers a result code; failures are the device's errors as results.

#include "posekit/videopipe/media/HResult.h"
#include "posekit/videopipe/media/MediaType.h"

#include "platform/videocapture/CaptureSystem.h"

namespace DirectShow::Private {

class StreamConfig
{
public:
  virtual ~StreamConfig() = default;
  virtual HRESULT GetNumberOfCapabilities(int& count) = 0;
  /// E_INVALIDARG for an index outside 0 ... count - 1.
  virtual HRESULT GetStreamCaps(int index, MediaType& type) = 0;
  virtual HRESULT SetFormat(const MediaType& type) = 0;
  virtual HRESULT GetFormat(MediaType& type) = 0;
};

/// The controls of a capture device: the open node through which they are read and
/// written (V4l2KsPropertySet maps them).
class DeviceControlAccess
{
public:
  virtual ~DeviceControlAccess() = default;
  virtual ::platform::videocapture::CaptureSystem& controlSystem() = 0;
  virtual ::platform::videocapture::Handle controlHandle() const = 0;
};

} // namespace DirectShow::Private
