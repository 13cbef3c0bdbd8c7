#pragma once
// The capture thread: reads the 3D camera's frames from its capture node,
// pushes them into the tracking library's image-push camera, and steers the
// infrared level from their brightness.

#include "viewhub/AutoIrExposure.h"
#include "viewhub/CaptureDeviceList.h"

#include "platform/videocapture/CaptureSystem.h"
#include "posekit/ov_api.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace viewhub {

/// A failed device call: the call's text and its errno.
class CaptureError : public std::runtime_error
{
public:
  CaptureError(const std::string& call, int error);
  int error() const noexcept { return _error; }

private:
  int _error;
};

/// Reads one device's frames on a thread of its own and pushes each into the
/// tracking library.
///
/// Frames are shared with the library whenever it takes the driver's memory
/// as it is: the buffer then goes back to the driver only when the library
/// releases the image (the process-wide image release callback). While fewer
/// than 2 buffers remain with the driver, a frame is copied instead, so the
/// driver never runs dry. MJPG frames are decoded into BGRA and copied.
///
/// Threads: the constructor, stop, testRead and the destructor on the
/// owner's thread; the capture thread reads, pushes and runs the infrared
/// control; the release callback comes on library threads.
class CaptureSource
{
public:
  /// Pushes a frame into the tracking library; answers its return code. The
  /// default pushes into the camera with ovCameraImagePushBlock (1000 ms).
  using PushTarget =
      std::function<ovReturnCode(const ovCameraVideoFrame& frame, const ovCameraLensParams& lens)>;

  struct Seams
  {
    PushTarget push;           ///< empty: the camera
    AutoIrExposure::Setter ir; ///< empty: Camera_SetIR_value
  };

  /// When the capture thread starts: with the source, or at start().
  enum class Thread { Now, Later };

  /// Opens the device's node in the media type, maps 16 driver buffers and
  /// starts streaming and (with Thread::Now) the capture thread. Throws
  /// CaptureError when a device call fails, std::invalid_argument for an
  /// index out of range.
  CaptureSource(const CaptureDeviceList& devices, int deviceIndex, int mediaTypeIndex,
                ovCameraHandle camera, const ovCameraLensParams& calibration, Seams seams = {},
                Thread thread = Thread::Now);
  /// Stops the thread, hands the driver's buffers back and closes the node.
  /// Buffers the library still holds stay mapped until it releases them.
  ~CaptureSource();
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;

  /// Starts the capture thread of a source made with Thread::Later. Once;
  /// nothing after stop.
  void start();

  /// Ends the capture thread: within its 100 ms wait plus one push. Again
  /// does nothing.
  void stop();

  /// One frame taken from the driver (waiting up to waitMs) and given back at
  /// once, unused; call before the thread runs or after stop, from any one
  /// thread.
  static constexpr int kTestReadMs = 2000;
  bool testRead(int waitMs = kTestReadMs);

  /// Whether the image release callback is registered with the library: from
  /// the first capture source until the last one goes.
  static bool releaseCallbackRegistered();

  /// After ovAPIQuit: no further call into the tracking library, from any
  /// capture source. Process-wide, until setLibraryInitialised.
  static void setLibraryQuit() noexcept;
  /// After a new ovAPIInit: capture sources made from now on call the
  /// library again.
  static void setLibraryInitialised() noexcept;

  /// One filled buffer: laid out, measured for the infrared control, and
  /// pushed; true when the push succeeded. sampleTime on CLOCK_MONOTONIC, in
  /// 100-ns units. Capture thread only (public for the benchmark).
  bool processSample(std::uint32_t index, std::uint32_t bytesUsed, std::int64_t sampleTime);

  /// The buffers the driver holds now (queued, to be filled).
  int buffersWithDriver() const;

  /// CLOCK_REALTIME - CLOCK_MONOTONIC at the start, in 100-ns units.
  std::int64_t realtimeOffset() const noexcept { return _realtimeOffset; }

private:
  static void imageReleased(ovImageInfo info);
  void threadProc();
  bool readSample();
  void giveBack(std::uint32_t index);
  bool pushImage(ovImageInfo& info, ovImageMemoryCopyMode mode, std::int64_t sampleTime,
                 std::int64_t bufferIndex);
  bool decodeJpeg(std::uint32_t index, std::uint32_t bytesUsed, std::int64_t sampleTime);

  ovCameraHandle _camera;
  ovCameraLensParams _calibration;
  PushTarget _push;
  CaptureMediaType _type;
  std::string _path;
  int _handle = -1;
  std::uint32_t _bytesPerLine = 0;
  std::uint32_t _sizeImage = 0;
  std::vector<platform::videocapture::MappedBuffer> _buffers;
  std::int64_t _realtimeOffset = 0;
  AutoIrExposure _ir;
  std::vector<std::uint8_t> _scratch;
  bool _warnedShort = false;

  std::atomic<bool> _running{false};
  bool _stopped = false;
  std::mutex _waitMutex;
  std::condition_variable _wake;
  std::thread _thread;

  // The buffers shared with the library, by their first plane address, and
  // how many the driver holds.
  mutable std::mutex _pendingMutex;
  std::map<const void*, std::uint32_t> _pending;
  int _withDriver = 0;
};

} // namespace viewhub
