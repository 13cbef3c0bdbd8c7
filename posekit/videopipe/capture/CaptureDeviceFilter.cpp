/*
 * Runs a video capture device as a filter with at most one output pin. open binds a path to a
 * handle, and the constructor lists the device's capabilities, from which SetFormat picks a pixel
 * format. Entering the Running state maps driver buffers, prepares the peer pin's allocator and
 * starts a thread; there streamLoop takes filled buffers, and handOn copies each good one into a
 * sample, requeues the buffer and delivers the copy. Leaving Running joins the thread before the
 * buffers are released. The last function makes such filters reachable by display name.
 */
#include "posekit/videopipe/capture/CaptureDeviceFilter.h"

#include "platform/threadname/ThreadName.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/FilterRegistry.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"

#include <QString>

#include <cerrno>
#include <cstring>

namespace DirectShow::Private {

namespace vc = ::platform::videocapture;

namespace {

constexpr std::uint32_t kDriverBuffers = 4;
constexpr int kPollMs = 100;

std::string errorText(int code)
{
  return Debug::Private::systemErrorString(code).toStdString();
}

} // namespace

std::shared_ptr<CaptureDeviceFilter> CaptureDeviceFilter::open(const std::string& path)
{
  vc::CaptureSystem& system = vc::captureSystem();
  vc::Handle handle = vc::kNoHandle;
  int rc = system.open(path, handle);
  vc::CaptureNode node;
  // A handle whose query fails has no filter yet to close it, so it is closed here; rc keeps the
  // query's error for the report.
  if (rc == 0 && (rc = system.queryNode(handle, node)) != 0)
    system.close(handle);
  if (rc != 0)
    checkDirectShowError(hresultFromErrno(rc, path.c_str()),
                         "Failed to bind moniker to filter: ", DEBUG_CODE_LOCATION);
  node.path = path;
  return std::shared_ptr<CaptureDeviceFilter>(
      new CaptureDeviceFilter(system, handle, std::move(node)));
}

CaptureDeviceFilter::CaptureDeviceFilter(vc::CaptureSystem& system, vc::Handle handle,
                                         vc::CaptureNode node)
    : Filter(node.card), _system(system), _handle(handle), _node(std::move(node))
{
  // A node that cannot stream gets neither capabilities nor a pin, and startStreaming then returns
  // E_UNEXPECTED.
  if (vc::isStreamingCaptureNode(_node.capabilities)) {
    _enumerationResult = enumerateCaptureCapabilities(_system, _handle, _capabilities);
    std::vector<MediaType> types;
    for (const CaptureCapability& capability : _capabilities)
      types.push_back(capability.type.mediaType());
    _capturePin = addPin(PinDirection::Output, "Capture", std::move(types), PIN_CATEGORY_CAPTURE);
  }
  if (!_capabilities.empty())
    _requestedRate = _capabilities.front().type.frameRate();
}

CaptureDeviceFilter::~CaptureDeviceFilter()
{
  // The thread uses the handle, so it must have ended before the close.
  stopStreaming();
  _system.close(_handle);
}

HRESULT CaptureDeviceFilter::GetNumberOfCapabilities(int& count)
{
  if (_enumerationResult)
    return hresultFromErrno(_enumerationResult);
  count = static_cast<int>(_capabilities.size());
  return S_OK;
}

HRESULT CaptureDeviceFilter::GetStreamCaps(int index, MediaType& type)
{
  if (_enumerationResult)
    return hresultFromErrno(_enumerationResult);
  if (index < 0 || index >= static_cast<int>(_capabilities.size()))
    return E_INVALIDARG;
  type = _capabilities[static_cast<std::size_t>(index)].type.mediaType();
  return S_OK;
}

HRESULT CaptureDeviceFilter::SetFormat(const MediaType& media_type)
{
  const VideoMediaType requested(media_type);
  if (!requested.isValid())
    return E_INVALIDARG;
  // The node's pixel format behind the subtype: the capability of the same subtype and size.
  const CaptureCapability* behind = nullptr;
  for (const CaptureCapability& capability : _capabilities)
    if (capability.type.sameSubtypeAndSize(requested)) {
      // The same subtype and size are enough, but the search goes on for an equal type; failing
      // that, the last partial match stays.
      behind = &capability;
      if (capability.type == requested)
        break;
    }
  // Past this check the pin exists, because capabilities are listed only along with it.
  if (!behind)
    return E_INVALIDARG;

  vc::PixelFormat format;
  format.width = static_cast<std::uint32_t>(requested.width());
  format.height = static_cast<std::uint32_t>(requested.height());
  format.pixelFormat = behind->pixelFormat;
  if (const int rc = _system.setFormat(_handle, format))
    return hresultFromErrno(rc);
  _requestedRate = requested.frameRate();
  // Whatever connects next is offered the format in force.
  _capturePin->setMediaTypes({requested.mediaType()});

  vc::Fraction interval;
  bool settable = false;
  if (const int rc = _system.getFrameInterval(_handle, interval, settable))
    return hresultFromErrno(rc);
  if (settable) {
    // An equal type uses the device's own fraction; one rebuilt from a rate can differ, as
    // 1001/30000 does not come back exactly from 29.97.
    vc::Fraction wanted =
        behind->type == requested ? behind->interval : intervalOfRate(requested.frameRate());
    if (const int rc = _system.setFrameInterval(_handle, wanted))
      return hresultFromErrno(rc);
  }
  return S_OK;
}

HRESULT CaptureDeviceFilter::GetFormat(MediaType& type)
{
  vc::PixelFormat format;
  if (const int rc = _system.getFormat(_handle, format))
    return hresultFromErrno(rc);
  vc::Fraction interval;
  bool settable = false;
  if (const int rc = _system.getFrameInterval(_handle, interval, settable))
    return hresultFromErrno(rc);
  if (interval.numerator == 0 || interval.denominator == 0)
    interval = intervalOfRate(_requestedRate);
  const VideoMediaType current =
      captureMediaType(format.pixelFormat, format.width, format.height, interval);
  if (!current.hasVideoInfo())
    return E_FAIL;
  type = current.mediaType();
  return S_OK;
}

void CaptureDeviceFilter::setSampleBufferCount(int count)
{
  _sampleBufferCount = count > 0 ? count : 1;
}

void CaptureDeviceFilter::setState(FilterState state)
{
  if (state == FilterState::Running) {
    // A second Running leaves the stream as it is, and any other state stops it. The result of a
    // start is kept in _startResult, and the filter's state changes even when the start failed.
    if (!streaming())
      _startResult = startStreaming();
  } else {
    stopStreaming();
  }
  Filter::setState(state);
}

HRESULT CaptureDeviceFilter::startStreaming()
{
  if (!_capturePin)
    return E_UNEXPECTED;
  if (const int rc = _system.getFormat(_handle, _streamFormat))
    return hresultFromErrno(rc);
  // A subtype without an image code counts as compressed; handOn then accepts frames shorter than
  // sizeImage.
  _compressed = mediaSubtypeToImageCode(captureSubtype(_streamFormat.pixelFormat)) < 0;

  std::uint32_t granted = kDriverBuffers;
  if (const int rc = _system.requestBuffers(_handle, granted))
    return hresultFromErrno(rc);
  int rc = 0;
  for (std::uint32_t index = 0; index < granted && rc == 0; ++index) {
    vc::MappedBuffer buffer;
    rc = _system.mapBuffer(_handle, index, buffer);
    if (rc == 0) {
      // Recorded before it is queued, so that releaseDriverBuffers also undoes the mapping of a
      // buffer that fails to queue.
      _mapped.push_back(buffer);
      rc = _system.queueBuffer(_handle, index);
    }
  }
  if (rc == 0 && granted == 0)
    rc = ENOMEM;

  if (rc == 0) {
    const std::shared_ptr<Pin> peer = _capturePin->connectedTo();
    _allocator = peer ? peer->allocator() : nullptr;
    // An allocator that is already committed keeps its properties, so a sample's size can differ
    // from sizeImage; handOn limits its copy for that case.
    if (_allocator && !_allocator->isCommitted()) {
      AllocatorProperties actual;
      // Samples of a previous run still held keep the old properties.
      _allocator->setProperties(
          {_sampleBufferCount, static_cast<std::int32_t>(_streamFormat.sizeImage), 32, 0}, actual);
      if (FAILED(_allocator->commit()))
        rc = ENOMEM;
    }
  }
  if (rc == 0)
    rc = _system.streamOn(_handle);
  if (rc != 0) {
    releaseDriverBuffers();
    return hresultFromErrno(rc);
  }
  // Reset before the thread starts, or the flag left by the previous stop would end the loop at
  // once. Each warning can appear once per run.
  _stopRequested = false;
  _warnedDropped = false;
  _warnedBadLength = false;
  _thread = std::thread([this] { streamLoop(); });
  return S_OK;
}

void CaptureDeviceFilter::stopStreaming()
{
  // Without a thread there is nothing to undo, as a failed start has released its buffers already.
  // A thread that ended by itself is still joinable and goes through the full release.
  if (!_thread.joinable())
    return;
  _stopRequested = true;
  // Must not be reached on the stream thread, which cannot join itself. Joining first ensures that
  // handOn is no longer reading a mapped buffer when it is unmapped.
  _thread.join();
  _system.streamOff(_handle);
  releaseDriverBuffers();
}

void CaptureDeviceFilter::releaseDriverBuffers()
{
  for (const vc::MappedBuffer& buffer : _mapped)
    _system.unmapBuffer(buffer);
  _mapped.clear();
  // The mappings are undone before the request for zero buffers, which gives up the driver's own.
  std::uint32_t none = 0;
  _system.requestBuffers(_handle, none);
  if (_allocator)
    _allocator->decommit();
  _allocator.reset();
}

void CaptureDeviceFilter::warnOnce(std::atomic<bool>& flag, const std::string& text)
{
  if (!flag.exchange(true))
    Debug::logMessage("WARNING: " + text, DEBUG_CODE_LOCATION);
}

void CaptureDeviceFilter::streamLoop()
{
  ::platform::threadname::setCurrentThreadName("CaptureStream");
  while (!_stopRequested.load()) {
    vc::DequeuedBuffer filled;
    const int rc = _system.dequeueBuffer(_handle, kPollMs, filled);
    if (rc == ETIMEDOUT || rc == EAGAIN || rc == EINTR)
      continue;
    if (rc != 0 || !handOn(filled)) {
      // handOn returns only a bool, so ENODEV stands for its failures in the message.
      const int code = rc != 0 ? rc : ENODEV;
      Debug::logMessage("WARNING: Capture device stopped streaming: " + _node.path + ": " +
                            errorText(code),
                        DEBUG_CODE_LOCATION);
      return;
    }
  }
}

bool CaptureDeviceFilter::handOn(const vc::DequeuedBuffer& filled)
{
  if (filled.index >= _mapped.size())
    return _system.queueBuffer(_handle, filled.index) == 0;
  const vc::MappedBuffer& mapped = _mapped[filled.index];
  std::shared_ptr<MediaSampleBuffer> sample;
  // An uncompressed frame must fill the whole image: with sizeImage 614400, one of 600000 bytes is
  // dropped, while a compressed frame of that length passes. A length beyond the mapping is
  // refused for both, since the copy would read past it.
  const bool lengthOk = filled.bytesUsed <= mapped.length &&
                        (_compressed || filled.bytesUsed >= _streamFormat.sizeImage);
  if (!lengthOk) {
    warnOnce(_warnedBadLength, "Capture buffer of " + std::to_string(filled.bytesUsed) +
                                   " bytes dropped from " + _node.path + " (mapped " +
                                   std::to_string(mapped.length) + ", image " +
                                   std::to_string(_streamFormat.sizeImage) + ")");
  } else {
    sample = _allocator ? _allocator->getBuffer(0) : nullptr;
    if (!sample) {
      ++_dropped;
      warnOnce(_warnedDropped, "Every sample buffer is held; dropping frames from " + _node.path);
    } else {
      std::uint8_t* data = nullptr;
      sample->getPointer(&data);
      const auto length = std::min<std::int64_t>(filled.bytesUsed, sample->size());
      std::memcpy(data, mapped.data, static_cast<std::size_t>(length));
      sample->setActualDataLength(static_cast<std::int32_t>(length));
      sample->setSyncPoint(true);
    }
  }
  // The driver gets its buffer back before the copy travels on.
  const int rc = _system.queueBuffer(_handle, filled.index);
  if (sample && _capturePin->deliver(sample))
    ++_delivered;
  // A dropped or undelivered frame is no failure; only a buffer that cannot be requeued ends the
  // stream.
  return rc == 0;
}

} // namespace DirectShow::Private

namespace DirectShow::Private {

void registerCaptureNodeDisplayNames()
{
  static std::once_flag once;
  std::call_once(once, [] {
    registerDisplayNamePrefix("@device", [](const std::string& rest) -> std::shared_ptr<Filter> {
      constexpr std::string_view pnp = "pnp:";
      // For a rest of pnp:/dev/video0 the path is /dev/video0. A rest of another kind yields null,
      // while pnp: with no path is an error.
      if (rest.compare(0, pnp.size(), pnp) != 0)
        return nullptr;
      const std::string path = rest.substr(pnp.size());
      if (path.empty())
        checkDirectShowError(E_INVALIDARG,
                             "Failed to parse display name for device: ", DEBUG_CODE_LOCATION);
      return CaptureDeviceFilter::open(path);
    });
  });
}

} // namespace DirectShow::Private
