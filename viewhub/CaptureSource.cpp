/*
 * Streams frames from one capture node into the tracking library's camera, lending it the driver's
 * buffers where possible. The constructor sets up the node and starts the thread, which runs
 * readSample, processSample and pushImage, with decodeJpeg in between for MJPG. A buffer is with
 * the driver (counted in _withDriver), in work on the thread, or lent to the library (listed in
 * _pending) until imageReleased hands it back. Where both locks are needed, the registry's mutex
 * is taken before a source's _pendingMutex.
 */
#include "viewhub/CaptureSource.h"

#include "viewhub/FrameLayout.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace viewhub {

namespace vc = platform::videocapture;

namespace {

constexpr std::uint32_t kBuffersAsked = 16;
constexpr int kPollMs = 100;
constexpr int kPushTimeoutMs = 1000;
// Bounds the memory that a size given in a JPEG header can make the decoder allocate.
constexpr int kLargestJpegSide = 4096;
// Below this many buffers with the driver, frames are copied.
constexpr int kLeastWithDriver = 2;

std::int64_t clock100ns(clockid_t clock)
{
  timespec t{};
  clock_gettime(clock, &t);
  return std::int64_t(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
}

// The capture sources that take release callbacks, and the buffers of
// sources already gone that the library still held.
struct SourceRegistry
{
  // Guards all fields below. A pointer in sources is valid only while it is listed, and the
  // destructor removes it under this lock.
  std::mutex mutex;
  std::vector<CaptureSource*> sources;
  std::map<const void*, vc::MappedBuffer> orphans;
  bool callbackRegistered = false;
};

SourceRegistry& registry()
{
  static SourceRegistry r;
  return r;
}

// While set, processSample hands buffers straight back, and the destructor neither calls the
// library nor regards any buffer as still held.
std::atomic<bool> g_libraryQuit{false};
// Shared by all sources, so frame numbers continue when one source replaces another.
std::atomic<int> g_frameCounter{0};

std::string errorText(const std::string& call, int error)
{
  return call + " failed: " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

} // namespace

CaptureError::CaptureError(const std::string& call, int error)
    : std::runtime_error(errorText(call, error)), _error(error)
{
}

bool CaptureSource::releaseCallbackRegistered()
{
  SourceRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.callbackRegistered;
}

void CaptureSource::setLibraryQuit() noexcept
{
  g_libraryQuit.store(true);
}

void CaptureSource::setLibraryInitialised() noexcept
{
  g_libraryQuit.store(false);
}

CaptureSource::CaptureSource(const CaptureDeviceList& devices, int deviceIndex, int mediaTypeIndex,
                             ovCameraHandle camera, const ovCameraLensParams& calibration,
                             Seams seams, Thread thread)
    : _camera(camera), _calibration(calibration), _push(std::move(seams.push)),
      _ir(seams.ir ? std::move(seams.ir) : AutoIrExposure::cameraSetter())
{
  // Bad indices throw invalid_argument before the node is opened; failures of the device throw
  // CaptureError.
  if (deviceIndex < 0 || std::size_t(deviceIndex) >= devices.devices().size())
    throw std::invalid_argument("capture device index " + std::to_string(deviceIndex) +
                                " outside the list of " + std::to_string(devices.devices().size()));
  const CaptureDevice& device = devices.devices()[std::size_t(deviceIndex)];
  if (mediaTypeIndex < 0 || std::size_t(mediaTypeIndex) >= device.mediaTypes.size())
    throw std::invalid_argument("media type index " + std::to_string(mediaTypeIndex) +
                                " outside the " + std::to_string(device.mediaTypes.size()) +
                                " of " + device.symbolicLink);
  _type = device.mediaTypes[std::size_t(mediaTypeIndex)];
  _path = device.symbolicLink;
  if (!_push) {
    _push = [this](const ovCameraVideoFrame& frame, const ovCameraLensParams& lens) {
      return ovCameraImagePushBlock(_camera, kPushTimeoutMs, &frame, &lens, nullptr);
    };
  }

  vc::CaptureSystem& system = vc::captureSystem();
  // A constructor that throws gets no destructor call, so this helper unmaps the buffers mapped so
  // far and closes the node itself.
  auto check = [&](int rc, const char* call) {
    if (rc != 0) {
      if (_handle != vc::kNoHandle) {
        for (const vc::MappedBuffer& b : _buffers)
          system.unmapBuffer(b);
        system.close(_handle);
      }
      throw CaptureError(std::string(call) + " on " + _path, rc);
    }
  };
  check(system.open(_path, _handle), "open");
  vc::PixelFormat format;
  format.width = _type.width;
  format.height = _type.height;
  format.pixelFormat = _type.pixelFormat;
  check(system.setFormat(_handle, format), "VIDIOC_S_FMT");
  // VIDIOC_S_FMT may succeed with an adjusted format. Frames are laid out by _type, so a changed
  // size or pixel format would be misread; EINVAL goes through check to get its cleanup.
  if (format.width != _type.width || format.height != _type.height ||
      format.pixelFormat != _type.pixelFormat)
    check(EINVAL, "VIDIOC_S_FMT (the driver chose another format)");
  _bytesPerLine = format.bytesPerLine;
  _sizeImage = format.sizeImage;
  // The rate is the driver's to keep when it sets none.
  vc::Fraction interval{_type.intervalNumerator, _type.intervalDenominator};
  system.setFrameInterval(_handle, interval);
  std::uint32_t count = kBuffersAsked;
  // The driver may grant another number than asked for, so the loops below go by count.
  check(system.requestBuffers(_handle, count), "VIDIOC_REQBUFS");
  for (std::uint32_t i = 0; i < count; ++i) {
    vc::MappedBuffer b;
    check(system.mapBuffer(_handle, i, b), "mmap");
    _buffers.push_back(b);
  }
  for (std::uint32_t i = 0; i < count; ++i)
    check(system.queueBuffer(_handle, i), "VIDIOC_QBUF");
  _withDriver = int(count);
  check(system.streamOn(_handle), "VIDIOC_STREAMON");
  // Added to the driver's monotonic timestamps in pushImage to give wall-clock time. It is
  // measured once, so later changes of the system clock are not followed.
  _realtimeOffset = clock100ns(CLOCK_REALTIME) - clock100ns(CLOCK_MONOTONIC);
  _ir.reset();

  {
    SourceRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.sources.push_back(this);
    // Only the first source registers the callback, and the last one to go removes it. The source
    // is listed before the thread starts, so a release finds it.
    if (r.sources.size() == 1 && !g_libraryQuit.load())
      r.callbackRegistered =
          ovRegisterImageReleaseCallback(&CaptureSource::imageReleased) == OV_API_RC_OK;
  }
  if (thread == Thread::Now)
    start();
}

void CaptureSource::start()
{
  {
    std::lock_guard lock(_waitMutex);
    if (_stopped || _thread.joinable())
      return;
    // Must be set before the thread exists, or threadProc could see false and end at once.
    _running = true;
  }
  _thread = std::thread([this] { threadProc(); });
}

CaptureSource::~CaptureSource()
{
  // Before the registry lock is taken: joining under it could hang if the thread were inside
  // imageReleased, waiting for the same lock.
  stop();
  vc::CaptureSystem& system = vc::captureSystem();
  SourceRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  // imageReleased holds the same lock to its end, so it has either finished with this source or no
  // longer finds it.
  r.sources.erase(std::remove(r.sources.begin(), r.sources.end(), this), r.sources.end());
  if (r.sources.empty() && r.callbackRegistered) {
    if (!g_libraryQuit.load())
      ovRegisterImageReleaseCallback(nullptr);
    r.callbackRegistered = false;
  }
  system.streamOff(_handle);
  std::lock_guard pendingLock(_pendingMutex);
  // Frames the library still holds keep their memory until it lets go.
  std::vector<bool> held(_buffers.size(), false);
  // Buffers still lent move to the orphans and stay mapped until their release arrives. After the
  // library has quit, none counts as held and all are unmapped.
  if (!g_libraryQuit.load()) {
    for (const auto& [address, index] : _pending) {
      held[index] = true;
      r.orphans[address] = _buffers[index];
    }
  }
  for (std::size_t i = 0; i < _buffers.size(); ++i)
    if (!held[i])
      system.unmapBuffer(_buffers[i]);
  system.close(_handle);
}

void CaptureSource::stop()
{
  {
    // Changing the flag under _waitMutex keeps the wake-up from falling between the thread's test
    // and its sleep. The join may last as long as a running dequeue or push.
    std::lock_guard lock(_waitMutex);
    _running = false;
    _stopped = true;
  }
  _wake.notify_all();
  if (_thread.joinable())
    _thread.join();
}

void CaptureSource::threadProc()
{
  while (_running.load()) {
    if (readSample())
      continue;
    // Reached after a timeout or error, but also after a dropped frame or a failed push, so those
    // pause the loop for up to kPollMs too.
    std::unique_lock lock(_waitMutex);
    _wake.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return !_running.load(); });
  }
}

bool CaptureSource::readSample()
{
  vc::DequeuedBuffer b;
  if (vc::captureSystem().dequeueBuffer(_handle, kPollMs, b) != 0)
    return false;
  {
    std::lock_guard lock(_pendingMutex);
    --_withDriver;
  }
  // Nanoseconds become 100-ns units, the unit of clock100ns and AutoIrExposure::kPeriod.
  return processSample(b.index, b.bytesUsed, b.timestampNs / 100);
}

bool CaptureSource::testRead(int waitMs)
{
  vc::DequeuedBuffer b;
  if (vc::captureSystem().dequeueBuffer(_handle, waitMs, b) != 0)
    return false;
  // On success the buffer is back with the driver, so _withDriver needs no change.
  return vc::captureSystem().queueBuffer(_handle, b.index) == 0;
}

void CaptureSource::giveBack(std::uint32_t index)
{
  if (vc::captureSystem().queueBuffer(_handle, index) == 0) {
    // Runs on the capture thread and from the release callback, hence the lock. A buffer the
    // driver refuses is not counted.
    std::lock_guard lock(_pendingMutex);
    ++_withDriver;
  }
}

int CaptureSource::buffersWithDriver() const
{
  std::lock_guard lock(_pendingMutex);
  return _withDriver;
}

// Takes over the dequeued buffer: past the index check, each path either gives it back or lends it
// to the library. True means that the frame was pushed.
bool CaptureSource::processSample(std::uint32_t index, std::uint32_t bytesUsed,
                                  std::int64_t sampleTime)
{
  if (index >= _buffers.size())
    return false;
  if (g_libraryQuit.load()) {
    giveBack(index);
    return false;
  }
  if (_type.convert)
    return decodeJpeg(index, bytesUsed, sampleTime);
  // A short delivery would leave stale rows at the end, and a frame larger than the mapping would
  // be read past it. With _sizeImage 614,400, a delivery of 600,000 bytes is dropped.
  if (bytesUsed < _sizeImage || _sizeImage > _buffers[index].length) {
    if (!_warnedShort) {
      std::fprintf(stderr, "ViewHub: %s delivered %u bytes of a %u-byte frame; dropped\n",
                   _path.c_str(), bytesUsed, _sizeImage);
      _warnedShort = true;
    }
    giveBack(index);
    return false;
  }
  ovImageInfo info{};
  layoutPlanes(info, _type.format.format, _type.format.res.w, _type.format.res.h,
               static_cast<std::uint8_t*>(_buffers[index].data), std::int32_t(_bytesPerLine));
  if (info.step_bytes[0] < 0)
    flipRows(info, _scratch);
  // Lending too many buffers would starve the driver. Of 16, with one in hand and 14 lent, 1 is
  // left and the frame is copied; with 13 lent, 2 are left and the library may choose.
  const ovImageMemoryCopyMode mode =
      buffersWithDriver() < kLeastWithDriver ? OV_API_IMAGE_MEMORY_COPY : OV_API_IMAGE_MEMORY_AUTO;
  return pushImage(info, mode, sampleTime, index);
}

bool CaptureSource::decodeJpeg(std::uint32_t index, std::uint32_t bytesUsed,
                               std::int64_t sampleTime)
{
  const std::size_t used = std::min<std::size_t>(bytesUsed, _buffers[index].length);
  // fromRawData copies nothing: bytes refers to the driver's memory, so decoding must be finished
  // before giveBack.
  QByteArray bytes =
      QByteArray::fromRawData(static_cast<const char*>(_buffers[index].data), int(used));
  QImage image;
  {
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "JPEG");
    // The size comes from the header before any pixel is decoded; an oversized or unreadable one
    // leaves image null, which is refused below.
    const QSize size = reader.size();
    if (size.isValid() && size.width() <= kLargestJpegSide && size.height() <= kLargestJpegSide)
      image = reader.read();
  }
  // The frame is decoded: the driver can have its buffer back.
  giveBack(index);
  if (image.isNull() || image.width() != _type.format.res.w || image.height() != _type.format.res.h)
    return false;
  // ARGB32 is B, G, R, A in memory on this little-endian machine.
  image = image.convertToFormat(QImage::Format_ARGB32);
  ovImageInfo info{};
  layoutPlanes(info, OV_API_IMAGECODE_BGRA_32U, image.width(), image.height(), image.bits(),
               std::int32_t(image.bytesPerLine()));
  // The pixels belong to the local image and die with it, so the library must copy them. The -1
  // says that no driver buffer is left to return.
  return pushImage(info, OV_API_IMAGE_MEMORY_COPY, sampleTime, -1);
}

bool CaptureSource::pushImage(ovImageInfo& info, ovImageMemoryCopyMode mode,
                              std::int64_t sampleTime, std::int64_t bufferIndex)
{
  // Measured while the buffer is still ours; after giveBack the driver may overwrite it.
  _ir.update(static_cast<const std::uint8_t*>(info.plane_addr[0]), info.format, info.res.w,
             info.res.h, info.step_bytes[0], sampleTime);
  info.user_data = this;
  ovImageHandle image = nullptr;
  // In share mode the buffer is recorded before the image exists: its
  // release may come from a library thread as soon as the push is done.
  const ovReturnCode created = ovImageCreateFromInfo(&info, &mode, &image);
  // mode is passed by address and read again here, as AUTO leaves the choice to the library. Only
  // a shared image keeps the buffer; after a copy or a failure it goes back at once.
  const bool shared = created == OV_API_RC_OK && mode == OV_API_IMAGE_MEMORY_SHARE;
  if (bufferIndex >= 0) {
    if (shared) {
      std::lock_guard lock(_pendingMutex);
      _pending[info.plane_addr[0]] = std::uint32_t(bufferIndex);
    } else {
      giveBack(std::uint32_t(bufferIndex));
    }
  }
  if (created != OV_API_RC_OK)
    return false;
  ovCameraVideoFrame frame{};
  frame.image = image;
  frame.frame_num = g_frameCounter.fetch_add(1);
  const std::int64_t t = sampleTime + _realtimeOffset;
  // Splits 100-ns units: t = 17,000,000,012,345,678 gives 1,700,000,001 s, and the remaining
  // 2,345,678 gives 234,567 microseconds.
  frame.time.secs = t / 10'000'000;
  frame.time.usecs = std::int32_t((t - frame.time.secs * 10'000'000) / 10);
  const ovReturnCode pushed = _push(frame, _calibration);
  // Our handle is given up whether or not the push succeeded; a lent buffer comes back later
  // through imageReleased.
  ovImageDestroy(&image);
  return pushed == OV_API_RC_OK;
}

void CaptureSource::imageReleased(ovImageInfo info)
{
  SourceRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  // May point to a source already destroyed, so it is only compared with the list until it is
  // found there. Orphans are looked up by plane address instead.
  auto* source = static_cast<CaptureSource*>(info.user_data);
  if (std::find(r.sources.begin(), r.sources.end(), source) == r.sources.end()) {
    const auto orphan = r.orphans.find(info.plane_addr[0]);
    if (orphan != r.orphans.end()) {
      vc::captureSystem().unmapBuffer(orphan->second);
      r.orphans.erase(orphan);
    }
    return;
  }
  std::uint32_t index = 0;
  {
    std::lock_guard pendingLock(source->_pendingMutex);
    const auto it = source->_pending.find(info.plane_addr[0]);
    // An address not in _pending was not lent by this source, as with copied images, so there is
    // nothing to requeue.
    if (it == source->_pending.end())
      return;
    index = it->second;
    source->_pending.erase(it);
  }
  // giveBack locks _pendingMutex itself, so the scope above must have ended. The registry lock is
  // still held and keeps the source alive.
  source->giveBack(index);
}

} // namespace viewhub
