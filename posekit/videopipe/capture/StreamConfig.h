#pragma once
// The stream configuration of a capture pin: the device's capabilities as
// media types, and setting and reading the format in force. Every call
// answers a result code; failures are the device's errors as results.

#include "posekit/videopipe/media/HResult.h"
#include "posekit/videopipe/media/MediaType.h"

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

/// The optional controls of a capture device (camera and image controls); none yet.
class DeviceControlAccess
{
public:
  virtual ~DeviceControlAccess() = default;
};

} // namespace DirectShow::Private
