#pragma once
// The tracking run's video window: the tracking library's video display of
// the engine, titled and placed by the server.

#include "posekit/ov_api.h"

namespace viewhub {

/// The window's title and place.
inline constexpr const char* kTrackingWindowTitle = "Face Tracking";
inline constexpr int kTrackingWindowX = 4;
inline constexpr int kTrackingWindowY = 4;
inline constexpr int kTrackingWindowWidth = 640;
inline constexpr int kTrackingWindowHeight = 480;
/// The display flags of the window: the face mask only, in grey.
inline constexpr int kTrackingWindowFlags = 2;

/// Bound to the thread that owns the tracking library's Qt application.
class TrackingWindow
{
public:
  virtual ~TrackingWindow() = default;
  /// Makes the display for the engine: the QPainter back end, a display
  /// shown or hidden as asked, titled kTrackingWindowTitle and placed at
  /// (kTrackingWindowX, kTrackingWindowY) with kTrackingWindowWidth ×
  /// kTrackingWindowHeight, with the flags kTrackingWindowFlags. 0, or the
  /// tracking library's code of the step that failed; a display made before
  /// the failure stays until destroy.
  virtual int create(ovEngineHandle engine, bool visible) = 0;
  virtual bool exists() const = 0;
  /// Shows or hides the display; the result is ignored.
  virtual void show(bool visible) = 0;
  /// Destroys the display, when there is one.
  virtual void destroy() = 0;
};

} // namespace viewhub
