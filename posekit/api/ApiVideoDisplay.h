#pragma once
// The video display family of the C interface: windows that show an engine's
// camera image with its overlays, and record what they show.
//
// Each window is a VideoDisplayOSAdapter: a top-level widget (or one embedded
// into a native parent window) that hosts one videoLib::VideoDisplay, which the
// engine feeds once the display is registered with it. The adapter's address
// is the client's handle, the key of displayRegistry; displayEngineMap keeps
// the engine each display was made for, and forgets the engine (not the
// display) when the engine is destroyed through the interface.
//
// Threading: every function runs under apiMutex. Adapters are made, shown,
// re-parented and destroyed on the main thread only; the last owner of one
// that goes on another thread hands its deletion to the main thread's event
// loop. Flags and recording take the engine's, the controls' and the
// recorder's locks under apiMutex.

#include "posekit/ov_api.h"

#include <QWidget>

#include <memory>

class QWindow;
namespace ov::engine {
class EngineInterface;
}
namespace videoLib {
class VideoDisplay;
}

namespace ov::miravue {

class ApiSite;

class VideoDisplayOSAdapter : public QWidget
{
  Q_OBJECT

public:
  /// A 320 x 240 window hosting a display of the back end (QPainter or OpenGL), with
  /// interactive zoom and pan, inside parent (0: top-level).
  VideoDisplayOSAdapter(ovNativeWindow parent, bool use_qpainter);
  /// Unregisters itself (unless the registries are being cleared), then goes with its display.
  ~VideoDisplayOSAdapter() override;

  videoLib::VideoDisplay& display() const noexcept { return *_display; }
  ovNativeWindow parentWindow() const noexcept { return _parent; }
  /// Shows (show 1) or hides the window.
  void showWindow(bool show);
  /// A new parent is stored and, on X11 only, the window embedded into it; 0 is only
  /// stored; the current one changes nothing.
  void setParentWindow(ovNativeWindow parent);

  /// The adapter's native window (made when it has none yet).
  ovReturnCode getWindowHandle(ovNativeWindow* window);
  /// The engine the display was made for: -1 with a warning when there is none, or when it
  /// has been destroyed.
  ovReturnCode enginePtr(std::shared_ptr<ov::engine::EngineInterface>& engine);
  ovReturnCode setFlags(ovVideoDisplayFlags flags);
  ovReturnCode getFlags(ovVideoDisplayFlags* flags);
  ovReturnCode recordingStart(ovStringHandle file_name, int32_t realtime_compression);
  ovReturnCode recordingStop();
  ovReturnCode recordingCancel();
  ovReturnCode recordingStatus(ovVideoDisplayRecordingState* state);

private:
  /// Embeds the native window into the parent (X11).
  void embed(ovNativeWindow parent);
  /// Stops or cancels a recording, then lets the engine paint only while shown.
  ovReturnCode endRecording(const ApiSite& site, bool keep);

  ovNativeWindow _parent = 0;
  videoLib::VideoDisplay* _display = nullptr;
  /// The parent as Qt sees it, while the window is embedded.
  QWindow* _embedder = nullptr;
};

/// True for a non-null, registered handle. Under apiMutex.
bool displayExists(ovVideoDisplayHandle handle);
/// Detaches the display from its engine and from the registries; the adapter goes with its
/// last owner. Takes apiMutex itself.
void unregisterDisplay(VideoDisplayOSAdapter* adapter);
/// Before an engine destroyed through the interface goes: its displays stay registered and
/// visible, but lose their engine.
void unregisterEngineDisplays(const ov::engine::EngineInterface* engine);
/// Shut-down: empties the map and the registry; the displays go without calling their engines.
void clearDisplayRegistries();

} // namespace ov::miravue
