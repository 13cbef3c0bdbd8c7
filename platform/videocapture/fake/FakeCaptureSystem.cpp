/*
 * Simulates V4L2 capture devices in memory, so code written against CaptureSystem can run without
 * hardware. A test describes devices with addDevice, addFormat and addControl, then lets frames
 * through with releaseFrames or setFreeRunning. An open handle maps to a path, and the path leads
 * to the Device and its buffers, so handles on one path share state. One mutex guards the maps and
 * the device list, and changes that a waiting dequeueBuffer must notice signal _changed. Failures
 * come back as errno values, like those of a driver.
 */
#include "platform/videocapture/fake/FakeCaptureSystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace platform::videocapture {

namespace {

// Compares by cross-multiplying in 64 bits, exactly and without overflow: 1/30 and 2/60 match
// because 1 * 60 equals 2 * 30. A fraction of 0/0 would match everything, so setFrameInterval
// tests the denominator first.
bool sameRate(const Fraction& a, const Fraction& b)
{
  return static_cast<std::uint64_t>(a.numerator) * b.denominator ==
         static_cast<std::uint64_t>(b.numerator) * a.denominator;
}

double seconds(const Fraction& f)
{
  return f.denominator ? static_cast<double>(f.numerator) / f.denominator : 0.0;
}

bool inRange(std::uint32_t value, std::uint32_t low, std::uint32_t high)
{
  return value >= low && value <= high;
}

} // namespace

FakeCaptureSystem::~FakeCaptureSystem() = default;

PixelFormat FakeCaptureSystem::imageLayout(std::uint32_t pixelFormat, std::uint32_t width,
                                           std::uint32_t height)
{
  PixelFormat f;
  f.width = width;
  f.height = height;
  f.pixelFormat = pixelFormat;
  switch (pixelFormat) {
  case kPixelGREY:
    f.bytesPerLine = width;
    f.sizeImage = width * height;
    break;
  case kPixelYU12:
  case kPixelNV12:
    // The line length covers the luma plane only, while the size adds the subsampled chroma:
    // 640x480 gives 640 and 307200 * 3 / 2 = 460800.
    f.bytesPerLine = width;
    f.sizeImage = width * height * 3 / 2;
    break;
  case kPixelBGR24:
  case kPixelRGB24:
    f.bytesPerLine = width * 3;
    f.sizeImage = width * height * 3;
    break;
  case kPixelBGR32:
  case kPixelXBGR32:
  case kPixelABGR32:
    f.bytesPerLine = width * 4;
    f.sizeImage = width * height * 4;
    break;
  case kPixelMJPG:
  case kPixelH264:
    f.bytesPerLine = 0;
    f.sizeImage = width * height * 2;
    break;
  default:
    f.bytesPerLine = width * 2;
    f.sizeImage = width * height * 2;
    break;
  }
  return f;
}

// Devices sit behind unique_ptr, so the returned reference stays valid when more are added. Paths
// should be unique, since findDevice stops at the first match.
FakeCaptureSystem::Device& FakeCaptureSystem::addDevice(const std::string& path,
                                                        const std::string& card,
                                                        const std::string& busInfo)
{
  std::lock_guard<std::mutex> lock(_mutex);
  auto device = std::make_unique<Device>();
  device->path = path;
  device->card = card;
  device->busInfo = busInfo.empty() ? "usb-fake-" + path : busInfo;
  _devices.push_back(std::move(device));
  return *_devices.back();
}

void FakeCaptureSystem::addFormat(Device& device, std::uint32_t pixelFormat,
                                  const std::vector<FrameSize>& sizes,
                                  const std::vector<Fraction>& intervals)
{
  Format format;
  format.pixelFormat = pixelFormat;
  format.sizes.discrete = sizes;
  format.intervals.discrete = intervals;
  // The overload takes the mutex itself; locking here as well would deadlock, because std::mutex
  // is not recursive.
  addFormat(device, format);
}

void FakeCaptureSystem::addFormat(Device& device, const Format& format)
{
  std::lock_guard<std::mutex> lock(_mutex);
  // Only the first format sets the device's current format and interval, which gives it a state to
  // report before setFormat. A list supplies its first entry; a range supplies the largest size
  // and the shortest interval.
  const bool first = device.formats.empty();
  device.formats.push_back(format);
  if (!first)
    return;
  const FrameSize size =
      format.sizes.kind == RangeKind::Discrete
          ? (format.sizes.discrete.empty() ? FrameSize{} : format.sizes.discrete.front())
          : format.sizes.max;
  device.format = imageLayout(format.pixelFormat, size.width, size.height);
  if (format.intervals.kind == RangeKind::Discrete) {
    if (!format.intervals.discrete.empty())
      device.interval = format.intervals.discrete.front();
  } else {
    device.interval = format.intervals.min;
  }
}

// Adds to a budget that dequeueBuffer spends one frame at a time, so frames may be released before
// buffers are queued. The path must name an added device. Notifying after the unlock lets a woken
// waiter take the mutex at once.
void FakeCaptureSystem::releaseFrames(const std::string& path, int n)
{
  {
    std::lock_guard<std::mutex> lock(_mutex);
    findDevice(path)->pendingFrames += n;
  }
  _changed.notify_all();
}

void FakeCaptureSystem::setFreeRunning(const std::string& path, bool on)
{
  {
    std::lock_guard<std::mutex> lock(_mutex);
    findDevice(path)->freeRunning = on;
  }
  _changed.notify_all();
}

// Marks the device instead of erasing it, so references from addDevice stay valid. From then on
// open answers ENOENT, deviceOf answers ENODEV, and a waiting dequeueBuffer wakes to report it.
void FakeCaptureSystem::removeDevice(const std::string& path)
{
  {
    std::lock_guard<std::mutex> lock(_mutex);
    findDevice(path)->gone = true;
  }
  _changed.notify_all();
}

int FakeCaptureSystem::calls(Operation operation) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  const auto found = _calls.find(operation);
  return found == _calls.end() ? 0 : found->second;
}

void FakeCaptureSystem::resetCalls()
{
  std::lock_guard<std::mutex> lock(_mutex);
  _calls.clear();
}

FakeCaptureSystem::Device* FakeCaptureSystem::findDevice(const std::string& path)
{
  for (const auto& device : _devices)
    if (device->path == path)
      return device.get();
  return nullptr;
}

const FakeCaptureSystem::Device* FakeCaptureSystem::findDevice(const std::string& path) const
{
  return const_cast<FakeCaptureSystem*>(this)->findDevice(path);
}

FakeCaptureSystem::Control* FakeCaptureSystem::findControl(Device& device, std::uint32_t id)
{
  for (Control& control : device.controls)
    if (control.info.id == id)
      return &control;
  return nullptr;
}

FakeCaptureSystem::Control& FakeCaptureSystem::addControl(Device& device, const ControlInfo& info,
                                                          std::int32_t value,
                                                          const std::map<std::uint32_t, std::string>& menu)
{
  std::lock_guard<std::mutex> lock(_mutex);
  device.controls.push_back({info, value, menu});
  return device.controls.back();
}

// Changes the value without going through a handle, as a camera does in an automatic mode: range
// and flags are not tested and nothing is added to controlWrites. An unknown id is ignored.
void FakeCaptureSystem::setControlValue(const std::string& path, std::uint32_t id, std::int32_t value)
{
  std::lock_guard<std::mutex> lock(_mutex);
  if (Control* control = findControl(*findDevice(path), id))
    control->value = value;
}

std::int32_t FakeCaptureSystem::controlValue(const std::string& path, std::uint32_t id) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  const Control* control = findControl(*const_cast<FakeCaptureSystem*>(this)->findDevice(path), id);
  return control ? control->value : 0;
}

std::vector<std::pair<std::uint32_t, std::int32_t>>
FakeCaptureSystem::controlWrites(const std::string& path) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return findDevice(path)->controlWrites;
}

std::vector<std::string> FakeCaptureSystem::openedPaths() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _opened;
}

int FakeCaptureSystem::controls(Handle handle, std::vector<ControlInfo>& controls)
{
  return onDevice(Operation::Controls, handle, [&](Device& device) {
    controls.clear();
    for (const Control& control : device.controls)
      controls.push_back(control.info);
    return 0;
  });
}

int FakeCaptureSystem::menuItem(Handle handle, std::uint32_t id, std::uint32_t index, std::string& name)
{
  return onDevice(Operation::MenuItem, handle, [&](Device& device) {
    const Control* control = findControl(device, id);
    if (!control || control->info.type != ControlType::Menu)
      return EINVAL;
    const auto item = control->menu.find(index);
    if (item == control->menu.end())
      return EINVAL;
    name = item->second;
    return 0;
  });
}

int FakeCaptureSystem::getControl(Handle handle, std::uint32_t id, std::int32_t& value)
{
  return onDevice(Operation::GetControl, handle, [&](Device& device) {
    const Control* control = findControl(device, id);
    if (!control || (control->info.flags & kControlDisabled))
      return EINVAL;
    if (control->info.flags & kControlWriteOnly)
      return EACCES;
    value = control->value;
    return 0;
  });
}

// The tests run in a fixed order, so a disabled control reads as missing even if it is also
// read-only. A value out of range is refused with ERANGE rather than clamped, and the step is not
// tested. Only accepted writes reach controlWrites.
int FakeCaptureSystem::setControl(Handle handle, std::uint32_t id, std::int32_t value)
{
  return onDevice(Operation::SetControl, handle, [&](Device& device) {
    Control* control = findControl(device, id);
    if (!control || (control->info.flags & kControlDisabled))
      return EINVAL;
    if (control->info.flags & kControlReadOnly)
      return EACCES;
    if (device.refuseControlWrites)
      return EIO;
    if (value < control->info.minimum || value > control->info.maximum)
      return ERANGE;
    control->value = value;
    device.controlWrites.emplace_back(id, value);
    return 0;
  });
}

// Separates a handle that is not open (EBADF) from one whose device is gone (ENODEV). The caller
// must hold the mutex.
FakeCaptureSystem::Device* FakeCaptureSystem::deviceOf(Handle handle, int& error)
{
  const auto found = _handles.find(handle);
  if (found == _handles.end()) {
    error = EBADF;
    return nullptr;
  }
  Device* device = findDevice(found->second);
  if (!device || device->gone) {
    error = ENODEV;
    return nullptr;
  }
  error = 0;
  return device;
}

bool FakeCaptureSystem::takes(const Device& device, std::uint32_t pixelFormat,
                              const FrameSize& size) const
{
  for (const Format& format : device.formats) {
    if (format.pixelFormat != pixelFormat)
      continue;
    // A range answers at once, with inclusive ends and no test of the step: from 160x120 to
    // 1920x1080, 641x480 is taken. A list without a match goes on to later entries of the same
    // pixel format.
    if (format.sizes.kind != RangeKind::Discrete)
      return inRange(size.width, format.sizes.min.width, format.sizes.max.width) &&
             inRange(size.height, format.sizes.min.height, format.sizes.max.height);
    for (const FrameSize& listed : format.sizes.discrete)
      if (listed == size)
        return true;
  }
  return false;
}

// Looks at the intervals of the current pixel format, so setFormat has to come before
// setFrameInterval. extraIntervals are accepted whatever the format.
bool FakeCaptureSystem::takes(const Device& device, const Fraction& interval) const
{
  for (const Fraction& extra : device.extraIntervals)
    if (sameRate(extra, interval))
      return true;
  for (const Format& format : device.formats) {
    if (format.pixelFormat != device.format.pixelFormat)
      continue;
    if (format.intervals.kind != RangeKind::Discrete) {
      const double s = seconds(interval);
      return s >= seconds(format.intervals.min) && s <= seconds(format.intervals.max);
    }
    for (const Fraction& listed : format.intervals.discrete)
      if (sameRate(listed, interval))
        return true;
  }
  return false;
}

int FakeCaptureSystem::captureNodes(std::vector<CaptureNode>& nodes)
{
  std::lock_guard<std::mutex> lock(_mutex);
  count(Operation::CaptureNodes);
  nodes.clear();
  for (const auto& device : _devices)
    if (!device->gone && device->openError == 0 && isStreamingCaptureNode(device->capabilities))
      nodes.push_back({device->path, device->card, device->busInfo, device->capabilities});
  return 0;
}

int FakeCaptureSystem::open(const std::string& path, Handle& handle)
{
  std::lock_guard<std::mutex> lock(_mutex);
  count(Operation::Open);
  const Device* device = findDevice(path);
  if (!device || device->gone)
    return ENOENT;
  if (device->openError)
    return device->openError;
  // Handle numbers count up and are not reused, so a closed handle gives EBADF instead of reaching
  // a newer opening.
  handle = _nextHandle++;
  _handles[handle] = path;
  _opened.push_back(path);
  return 0;
}

int FakeCaptureSystem::close(Handle handle)
{
  std::lock_guard<std::mutex> lock(_mutex);
  count(Operation::Close);
  const auto found = _handles.find(handle);
  if (found == _handles.end())
    return EBADF;
  // Closing one handle stops the stream and frees the buffers for the whole path, which ends the
  // life of pointers from mapBuffer. Using findDevice rather than deviceOf lets a removed device
  // be closed too.
  if (Device* device = findDevice(found->second)) {
    device->streaming = false;
    _buffers.erase(device->path);
  }
  _handles.erase(found);
  _changed.notify_all();
  return 0;
}

int FakeCaptureSystem::queryNode(Handle handle, CaptureNode& node)
{
  return onDevice(Operation::QueryNode, handle, [&](Device& device) -> int {
    node = {device.path, device.card, device.busInfo, device.capabilities};
    return 0;
  });
}

int FakeCaptureSystem::pixelFormats(Handle handle, std::vector<std::uint32_t>& formats)
{
  return onDevice(Operation::PixelFormats, handle, [&](Device& device) -> int {
    formats.clear();
    for (const Format& format : device.formats)
      formats.push_back(format.pixelFormat);
    return 0;
  });
}

int FakeCaptureSystem::frameSizes(Handle handle, std::uint32_t pixelFormat, FrameSizes& sizes)
{
  return onDevice(Operation::FrameSizes, handle, [&](Device& device) -> int {
    for (const Format& format : device.formats)
      if (format.pixelFormat == pixelFormat) {
        sizes = format.sizes;
        return 0;
      }
    return EINVAL;
  });
}

int FakeCaptureSystem::frameIntervals(Handle handle, std::uint32_t pixelFormat, const FrameSize&,
                                      FrameIntervals& intervals)
{
  return onDevice(Operation::FrameIntervals, handle, [&](Device& device) -> int {
    for (const Format& format : device.formats)
      if (format.pixelFormat == pixelFormat) {
        intervals = format.intervals;
        return 0;
      }
    return EINVAL;
  });
}

int FakeCaptureSystem::getFormat(Handle handle, PixelFormat& format)
{
  return onDevice(Operation::GetFormat, handle, [&](Device& device) -> int {
    format = device.format;
    return 0;
  });
}

int FakeCaptureSystem::setFormat(Handle handle, PixelFormat& format)
{
  return onDevice(Operation::SetFormat, handle, [&](Device& device) -> int {
    if (device.streaming)
      return EBUSY;
    FrameSize size{format.width, format.height};
    std::uint32_t pixelFormat = format.pixelFormat;
    // With the device at 640x480 YUYV, a request for an unlisted 800x600 succeeds and returns
    // 640x480 YUYV. Buffers already allocated keep their size, so the format has to be settled
    // before requestBuffers.
    if (!takes(device, pixelFormat, size)) {
      // Drivers answer with a format of their own rather than refuse.
      pixelFormat = device.format.pixelFormat;
      size = {device.format.width, device.format.height};
    }
    if (device.readBackSize)
      size = *device.readBackSize;
    device.format = imageLayout(pixelFormat, size.width, size.height);
    format = device.format;
    return 0;
  });
}

int FakeCaptureSystem::getFrameInterval(Handle handle, Fraction& interval, bool& settable)
{
  return onDevice(Operation::GetInterval, handle, [&](Device& device) -> int {
    settable = device.intervalSettable;
    interval = device.reportsInterval ? device.interval : Fraction{};
    return 0;
  });
}

// An interval the device does not take is no error: the call returns 0 and interval comes back
// with the current one, or a default Fraction when reportsInterval is off.
int FakeCaptureSystem::setFrameInterval(Handle handle, Fraction& interval)
{
  return onDevice(Operation::SetInterval, handle, [&](Device& device) -> int {
    if (device.intervalSettable && interval.denominator != 0 && takes(device, interval))
      device.interval = interval;
    if (device.readBackInterval)
      device.interval = *device.readBackInterval;
    interval = device.reportsInterval ? device.interval : Fraction{};
    return 0;
  });
}

int FakeCaptureSystem::requestBuffers(Handle handle, std::uint32_t& count)
{
  return onDevice(Operation::RequestBuffers, handle, [&](Device& device) -> int {
    if (device.streaming)
      return EBUSY;
    // Old buffers and their queue go first, which invalidates pointers from mapBuffer; a count of
    // 0 stops there. Otherwise the count is raised to the device's minimum: asking for 2 with a
    // minimum of 4 grants 4.
    Buffers& buffers = _buffers[device.path];
    buffers = Buffers{};
    if (count > 0) {
      count = std::max(count, device.minimumBuffers);
      buffers.memory.assign(count, BufferMemory(device.format.sizeImage));
    }
    device.buffersGranted = count;
    return 0;
  });
}

int FakeCaptureSystem::mapBuffer(Handle handle, std::uint32_t index, MappedBuffer& buffer)
{
  return onDevice(Operation::MapBuffer, handle, [&](Device& device) -> int {
    Buffers& buffers = _buffers[device.path];
    if (index >= buffers.memory.size())
      return EINVAL;
    buffer = {index, buffers.memory[index].data(), buffers.memory[index].size()};
    return 0;
  });
}

// mapBuffer hands out a pointer into memory this object owns, so there is nothing to undo.
int FakeCaptureSystem::unmapBuffer(const MappedBuffer&)
{
  return 0;
}

int FakeCaptureSystem::queueBuffer(Handle handle, std::uint32_t index)
{
  {
    std::lock_guard<std::mutex> lock(_mutex);
    count(Operation::QueueBuffer);
    int error = 0;
    Device* device = deviceOf(handle, error);
    if (!device)
      return error;
    Buffers& buffers = _buffers[device->path];
    if (index >= buffers.memory.size())
      return EINVAL;
    // A buffer can wait in the queue just once. A second entry would let the same memory be filled
    // again while the caller still reads the first frame.
    for (const std::uint32_t queued : buffers.queued)
      if (queued == index)
        return EINVAL;
    buffers.queued.push_back(index);
  }
  _changed.notify_all();
  return 0;
}

// Needs allocated buffers but not queued ones. No signal is needed, because dequeueBuffer returns
// EINVAL on a stopped stream instead of waiting for it to start.
int FakeCaptureSystem::streamOn(Handle handle)
{
  return onDevice(Operation::StreamOn, handle, [&](Device& device) -> int {
    if (device.busyAtStreamOn)
      return EBUSY;
    if (_buffers[device.path].memory.empty())
      return EINVAL;
    device.streaming = true;
    return 0;
  });
}

int FakeCaptureSystem::streamOff(Handle handle)
{
  {
    std::lock_guard<std::mutex> lock(_mutex);
    count(Operation::StreamOff);
    int error = 0;
    Device* device = deviceOf(handle, error);
    if (!device)
      return error;
    device->streaming = false;
    // Queued buffers are dropped, as in V4L2, and must be queued again before another frame can
    // come. A waiting dequeueBuffer wakes and returns EINVAL.
    _buffers[device->path].queued.clear();
  }
  _changed.notify_all();
  return 0;
}

int FakeCaptureSystem::dequeueBuffer(Handle handle, int timeoutMs, DequeuedBuffer& buffer)
{
  std::unique_lock<std::mutex> lock(_mutex);
  count(Operation::Dequeue);
  // One deadline serves the whole call, so wake-ups for other reasons do not extend the wait. The
  // first pass runs before any wait, so a ready frame is returned even with a timeout of 0.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int error = 0;
    // Looked up again on each pass, because the wait releases the mutex and the device may be
    // removed or the handle closed meanwhile.
    Device* device = deviceOf(handle, error);
    if (!device)
      return error;
    if (!device->streaming)
      return EINVAL;
    Buffers& buffers = _buffers[device->path];
    if (!buffers.queued.empty() && (device->freeRunning || device->pendingFrames > 0)) {
      const std::uint32_t index = buffers.queued.front();
      buffers.queued.pop_front();
      if (device->pendingFrames > 0)
        --device->pendingFrames;
      BufferMemory& memory = buffers.memory[index];
      const auto n = static_cast<std::uint32_t>(device->framesMade++);
      std::uint32_t used = device->format.sizeImage;
      // Frame data set by the test is copied if it fits. Otherwise the buffer is filled with the
      // low byte of the frame number and starts with the number itself, lowest byte first: frame
      // 258 fills with 2 and starts 2, 1, 0, 0.
      if (!device->frameData.empty() && device->frameData.size() <= memory.size()) {
        std::memcpy(memory.data(), device->frameData.data(), device->frameData.size());
        used = static_cast<std::uint32_t>(device->frameData.size());
      } else {
        std::memset(memory.data(), static_cast<int>(n & 0xFF), memory.size());
        for (std::size_t b = 0; b < 4 && b < memory.size(); ++b)
          memory[b] = static_cast<std::uint8_t>(n >> (8 * b));
      }
      // Only the reported length changes, not the memory. overlongBuffers wins if both are set and
      // claims 16 bytes more than the buffer has, so a consumer has to check the length against
      // its mapping.
      if (device->shortBuffers)
        used /= 2;
      if (device->overlongBuffers)
        used = static_cast<std::uint32_t>(memory.size()) + 16;
      std::int64_t stamp = device->firstFrameTimeNs + std::int64_t(n) * device->frameTimeStepNs;
      // A step of 0 selects the real monotonic clock. With a step the stamps are repeatable: a
      // start of 1000 and a step of 50 give frame 3 the stamp 1150.
      if (device->frameTimeStepNs == 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        stamp = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
      }
      buffer = {index, used, n, stamp};
      // framesMade already counts this frame, so with a limit of 3 the third frame is still
      // delivered and the next call gets ENODEV. A negative limit turns this off.
      if (device->disappearAfterFrames >= 0 && device->framesMade >= device->disappearAfterFrames)
        device->gone = true;
      return 0;
    }
    if (_changed.wait_until(lock, deadline) == std::cv_status::timeout)
      return ETIMEDOUT;
  }
}

} // namespace platform::videocapture
