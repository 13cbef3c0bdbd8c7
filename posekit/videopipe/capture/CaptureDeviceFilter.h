#pragma once
// The stage over one capture node: it owns the open node, offers the node's
// capture queue as its capture pin (category PIN_CATEGORY_CAPTURE; none for a
// node without streaming I/O) and the stream configuration of that pin, and
// streams while it runs.
//
// Streaming: running maps 4 driver buffers (the driver may grant more) and
// starts the thread "CaptureStream", which waits for filled buffers in steps
// of 100 ms so that a stop is seen, copies each into a buffer of the
// downstream input's allocator, hands the driver buffer back at once and
// delivers the copy on the capture pin. When no allocator buffer is free the
// frame is dropped and counted (one warning per run): the device never waits
// for the consumer. A buffer whose used length exceeds its mapping, or falls
// short of the image size of an uncompressed format, is dropped (one warning
// per run). When the device disappears or fails, the thread logs one warning
// and ends; the stage stays running until it is stopped.
//
// Threading: the graph changes the state under its lock; the configuration is
// used on the graph's thread; samples leave on the streaming thread.

#include "platform/videocapture/CaptureSystem.h"
#include "posekit/videopipe/capture/CaptureFormats.h"
#include "posekit/videopipe/capture/StreamConfig.h"
#include "posekit/videopipe/media/Filter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DirectShow::Private {

class CaptureDeviceFilter : public Filter, public StreamConfig, public DeviceControlAccess
{
public:
  /// Opens the node at the path through the installed capture system.
  /// - throws DirectShowException "Failed to bind moniker to filter: " with the node's
  ///   error as a result when it does not open or answer.
  static std::shared_ptr<CaptureDeviceFilter> open(const std::string& path);
  ~CaptureDeviceFilter() override;

  const ::platform::videocapture::CaptureNode& node() const noexcept { return _node; }
  /// Null for a node without streaming I/O.
  const std::shared_ptr<Pin>& capturePin() const noexcept { return _capturePin; }

  HRESULT GetNumberOfCapabilities(int& count) override;
  HRESULT GetStreamCaps(int index, MediaType& type) override;
  /// The format (S_FMT), then its interval (S_PARM) unless the driver cannot set one.
  HRESULT SetFormat(const MediaType& type) override;
  /// The format and interval in force; a driver that reports no interval reads back the
  /// rate last asked for.
  HRESULT GetFormat(MediaType& type) override;

  ::platform::videocapture::CaptureSystem& controlSystem() override { return _system; }
  ::platform::videocapture::Handle controlHandle() const override { return _handle; }

  /// The number of downstream buffers the next run asks for (at least 1).
  void setSampleBufferCount(int count);
  /// S_OK, or the error with which the last start of streaming failed.
  HRESULT startResult() const noexcept { return _startResult.load(); }
  /// Frames dropped because no downstream buffer was free, over all runs.
  int droppedFrames() const noexcept { return _dropped.load(); }
  /// Frames delivered on the capture pin, over all runs.
  int deliveredFrames() const noexcept { return _delivered.load(); }
  bool streaming() const noexcept { return _thread.joinable(); }

  void setState(FilterState state) override;

private:
  CaptureDeviceFilter(::platform::videocapture::CaptureSystem& system,
                      ::platform::videocapture::Handle handle,
                      ::platform::videocapture::CaptureNode node);
  HRESULT startStreaming();
  void stopStreaming();
  void releaseDriverBuffers();
  void streamLoop();
  /// Copies and delivers one filled buffer; false when the device failed.
  bool handOn(const ::platform::videocapture::DequeuedBuffer& filled);
  void warnOnce(std::atomic<bool>& flag, const std::string& text);

  ::platform::videocapture::CaptureSystem& _system;
  const ::platform::videocapture::Handle _handle;
  const ::platform::videocapture::CaptureNode _node;
  std::shared_ptr<Pin> _capturePin;
  std::vector<CaptureCapability> _capabilities;
  int _enumerationResult = 0;
  double _requestedRate = 0.0;
  int _sampleBufferCount = 3;

  std::vector<::platform::videocapture::MappedBuffer> _mapped;
  std::shared_ptr<MemAllocator> _allocator;
  ::platform::videocapture::PixelFormat _streamFormat;
  bool _compressed = false;
  std::thread _thread;
  std::atomic<bool> _stopRequested{false};
  std::atomic<HRESULT> _startResult{S_OK};
  std::atomic<int> _dropped{0};
  std::atomic<int> _delivered{0};
  std::atomic<bool> _warnedDropped{false};
  std::atomic<bool> _warnedBadLength{false};
};

} // namespace DirectShow::Private

namespace DirectShow::Private {

/// The display-name prefix of capture nodes: "@device:pnp:" + the node's path.
inline constexpr const char* kCaptureNodeDisplayPrefix = "@device:pnp:";

/// Registers the capture nodes' display names with the display-name registry (once): a
/// node's name binds to its CaptureDeviceFilter; "@device:pnp:" without a path fails
/// "Failed to parse display name for device: ".
void registerCaptureNodeDisplayNames();

} // namespace DirectShow::Private
