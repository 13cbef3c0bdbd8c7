#pragma once
// The tracking server's object: what the display side reads and sets, and
// the per-pose step that turns each head pose into the display's x-offset and
// pitch. The tracking run it serves is TrackingRun's; its bus interface is
// ManifoldsEntryService's.

#include "viewhub/DisplayOffsets.h"

#include "posekit/ov_api.h"

#include <atomic>
#include <mutex>

namespace viewhub {

/// A head pose as the tracking library delivers it.
struct HeadPoseSample
{
  float position[3] = {0, 0, 0}; ///< metres, camera coordinates
  float rotation[3] = {0, 0, 0}; ///< radians
  float confidence = 0;          ///< 0: no head
};

/// The 3D window and its interleaving format, passed through to every refresh.
struct WindowRecord
{
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  int format = 0;
};

/// The head as last stored: the last accepted position in millimetres (or the
/// fixed point) and the last accepted rotation in radians.
struct StoredHead
{
  float position[3] = {0, 0, 0};
  float rotation[3] = {0, 0, 0};
};

/// The server object. One per process.
///
/// Threads: onHeadPose runs on the tracking library's pipeline thread; the
/// setters and getters on the server's main thread and its watchdog. Every
/// member function is thread-safe. Single values are atomics; the window
/// record and the stored head (with the last offsets sent) are each copied
/// whole under a small lock of their own, so a refresh never combines two
/// windows and a reader never sees half a pose. The pose path neither
/// allocates nor takes any other lock; it blocks only in RefreshData.
class CVXManifoldsEntry
{
public:
  CVXManifoldsEntry() = default;
  CVXManifoldsEntry(const CVXManifoldsEntry&) = delete;
  CVXManifoldsEntry& operator=(const CVXManifoldsEntry&) = delete;

  /// The head pose callback of the tracking library; user_data is the object.
  /// Uses the head position, rotation and confidence; the frame is not used.
  static void onHeadPose(void* user_data, ovEngineHeadPoseData head_pose,
                         ovCameraVideoFrame video_frame);

  /// One head pose. Per pose, unless the
  /// shutdown has started: judges the pose against the acceptance window
  /// (wider while tracked than while lost), stores it, and calls the display
  /// controller's RefreshData exactly once.
  void handleHeadPose(const HeadPoseSample& pose) noexcept;

  /// The constants of the offset formulas and the offsets sent while no pose
  /// has been accepted (the controller's VXGetXoff and VXGetPitch).
  void setDisplayConstants(const DisplayConstants& constants, DisplayOffsets initial) noexcept;
  DisplayConstants displayConstants() const noexcept;

  void setWindowRecord(const WindowRecord& window) noexcept;
  WindowRecord windowRecord() const noexcept;

  StoredHead storedHead() const noexcept;
  /// The x-offset and pitch last sent (or the initial ones).
  DisplayOffsets lastOffsets() const noexcept;

  bool lost() const noexcept { return _lost.load(); }
  void setLost(bool lost) noexcept { _lost.store(lost); }
  bool fixedPoint() const noexcept { return _fixedPoint.load(); }
  void setFixedPoint(bool on) noexcept { _fixedPoint.store(on); }
  bool eco() const noexcept { return _eco.load(); }
  void setEco(bool on) noexcept { _eco.store(on); }
  float xoffAdd() const noexcept { return _xoffAdd.load(); }
  void setXoffAdd(float xoffadd) noexcept { _xoffAdd.store(xoffadd); }
  /// The result of the last RefreshData of a pose.
  int lastRefreshResult() const noexcept { return _lastRefreshResult.load(); }
  bool shutdownStarted() const noexcept { return _shutdownStarted.load(); }
  /// Set by every teardown before it stops the engine; never cleared. No pose
  /// calls the display controller afterwards.
  void startShutdown() noexcept { _shutdownStarted.store(true); }

  // The display side's parameters, stored for the clients; only fixed
  // point, eco, the window and the addend reach the poses.
  /// The camera frame rate the clients are told: always 90.
  static constexpr unsigned kCameraFps = 90;
  float angle() const noexcept { return _angle.load(); }
  void setAngle(float angle) noexcept { _angle.store(angle); }
  float focus() const noexcept { return _focus.load(); }
  void setFocus(float focus) noexcept { _focus.store(focus); }
  float nearPlane() const noexcept { return _near.load(); }
  void setNearPlane(float nearPlane) noexcept { _near.store(nearPlane); }
  float farPlane() const noexcept { return _far.load(); }
  void setFarPlane(float farPlane) noexcept { _far.store(farPlane); }
  bool flat() const noexcept { return _flat.load(); }
  void setFlat(bool flat) noexcept { _flat.store(flat); }
  bool autoStereo() const noexcept { return _autoStereo.load(); }
  void setAutoStereo(bool on) noexcept { _autoStereo.store(on); }
  bool showTrackWindow() const noexcept { return _showTrackWindow.load(); }
  void setShowTrackWindow(bool show) noexcept { _showTrackWindow.store(show); }

private:
  // Written at start, before the engine runs; read by the pose path.
  DisplayConstants _constants;

  mutable std::mutex _windowMutex;
  WindowRecord _window;

  // Written by the pose path only; read by teardowns and the display side.
  mutable std::mutex _headMutex;
  StoredHead _head;
  DisplayOffsets _offsets;

  std::atomic<bool> _lost{true};
  std::atomic<bool> _fixedPoint{true};
  std::atomic<bool> _eco{false};
  std::atomic<float> _xoffAdd{0};
  std::atomic<int> _lastRefreshResult{0};
  std::atomic<bool> _shutdownStarted{false};

  std::atomic<float> _angle{0};
  std::atomic<float> _focus{0};
  std::atomic<float> _near{0};
  std::atomic<float> _far{0};
  std::atomic<bool> _flat{false};
  std::atomic<bool> _autoStereo{false};
  std::atomic<bool> _showTrackWindow{true};
};

} // namespace viewhub
