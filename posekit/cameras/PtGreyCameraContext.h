#pragma once
// CameraPack::PtGrey::PtGreyCameraContext: the driver side of one open
// industrial camera. It owns the driver context and the buffers the driver
// grabs into, starts and stops capture, turns each locked buffer into a frame
// (sharing the driver memory with the image when it can, copying when it
// must), restarts a camera that stopped responding, starts and synchronises
// the cameras linked to it as slaves, and offers register, property,
// memory-channel and settings-dialog access.
//
//   auto context = std::make_shared<PtGreyCameraContext>(info, 0, 16, -1);
//   context->start(true);
//   context->nextFrame(context, frame, {});
//
// Threading: a recursive context lock serialises start, stop, format changes,
// device access and each whole nextFrame. Images are released on any thread:
// their memory owners only queue the unlock (queueUnlock, under a lock of its
// own), and the grab thread performs it. Lock order: a master before its
// slave; the context lock before the pending-unlock lock. The sync links of
// all contexts share one lock of their own, taken last: no other lock is
// taken while it is held.

#include "platform/cameradriver/CameraDriver.h"
#include "posekit/cameras/PtGreyFrameTimer.h"
#include "posekit/cameras/PtGreyInfo.h"
#include "posekit/foundation/Mutex.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ov::image {
class ImageBase;
}
namespace ov::camera {
class VideoFrame;
}

namespace CameraPack::PtGrey {

class PtGreyImageMemory;

class PtGreyCameraContext
{
public:
  using PrepareFunction = std::function<std::shared_ptr<ov::image::ImageBase>(const std::shared_ptr<ov::image::ImageBase>&)>;

  /// The driver always owns this many buffers more than may be locked.
  static constexpr int MIN_NUM_UNLOCKED_BUFFERS = 3;

  /// - requires: "buffer_capacity >= 0", "format_index >= 0",
  ///   "format_index < (int)info._formats.size()"; a driver.
  /// - throws: Debug::Error<CameraPack::Camera> "flycaptureCreateContext failed: ".
  PtGreyCameraContext(const PtGreyCameraInfo& info, int format_index, int buffer_capacity, int memory_channel);
  /// Stops a running capture before the driver context goes.
  ~PtGreyCameraContext();
  PtGreyCameraContext(const PtGreyCameraContext&) = delete;
  PtGreyCameraContext& operator=(const PtGreyCameraContext&) = delete;

  const PtGreyCameraInfo& info() const noexcept { return _info; }
  /// lockLimit < 0 keeps the capacity.
  /// - requires: "format_index >= 0", "format_index < (int)_info._formats.size()", "!_is_running".
  void setFormatIndex(int format_index, int lockLimit, bool force);
  int formatIndex() const noexcept { return _formatIndex; }
  bool isRunning() const noexcept { return _is_running; }
  int bufferCapacity() const;
  bool reflectionMinimize() const;

  /// Makes the driver buffers again when they are stale.
  void initBuffers();
  bool start(bool resetFrameNumber);
  bool stop();

  /// Locks the next frame and fills `frame` with it.
  /// - requires: "context_ptr", "context_ptr.get() == this".
  bool nextFrame(const std::shared_ptr<PtGreyCameraContext>& context_ptr, ov::camera::VideoFrame& frame,
                 const PrepareFunction& prepare);

  void resetFrameNumber();
  void setReflectionMinimize(bool on);

  static bool linkSyncMaster(const std::shared_ptr<PtGreyCameraContext>& master,
                             const std::shared_ptr<PtGreyCameraContext>& slave);
  static void detachSync(const std::shared_ptr<PtGreyCameraContext>& context);

  /// Callable from any thread: the grab thread unlocks the buffer later.
  void queueUnlock(const unsigned char* memoryBlock, int bufferIndex);

  bool getCameraRegister(std::uint32_t offset, std::uint32_t& value);
  bool setCameraRegister(std::uint32_t offset, std::uint32_t value);
  bool getCameraPropertyRangeEx(int property, ::platform::cameradriver::PropertyRange& range);
  bool getCameraProperty(int property, long& valueA, long& valueB, bool& autoMode);
  bool getCameraPropertyEx(int property, ::platform::cameradriver::PropertyFlags& flags,
                           int& valueA, int& valueB);
  bool setCameraPropertyEx(int property, const ::platform::cameradriver::PropertyFlags& flags,
                           int valueA, int valueB);
  bool getCameraAbsPropertyRange(int property, ::platform::cameradriver::AbsPropertyRange& range);
  bool getCameraAbsPropertyEx(int property, ::platform::cameradriver::PropertyFlags& flags,
                              float& value);
  bool setCameraAbsPropertyEx(int property, const ::platform::cameradriver::PropertyFlags& flags,
                              float value);
  int numMemoryChannels();
  bool restoreFromMemoryChannel(int channel);

  /// Whether the settings-dialog library is there; looked for once per process.
  static bool hasDriverControlPanel();
  /// Shows the driver's settings dialog over the native window `parentWindow` (0: none).
  void showCameraDriverControlPanel(std::uintptr_t parentWindow);

  /// The pause of a restart, 1000 ms; tests shorten it.
  static void setRestartPauseForTesting(int milliseconds);

private:
  class PtGreyBufferManager;

  int lockLimit() const noexcept;
  bool lockNext(::platform::cameradriver::ImageRecord& image);
  bool unlock(int bufferIndex);
  void processPendingUnlocks();
  void abortAndTryRestart();
  bool checkLockedImage(const ::platform::cameradriver::ImageRecord& image);
  bool call(const char* name, ::platform::cameradriver::Result code);
  /// detachSync with the link lock held.
  static void detachSyncLocked(PtGreyCameraContext& context);

  PtGreyCameraInfo _info;
  int _formatIndex;
  bool _reflectionMinimize = false;
  int _max_locked;
  int _num_locked = 0;
  ::platform::cameradriver::Driver* _driver;
  ::platform::cameradriver::Context _context = nullptr;
  std::vector<std::shared_ptr<PtGreyImageMemory>> _ptgrey_image_buffer;
  std::vector<std::shared_ptr<PtGreyImageMemory>> _conversionBuffers;
  std::vector<unsigned char*> _bufferAddresses;
  std::deque<std::pair<const unsigned char*, int>> _pendingUnlocks;
  std::mutex _pendingUnlockMutex;
  mutable ov::thread::Mutex _mutex;
  PtGreyFrameTimer _frameTimer;
  bool _is_running = false;
  bool _buffersStale = true;
  std::vector<std::weak_ptr<PtGreyCameraContext>> _slaves;
  std::weak_ptr<PtGreyCameraContext> _master;
  ::platform::cameradriver::DialogContext _dialog = nullptr;
  std::shared_ptr<const ov::image::ImageBase> _previousImage;
};

} // namespace CameraPack::PtGrey
