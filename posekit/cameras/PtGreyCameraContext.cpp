/*
 * Runs one camera through the driver, owning the driver context and the buffers the driver grabs
 * into, and passes frames on without a copy where it can. An image that shares a buffer keeps it
 * locked; when the image goes, an unlock is queued, and the next nextFrame or stop carries it out.
 * Format and capacity changes only mark the buffers stale, and start rebuilds them. A failed grab
 * leads to a restart on a new driver context. The recursive _mutex guards the grab state, a second
 * mutex the unlock queue, and a process-wide one the links between masters and slaves.
 */
#include "posekit/cameras/PtGreyCameraContext.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/PtGreyImageMemory.h"
#include "posekit/cameras/PtGreyTables.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Thread.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <algorithm>
#include <atomic>

namespace CameraPack::PtGrey {

namespace cd = ::platform::cameradriver;

namespace {

// The pause that abortAndTryRestart makes, shared by all contexts of the process. It is atomic
// because it can be set while another thread is restarting a camera.
std::atomic<int> restartPauseMilliseconds{1000};

/// Guards every context's master and slave links. Taken last, never around a
/// context lock: a master's start takes its slaves' locks inside its own, so
/// the links are read and changed without taking context locks.
std::mutex& syncLinkMutex()
{
  static std::mutex links;
  return links;
}

void warnPtGreyCameraContext(const std::string& text)
{
  Debug::logMessage("WARNING: " + text, DEBUG_CODE_LOCATION);
}

// Throws when there is no driver, so a constructed context has a non-null _driver.
cd::Driver& requireDriver()
{
  cd::Driver* driver = cd::loadDriver();
  if (driver == nullptr)
    throw Debug::Error<Camera>("CameraPack::Camera", "flycaptureCreateContext failed: ", "no driver",
                               DEBUG_CODE_LOCATION);
  return *driver;
}

} // namespace

/// The memory owner of an image that shows a driver buffer: when the image and
/// its copies are gone, the buffer's unlock is queued with the context, if it
/// still lives. The buffer's memory lives as long as the image.
class PtGreyCameraContext::PtGreyBufferManager
{
public:
  PtGreyBufferManager(std::weak_ptr<PtGreyCameraContext> context, std::shared_ptr<PtGreyImageMemory> memory,
                      int index)
      : _context(std::move(context)), _memory(std::move(memory)), _index(index)
  {
  }
  ~PtGreyBufferManager()
  {
    if (const auto context = _context.lock())
      context->queueUnlock(_memory->memoryBlock(), _index);
  }

private:
  std::weak_ptr<PtGreyCameraContext> _context;
  std::shared_ptr<PtGreyImageMemory> _memory;
  int _index;
};

void PtGreyCameraContext::setRestartPauseForTesting(int milliseconds)
{
  restartPauseMilliseconds.store(milliseconds);
}

// Builds the context in a fixed order: create the driver context, set format and capacity, hand
// over the buffers, and only then write registers or restore a memory channel. A negative
// memory_channel restores nothing.
PtGreyCameraContext::PtGreyCameraContext(const PtGreyCameraInfo& info, int format_index, int buffer_capacity,
                                         int memory_channel)
    : _info(info), _formatIndex(format_index), _max_locked(buffer_capacity), _driver(&requireDriver()),
      _frameTimer(info.usbDriver)
{
  DEBUG_PRECONDITION(buffer_capacity >= 0);
  DEBUG_PRECONDITION(format_index >= 0);
  DEBUG_PRECONDITION(format_index < (int)info._formats.size());
  if (const cd::Result code = _driver->createContext(&_context))
    throw Debug::Error<Camera>("CameraPack::Camera", "flycaptureCreateContext failed: ",
                               cd::boundedText(_driver->errorToString(code)), DEBUG_CODE_LOCATION);
  // Forced, because the members already hold these very values and a plain call would see no
  // change and not mark the buffers stale.
  setFormatIndex(format_index, buffer_capacity, true);
  // This ties the driver context to the camera with the given serial number, so the calls that
  // address the camera follow it.
  initBuffers();
  setCameraRegister(0x000, 0x80000000u);
  call("flycaptureSetImageTimestamping", _driver->setImageTimestamping(_context, true));
  if (memory_channel >= 0)
    restoreFromMemoryChannel(memory_channel);
}

PtGreyCameraContext::~PtGreyCameraContext()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  // The driver must not grab into buffers that go with this object.
  if (_is_running) {
    _is_running = false;
    call("flycaptureStop", _driver->stop(_context));
  }
  call("flycaptureDestroyContext", _driver->destroyContext(_context));
  if (_dialog != nullptr)
    if (cd::DialogLibrary* dialogs = cd::loadDialogLibrary())
      dialogs->destroyContext(_dialog);
  DEBUG_DESTRUCTOR_GUARD_END
}

// Turns a driver result into a bool: any code other than kOk is logged with the driver's own text
// and gives false. It does not throw for a driver error, so the caller decides whether to go on.
bool PtGreyCameraContext::call(const char* name, cd::Result code)
{
  if (code == cd::kOk)
    return true;
  warnPtGreyCameraContext(std::string(name) +
                          " failed: " + cd::boundedText(_driver->errorToString(code)));
  return false;
}

int PtGreyCameraContext::lockLimit() const noexcept
{
  // A capacity of 0 still locks one buffer at a time: each frame is copied and unlocked at once.
  return std::max(_max_locked, 1);
}

// Records the wanted format and capacity but does not touch the driver; initBuffers does the work
// later, when it finds the buffers stale. A negative lockLimit keeps the capacity. The context
// must be stopped, since the driver grabs into buffers laid out for the old format.
void PtGreyCameraContext::setFormatIndex(int format_index, int lockLimit, bool force)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(format_index >= 0);
  DEBUG_PRECONDITION(format_index < (int)_info._formats.size());
  DEBUG_PRECONDITION(!_is_running);
  if (force || format_index != _formatIndex || (lockLimit >= 0 && lockLimit != _max_locked)) {
    _formatIndex = format_index;
    if (lockLimit >= 0)
      _max_locked = lockLimit;
    _buffersStale = true;
  }
}

int PtGreyCameraContext::bufferCapacity() const
{
  ov::thread::Lock lock(_mutex);
  return _max_locked;
}

bool PtGreyCameraContext::reflectionMinimize() const
{
  ov::thread::Lock lock(_mutex);
  return _reflectionMinimize;
}

// Replaces the buffers and registers them with the driver, but only when they are stale, so start
// can call it each time. Formats marked raw get a second set of the same length, so that one index
// finds both the grabbed and the converted image.
void PtGreyCameraContext::initBuffers()
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(!_is_running);
  if (!_buffersStale)
    return;
  // Drops only the context's own handles. Images still in use keep their old memory alive through
  // their PtGreyBufferManager.
  _ptgrey_image_buffer.clear();
  _conversionBuffers.clear();
  _bufferAddresses.clear();
  {
    std::lock_guard<std::mutex> pending(_pendingUnlockMutex);
    // Queued unlocks name indices of the buffers just dropped, and must not be applied to the new
    // ones.
    _pendingUnlocks.clear();
  }
  _num_locked = 0;
  // The driver gets MIN_NUM_UNLOCKED_BUFFERS more buffers than images may hold, so it still has
  // some to grab into when the full capacity is locked.
  const int n = _max_locked + MIN_NUM_UNLOCKED_BUFFERS;
  Debug::logMessage("Initializing PointGrey driver with: " + std::to_string(n) + " buffers", DEBUG_CODE_LOCATION);
  const PtGreyFormatInfo& format = _info._formats[static_cast<std::size_t>(_formatIndex)];
  const int width = format.videoFormat.width();
  const int height = format.videoFormat.height();
  for (int i = 0; i < n; ++i) {
    _ptgrey_image_buffer.push_back(std::make_shared<PtGreyImageMemory>(format.sensorPixelFormat, width, height));
    _bufferAddresses.push_back(_ptgrey_image_buffer.back()->memoryBlock());
    if (format.raw)
      _conversionBuffers.push_back(std::make_shared<PtGreyImageMemory>(format.outputPixelFormat, width, height));
  }
  // On failure the buffers stay marked stale, and the next start tries again.
  if (!call("flycaptureInitializeFromSerialNumberPlus",
            _driver->initializeFromSerialNumberPlus(_context, _info.serialNumber, static_cast<unsigned int>(n),
                                                    _bufferAddresses.data())))
    return;
  _buffersStale = false;
  if (static_cast<int>(_ptgrey_image_buffer.size()) != _max_locked + MIN_NUM_UNLOCKED_BUFFERS)
    Debug::Private::raiseContractFailure("Postcondition failure: ",
                                         "_ptgrey_image_buffer.size() == _max_locked + MIN_NUM_UNLOCKED_BUFFERS",
                                         DEBUG_CODE_LOCATION);
}

// Starts this camera, then its slaves, and finally synchronises the whole group. A context that
// already runs returns at once, without looking at its slaves. resetFrameNumber is false for a
// restart, so the numbering carries on across it.
bool PtGreyCameraContext::start(bool resetFrameNumber)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(!_ptgrey_image_buffer.empty());
  if (_is_running)
    return true;
  initBuffers();
  if (!call("flycaptureSetGrabTimeoutEx", _driver->setGrabTimeoutEx(_context, 100)))
    return false;
  const PtGreyFormatInfo& format = _info._formats[static_cast<std::size_t>(_formatIndex)];
  if (!call("flycaptureStartLockNext",
            _driver->startLockNext(_context, format.videoMode, _info.usbDriver ? format.frameRate : 3)))
    return false;
  // Without the USB driver the grab was started with rate code 3. A format with code 4, or with 6
  // and above, then gets its own rate through register 0x600; a failure here is logged and the
  // start goes on.
  if (!_info.usbDriver && (format.frameRate == 4 || format.frameRate >= 6))
    call("flycaptureSetCameraRegister",
         _driver->setCameraRegister(_context, 0x600,
                                    flyCaptureFrameRateToRegisterVal(static_cast<unsigned int>(format.frameRate))));
  if (resetFrameNumber)
    _frameTimer.reset();
  _is_running = true;

  // The live slaves are collected under the link mutex and started after it is released: each
  // slave's start takes that same mutex, which is not recursive, and would block. The strong
  // pointers keep the slaves alive meanwhile, and expired links are removed on the way.
  std::vector<std::shared_ptr<PtGreyCameraContext>> slaves;
  {
    std::lock_guard<std::mutex> links(syncLinkMutex());
    for (auto slave = _slaves.begin(); slave != _slaves.end();) {
      if (auto live = slave->lock()) {
        slaves.push_back(std::move(live));
        ++slave;
      } else {
        slave = _slaves.erase(slave);
      }
    }
  }
  if (slaves.empty())
    return true;
  // This context's handle comes first in the list, followed by those of the slaves.
  std::vector<cd::Context> handles{_context};
  for (const auto& slave : slaves) {
    handles.push_back(slave->_context);
    slave->start(true);
  }
  if (handles.size() > 1)
    call("flycaptureSyncForLockNext",
         _driver->syncForLockNext(handles.data(), static_cast<unsigned int>(handles.size())));
  return true;
}

bool PtGreyCameraContext::stop()
{
  ov::thread::Lock lock(_mutex);
  if (!_is_running)
    return true;
  // Must run while _is_running is still set, because processPendingUnlocks discards the entries of
  // a stopped context.
  processPendingUnlocks();
  // If this was the last handle of a shared image, its unlock is queued now and stays queued until
  // initBuffers clears it.
  _previousImage.reset();
  _is_running = false;
  if (!call("flycaptureStop", _driver->stop(_context)))
    return false;
  // Makes the next start register a new set of buffers with the driver.
  _buffersStale = true;
  return true;
}

// Counts the buffer it locks. Each success has to be balanced by one unlock, made directly for a
// copied frame or through the queue for a shared one; otherwise the count reaches lockLimit and
// the precondition fails.
bool PtGreyCameraContext::lockNext(cd::ImageRecord& image)
{
  DEBUG_PRECONDITION(_is_running);
  DEBUG_PRECONDITION(_num_locked < lockLimit());
  if (!call("flycaptureLockNext", _driver->lockNext(_context, &image)))
    return false;
  ++_num_locked;
  return true;
}

bool PtGreyCameraContext::unlock(int bufferIndex)
{
  if (!call("flycaptureUnlock", _driver->unlock(_context, static_cast<unsigned int>(bufferIndex))))
    return false;
  --_num_locked;
  return true;
}

// Runs on whichever thread drops the last handle of an image. It takes only the queue's mutex, so
// the release does not wait for a grab, which holds _mutex, and makes no driver call itself.
void PtGreyCameraContext::queueUnlock(const unsigned char* memoryBlock, int bufferIndex)
{
  std::lock_guard<std::mutex> pending(_pendingUnlockMutex);
  _pendingUnlocks.emplace_back(memoryBlock, bufferIndex);
}

// Carries out the unlocks that released images have queued. Callers hold _mutex, because the
// driver and _num_locked are used here.
void PtGreyCameraContext::processPendingUnlocks()
{
  std::lock_guard<std::mutex> pending(_pendingUnlockMutex);
  while (!_pendingUnlocks.empty()) {
    const auto [address, index] = _pendingUnlocks.front();
    _pendingUnlocks.pop_front();
    if (index < 0 || index >= static_cast<int>(_ptgrey_image_buffer.size()) || !_is_running)
      continue;
    const auto& buffers = _conversionBuffers.empty() ? _ptgrey_image_buffer : _conversionBuffers;
    // An unlock queued for an image of an earlier buffer set carries another address and is
    // dropped, so it cannot free the new buffer that has the same index.
    if (buffers[static_cast<std::size_t>(index)]->memoryBlock() == address)
      unlock(index);
  }
}

// Checks index, dimensions, pixel format and size before any pixel is read. On failure it also
// gives the lock back, so the caller must not unlock the record again.
bool PtGreyCameraContext::checkLockedImage(const cd::ImageRecord& image)
{
  // The record comes from the driver: a frame that does not fit its buffer is not read.
  const int n = static_cast<int>(_ptgrey_image_buffer.size());
  const bool indexFits = image.bufferIndex >= 0 && image.bufferIndex < n;
  bool fits = indexFits && image.rows > 0 && image.columns > 0 && image.stride > 0 &&
              flyCapturePixelFormatToImageCode(image.pixelFormat) >= 0;
  if (fits) {
    const PtGreyImageMemory& buffer = *_ptgrey_image_buffer[static_cast<std::size_t>(image.bufferIndex)];
    // Rounds a row up to whole bytes: 641 columns of 12 bits are 7692 bits, or 961.5 bytes, and
    // give 962. The 64-bit arithmetic keeps large dimensions from overflowing.
    const long long rowBytes = (static_cast<long long>(image.columns) * flyCapturePixelFormatBits(image.pixelFormat) + 7) / 8;
    // Each row must fit its stride, and all rows at full stride must fit the buffer. The casts to
    // unsigned rely on the checks above that rows and stride are positive.
    fits = rowBytes <= image.stride &&
           static_cast<unsigned long long>(image.rows) * static_cast<unsigned long long>(image.stride) <= buffer.size();
  }
  if (fits)
    return true;
  warnPtGreyCameraContext(
      "flycaptureLockNext returned an image that does not fit its buffer: index " +
      std::to_string(image.bufferIndex) + ", " + std::to_string(image.columns) + " x " +
      std::to_string(image.rows) + ", stride " + std::to_string(image.stride));
  if (indexFits)
    unlock(image.bufferIndex);
  else
    --_num_locked; // the driver holds no buffer the context could unlock
  return false;
}

// Grabs one image under the lock and fills frame with its times, number and picture. The steps
// are: release returned buffers, lock and check the next one, convert it if needed, share or copy
// it, reduce reflections, and run prepare. False means that the context is stopped or that the
// grab failed and a restart was tried.
bool PtGreyCameraContext::nextFrame(const std::shared_ptr<PtGreyCameraContext>& context_ptr,
                                    ov::camera::VideoFrame& frame, const PrepareFunction& prepare)
{
  DEBUG_PRECONDITION(context_ptr);
  DEBUG_PRECONDITION(context_ptr.get() == this);
  ov::thread::Lock lock(_mutex);
  if (!_is_running)
    return false;
  // Done before locking, so that buffers returned since the last frame count as free again and
  // lockNext finds room under the limit.
  processPendingUnlocks();

  cd::ImageRecord record;
  if (!lockNext(record) || !checkLockedImage(record)) {
    abortAndTryRestart();
    return false;
  }
  const auto index = static_cast<std::size_t>(record.bufferIndex);
  std::shared_ptr<PtGreyImageMemory> memory = _ptgrey_image_buffer[index];
  unsigned char* data = memory->memoryBlock();
  int stride = record.stride;
  int pixelFormat = record.pixelFormat;
  if (!_conversionBuffers.empty()) {
    const std::shared_ptr<PtGreyImageMemory>& converted = _conversionBuffers[index];
    cd::ConversionImage destination = converted->toFlyCaptureImage();
    cd::ImageRecord source = record;
    // The conversion reads from the context's own buffer for this index, the one whose size was
    // checked, and not from the address in the record.
    source.data = data;
    // When the conversion fails, the frame goes on with the grabbed data, stride and pixel format.
    if (_driver->convertImage(_context, source, &destination) == cd::kOk) {
      memory = converted;
      data = converted->memoryBlock();
      stride = converted->bytesPerRow();
      pixelFormat = kPixelFormatBgr;
    }
  }

  _frameTimer.update(record.sequenceNumber, record.timeStamp);
  frame.setUtcTime(_frameTimer.utcTime());
  frame.setUpTime(Timer::currentUpTime());
  frame.setFrameNumber(_frameTimer.frameNumber());

  const ov::vector::iVector2 size(record.columns, record.rows);
  std::shared_ptr<ov::image::ImageBase> image =
      ov::image::ops::create::create(static_cast<ov::image::ImageCode>(flyCapturePixelFormatToImageCode(pixelFormat)),
                                     ov::vector::iVector2(0, 0));
  // _num_locked already includes this buffer. With a capacity of 16 the image is shared while the
  // count is at most 15; at 16 it is copied and unlocked, which leaves room for the next lock.
  // With a capacity of 0 each frame is copied. The stride must also be a multiple of 32: 1920 can
  // be shared, 1932 is copied.
  if (stride % 32 == 0 && _num_locked < _max_locked) {
    image->shareMemory(size, data, stride,
                       std::make_shared<PtGreyBufferManager>(context_ptr, memory, record.bufferIndex));
  } else {
    Debug::logMessage("Deep copy!", DEBUG_CODE_LOCATION);
    image->deepCopyMemory(size, data, stride);
    if (!unlock(record.bufferIndex)) {
      abortAndTryRestart();
      return false;
    }
  }

  std::shared_ptr<ov::image::ImageBase> source = image;
  if (_reflectionMinimize) {
    // minimizeReflections gives a new image or the latest one itself, both ours to prepare.
    source = std::const_pointer_cast<ov::image::ImageBase>(minimizeReflections(image, _previousImage));
    // Keeps the unprocessed image for the next comparison. If it shares a driver buffer, that
    // buffer stays locked for at least one frame longer.
    _previousImage = image;
  }
  // Runs last, on the image that already has its reflections reduced, and may replace it.
  if (prepare)
    source = prepare(source);
  frame.setSourceImage(source);
  if (!(_num_locked < lockLimit()))
    Debug::Private::raiseContractFailure("Postcondition failure: ", "_num_locked < _max_locked", DEBUG_CODE_LOCATION);
  return true;
}

// Stops the driver, pauses, switches a register bit, and replaces the driver context before
// starting again. nextFrame calls it with _mutex held, so other calls that need the lock wait
// through the pause too.
void PtGreyCameraContext::abortAndTryRestart()
{
  warnPtGreyCameraContext("Camera has stopped responding. Attempting to restart the camera.");
  call("flycaptureStop", _driver->stop(_context));
  ov::thread::msleep(restartPauseMilliseconds.load());
  std::uint32_t power = 0;
  if (_driver->getCameraRegister(_context, 0x610, &power) == cd::kOk) {
    // Bit 31 is flipped, written, flipped back and written again, so the register ends with the
    // value that was read: 0x80000000 becomes 0 and then 0x80000000 again.
    power ^= 0x80000000u;
    call("flycaptureSetCameraRegister", _driver->setCameraRegister(_context, 0x610, power));
    power ^= 0x80000000u;
    call("flycaptureSetCameraRegister", _driver->setCameraRegister(_context, 0x610, power));
  }
  call("flycaptureDestroyContext", _driver->destroyContext(_context));
  if (!call("flycaptureCreateContext", _driver->createContext(&_context)))
    return;
  // Cleared first, because setFormatIndex and initBuffers require a stopped context and start
  // would otherwise return at once. The new driver context knows no buffers yet, hence the stale
  // mark.
  _is_running = false;
  _buffersStale = true;
  setFormatIndex(_formatIndex, -1, true);
  start(false);
  // Set whatever start returned, so that the next nextFrame grabs again and, if that fails, makes
  // another attempt; with false it would return before trying.
  _is_running = true;
}

void PtGreyCameraContext::resetFrameNumber()
{
  ov::thread::Lock lock(_mutex);
  _frameTimer.reset();
}

// Switching off also drops the kept image, so that it no longer holds a driver buffer and is not
// compared with a much later frame.
void PtGreyCameraContext::setReflectionMinimize(bool on)
{
  ov::thread::Lock lock(_mutex);
  _reflectionMinimize = on;
  if (!on)
    _previousImage.reset();
}

void PtGreyCameraContext::detachSync(const std::shared_ptr<PtGreyCameraContext>& context)
{
  if (!context)
    return;
  std::lock_guard<std::mutex> links(syncLinkMutex());
  detachSyncLocked(*context);
}

// Expects the link mutex to be held. A context with a live master is taken off that master's list,
// together with any expired entries; a context without one gives up its own slaves instead.
void PtGreyCameraContext::detachSyncLocked(PtGreyCameraContext& context)
{
  if (const auto master = context._master.lock()) {
    auto& slaves = master->_slaves;
    slaves.erase(std::remove_if(slaves.begin(), slaves.end(),
                                [&](const std::weak_ptr<PtGreyCameraContext>& slave) {
                                  const auto live = slave.lock();
                                  return !live || live.get() == &context;
                                }),
                 slaves.end());
    context._master.reset();
  } else {
    context._slaves.clear();
  }
}

bool PtGreyCameraContext::linkSyncMaster(const std::shared_ptr<PtGreyCameraContext>& master,
                                         const std::shared_ptr<PtGreyCameraContext>& slave)
{
  if (!master || !slave)
    return false;
  std::lock_guard<std::mutex> links(syncLinkMutex());
  // Chains are not supported: the chosen master leaves its own master first.
  if (master->_master.lock())
    detachSyncLocked(*master);
  // The slave leaves its old master or drops its own slaves before it is linked. The master is
  // detached only if it has a live master itself: for one without, detachSyncLocked would clear
  // the slaves it already serves.
  detachSyncLocked(*slave);
  slave->_master = master;
  master->_slaves.push_back(slave);
  return true;
}

// This and the register and property calls that follow take _mutex, so they do not overlap a grab
// or a restart that is replacing _context. The result tells whether the driver reported success; a
// failure has been logged.
bool PtGreyCameraContext::getCameraRegister(std::uint32_t offset, std::uint32_t& value)
{
  ov::thread::Lock lock(_mutex);
  return call("flycaptureGetCameraRegister", _driver->getCameraRegister(_context, offset, &value));
}

bool PtGreyCameraContext::setCameraRegister(std::uint32_t offset, std::uint32_t value)
{
  ov::thread::Lock lock(_mutex);
  return call("flycaptureSetCameraRegister", _driver->setCameraRegister(_context, offset, value));
}

bool PtGreyCameraContext::getCameraPropertyRangeEx(int property, cd::PropertyRange& range)
{
  ov::thread::Lock lock(_mutex);
  return call("flycaptureGetCameraPropertyRangeEx", _driver->getCameraPropertyRangeEx(_context, property, &range));
}

bool PtGreyCameraContext::getCameraProperty(int property, long& valueA, long& valueB, bool& autoMode)
{
  ov::thread::Lock lock(_mutex);
  return call("flycaptureGetCameraProperty",
              _driver->getCameraProperty(_context, property, &valueA, &valueB, &autoMode));
}

bool PtGreyCameraContext::getCameraPropertyEx(int property, cd::PropertyFlags& flags, int& valueA, int& valueB)
{
  ov::thread::Lock lock(_mutex);
  return call("flycaptureGetCameraPropertyEx",
              _driver->getCameraPropertyEx(_context, property, &flags, &valueA, &valueB));
}

bool PtGreyCameraContext::setCameraPropertyEx(int property, const cd::PropertyFlags& flags, int valueA, int valueB)
{
  ov::thread::Lock lock(_mutex);
  return call("flycaptureSetCameraPropertyEx",
              _driver->setCameraPropertyEx(_context, property, flags, valueA, valueB));
}

bool PtGreyCameraContext::getCameraAbsPropertyRange(int property, cd::AbsPropertyRange& range)
{
  ov::thread::Lock lock(_mutex);
  return call("flycaptureGetCameraAbsPropertyRange", _driver->getCameraAbsPropertyRange(_context, property, &range));
}

bool PtGreyCameraContext::getCameraAbsPropertyEx(int property, cd::PropertyFlags& flags, float& value)
{
  ov::thread::Lock lock(_mutex);
  return call("flycaptureGetCameraAbsPropertyEx",
              _driver->getCameraAbsPropertyEx(_context, property, &flags, &value));
}

bool PtGreyCameraContext::setCameraAbsPropertyEx(int property, const cd::PropertyFlags& flags, float value)
{
  ov::thread::Lock lock(_mutex);
  return call("flycaptureSetCameraAbsPropertyEx",
              _driver->setCameraAbsPropertyEx(_context, property, flags, value));
}

// A driver error is logged and reported as 0 channels.
int PtGreyCameraContext::numMemoryChannels()
{
  unsigned int current = 0;
  unsigned int count = 0;
  if (const cd::Result code = _driver->getMemoryChannel(_context, &current, &count)) {
    warnPtGreyCameraContext(cd::boundedText(_driver->errorToString(code)));
    return 0;
  }
  return static_cast<int>(count);
}

// Refused while the camera runs, with a warning and false.
bool PtGreyCameraContext::restoreFromMemoryChannel(int channel)
{
  if (_is_running) {
    warnPtGreyCameraContext("Cannot restore memory channel while running");
    return false;
  }
  return call("flycaptureRestoreFromMemoryChannel",
              _driver->restoreFromMemoryChannel(_context, static_cast<unsigned int>(channel)));
}

bool PtGreyCameraContext::hasDriverControlPanel()
{
  std::string refusal;
  const bool found = cd::loadDialogLibrary(&refusal) != nullptr;
  // Said once: the library's answer is kept for the process.
  if (!refusal.empty())
    warnPtGreyCameraContext(refusal + "; the camera driver's settings dialog is not offered");
  return found;
}

// The dialog context is created at the first call and kept in _dialog until the destructor, so
// later calls reuse it. Without the dialog library the call does nothing.
void PtGreyCameraContext::showCameraDriverControlPanel(std::uintptr_t parentWindow)
{
  cd::DialogLibrary* dialogs = cd::loadDialogLibrary();
  if (dialogs == nullptr)
    return;
  if (_dialog == nullptr) {
    cd::DialogContext dialog = nullptr;
    if (const cd::Result code = dialogs->createContext(&dialog)) {
      warnPtGreyCameraContext("pgrcamguiCreateContext failed. Unable to create gui context: " +
                              std::to_string(code));
      return;
    }
    _dialog = dialog;
    if (const cd::Result code = dialogs->initializeSettingsDialog(_dialog, _context)) {
      warnPtGreyCameraContext("pgrcamguiInitializeSettingsDialog failed: " + std::to_string(code));
      return;
    }
  }
  bool shown = false;
  if (const cd::Result code = dialogs->getSettingsWindowState(_dialog, &shown)) {
    warnPtGreyCameraContext("pgrcamguiGetSettingsWindowState failed: " + std::to_string(code));
    return;
  }
  // The library offers a toggle, so the state is asked first; toggling a window that is already
  // shown would hide it.
  if (!shown)
    dialogs->toggleSettingsWindowState(_dialog, parentWindow);
}

} // namespace CameraPack::PtGrey
