// The ovVideoDisplay functions: windows that show an engine's tracked video, their
// overlays and their recordings.

#include "posekit/api/ApiVideoDisplay.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiLibrary.h"
#include "posekit/api/ApiRecording.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/ApiStrings.h"
#include "posekit/api/KeptObjects.h"
#include "posekit/cameras/Camera.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/engines/DisplayControls.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineInterface.h"
#include "posekit/foundation/String.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include <QGuiApplication>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <atomic>
#include <map>
#include <string>

namespace ov::miravue {

namespace {

using ov::engine::EngineInterface;

// The starting size of both the adapter and the display inside it.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Guarded by apiMutex.
int g_videoDisplayBackEnd = OV_API_VIDEO_DISPLAY_BACKEND_OPENGL;
// Set under apiMutex, read by adapters as they go, also those deleted later on the main thread.
std::atomic<bool> g_displayRegistriesClearing{false};

// Which engine each adapter shows. The key does not own the adapter, but the value is an owner of
// the engine. An entry has two states that enginePtr tells apart: with an engine, or with an empty
// owner once unregisterEngineDisplays has run. No entry at all is a third case with its own
// warning.
std::map<VideoDisplayOSAdapter*, std::shared_ptr<EngineInterface>>& displayEngineMap()
{
  static auto& map = keptUntilUnload(new std::map<VideoDisplayOSAdapter*, std::shared_ptr<EngineInterface>>);
  return map;
}

/// Widgets go on the thread they belong to: elsewhere their deletion is posted there.
void deleteOnItsThread(VideoDisplayOSAdapter* adapter)
{
  // This is the deleter of the shared_ptr made in ovVideoDisplayCreate, so it runs on whichever
  // thread drops the last owner. deleteLater leaves the deletion to the event loop of the widget's
  // thread.
  if (adapter->thread() == QThread::currentThread())
    delete adapter;
  else
    adapter->deleteLater();
}

// A handle is the adapter's address in another type. Nothing is tested here, so the handle must
// have been found in displayRegistry first.
VideoDisplayOSAdapter& adapterOf(ovVideoDisplayHandle handle)
{
  return *reinterpret_cast<VideoDisplayOSAdapter*>(handle);
}

ovReturnCode refuseWithoutQtGui(const ApiSite& site)
{
  if (qtGuiEnabled())
    return OV_API_RC_OK;
  site.warn("Internal use of Qt GUI is disabled");
  return OV_API_RC_NOT_POSSIBLE;
}

/// The frame of the functions that test the Qt GUI rule first, then run the full frame and
/// check the handle ("NULL pointer passed." or "Invalid ovVideoDisplayHandle.").
template <class Body>
ovReturnCode adapterFrame(const ApiSite& site, ovVideoDisplayHandle handle, Body&& body)
{
  // Comes before fullFrame, so with the Qt GUI disabled the call is refused before the handle is
  // looked at, even if it is null.
  if (ovReturnCode rc = refuseWithoutQtGui(site))
    return rc;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, handle))
      return rc;
    if (ovReturnCode rc = checkHandle(site, displayRegistry(), handle))
      return rc;
    // The handle is turned into a reference only after the registry has confirmed it.
    return body(adapterOf(handle));
  });
}

/// The frame of the window-managing functions: the full frame, then the main thread, then
/// the Qt GUI rule.
template <class Body>
ovReturnCode windowFrame(const ApiSite& site, Body&& body)
{
  return fullFrame(site, [&]() -> ovReturnCode {
    // Qt allows widgets to be created and managed on the main thread only, so this precedes
    // everything the body does with them.
    if (ovReturnCode rc = checkMainThread(site))
      return rc;
    if (ovReturnCode rc = refuseWithoutQtGui(site))
      return rc;
    return body();
  });
}

/// Show and re-parent: a null handle is an invalid one too.
template <class Body>
ovReturnCode registeredWindowFrame(const ApiSite& site, ovVideoDisplayHandle handle, Body&& body)
{
  return windowFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, displayRegistry(), handle))
      return rc;
    return body(adapterOf(handle));
  });
}

// Serves two cases with one warning: the adapter has no entry in displayEngineMap, or its engine
// keeps no controls for the display.
ovReturnCode noEngine(const ApiSite& site)
{
  site.warn("No engine was found associated with the ovVideoDisplayHandle.");
  return OV_API_RC_NOT_POSSIBLE;
}

} // namespace

// ---- The adapter ----

VideoDisplayOSAdapter::VideoDisplayOSAdapter(ovNativeWindow parent, bool use_qpainter)
    : QWidget(nullptr, Qt::WindowFlags())
{
  // Without margins or spacing the display fills the whole adapter and follows its size.
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  // With this as its parent, the display belongs to the adapter and Qt deletes it in the QWidget
  // destructor, after the adapter's own destructor body has run.
  _display = new videoLib::VideoDisplay(use_qpainter, kWidth, kHeight, this, Qt::WindowFlags());
  _display->setZoomEnabled(true);
  layout->addWidget(_display);
  resize(kWidth, kHeight);
  if (parent)
    embed(parent);
}

VideoDisplayOSAdapter::~VideoDisplayOSAdapter()
{
  // Covers an adapter that goes without ovVideoDisplayDestroy, such as one whose creation failed
  // halfway. The display child still exists at this point, so the engine can be told to let it go.
  // After a normal destroy both lookups in unregisterDisplay find nothing and the call has no
  // effect.
  if (!g_displayRegistriesClearing)
    unregisterDisplay(this);
  // The parent's stand-in would take the native window with it.
  if (_embedder) {
    // windowHandle() is null while the widget has no native window, and then there is nothing to
    // detach.
    if (QWindow* window = windowHandle())
      window->setParent(nullptr);
    delete _embedder;
  }
}

void VideoDisplayOSAdapter::showWindow(bool show)
{
  if (show)
    QWidget::show();
  else
    QWidget::hide();
}

void VideoDisplayOSAdapter::setParentWindow(ovNativeWindow parent)
{
  // embed records the parent even where it cannot embed, so asking again for the same one does
  // nothing on any platform.
  if (parent == _parent)
    return;
  if (!parent) {
    _parent = 0;
    return;
  }
  embed(parent);
}

void VideoDisplayOSAdapter::embed(ovNativeWindow parent)
{
  _parent = parent;
  // Only X11 lets a window of another program's (or toolkit's) be the parent.
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    return;
  // Called for its effect: it makes Qt create the native window, without which windowHandle()
  // below would be null.
  winId();
  // Wraps the foreign window in a QWindow, which Qt needs as a parent. The result is null if the
  // platform cannot wrap it, and the window then stays where it was.
  QWindow* embedder = QWindow::fromWinId(static_cast<WId>(parent));
  if (!embedder)
    return;
  windowHandle()->setParent(embedder);
  delete _embedder;
  _embedder = embedder;
}

// winId() creates the native window if there is none yet, so a display that has never been shown
// also gets a handle.
ovReturnCode VideoDisplayOSAdapter::getWindowHandle(ovNativeWindow* window)
{
  const ApiSite site = OV_API_SITE;
  if (ovReturnCode rc = checkPointer(site, window))
    return rc;
  *window = static_cast<ovNativeWindow>(winId());
  return OV_API_RC_OK;
}

ovReturnCode VideoDisplayOSAdapter::enginePtr(std::shared_ptr<EngineInterface>& engine)
{
  const ApiSite site = OV_API_SITE;
  const auto entry = displayEngineMap().find(this);
  if (entry == displayEngineMap().end())
    return noEngine(site);
  // The entry outlives its engine with an empty owner, which is how a destroyed engine gets a
  // different warning from one that was never there.
  if (!entry->second) {
    site.warn("The engine associated with the ovVideoDisplayHandle has been destroyed.");
    return OV_API_RC_NOT_POSSIBLE;
  }
  // Copies the owner, so the engine lives at least as long as the caller's variable. On a failure
  // engine is left untouched.
  engine = entry->second;
  return OV_API_RC_OK;
}

namespace {

/// The engine of the adapter's display and the display controls it keeps for it; -1 with a
/// warning when there is no engine, or the engine keeps none (it shows no displays).
ovReturnCode controlsOf(VideoDisplayOSAdapter& adapter, const ApiSite& site,
                        std::shared_ptr<ov::engine::DisplayControls>& controls,
                        std::shared_ptr<EngineInterface>& engine)
{
  if (ovReturnCode rc = adapter.enginePtr(engine))
    return rc;
  // The engine knows the display by its address, the same one that ovVideoDisplayCreate gave to
  // registerDisplay.
  controls = engine->displayControls(&adapter.display());
  return controls ? OV_API_RC_OK : noEngine(site);
}

// For callers that need only the controls. The engine's owner ends on return, while the controls
// keep an owner of their own.
ovReturnCode controlsOf(VideoDisplayOSAdapter& adapter, const ApiSite& site,
                        std::shared_ptr<ov::engine::DisplayControls>& controls)
{
  std::shared_ptr<EngineInterface> engine;
  return controlsOf(adapter, site, controls, engine);
}

} // namespace

// Replaces the whole set: a flag that is missing is switched off, not left alone. Passing only
// OV_API_VIDEO_DISPLAY_LANDMARKS turns landmarks on, turns reference, face mask and performance
// off, and sets the colour mode to 1. To change one flag, a client starts from getFlags.
ovReturnCode VideoDisplayOSAdapter::setFlags(ovVideoDisplayFlags flags)
{
  const ApiSite site = OV_API_SITE;
  std::shared_ptr<ov::engine::DisplayControls> controls;
  if (ovReturnCode rc = controlsOf(*this, site, controls))
    return rc;
  controls->reference().set((flags & OV_API_VIDEO_DISPLAY_REFERENCE) != 0);
  controls->faceMask().set((flags & OV_API_VIDEO_DISPLAY_FACE_MASK) != 0);
  controls->performance().set((flags & OV_API_VIDEO_DISPLAY_PERFORMANCE) != 0);
  controls->landmarks().set((flags & OV_API_VIDEO_DISPLAY_LANDMARKS) != 0);
  // The colour mode runs opposite to the flag: 0 with it, 1 without it. getFlags tests for 0 to
  // match.
  controls->colorMode().set((flags & OV_API_VIDEO_DISPLAY_COLOR) != 0 ? 0 : 1);
  return OV_API_RC_OK;
}

ovReturnCode VideoDisplayOSAdapter::getFlags(ovVideoDisplayFlags* flags)
{
  const ApiSite site = OV_API_SITE;
  if (ovReturnCode rc = checkPointer(site, flags))
    return rc;
  std::shared_ptr<ov::engine::DisplayControls> controls;
  if (ovReturnCode rc = controlsOf(*this, site, controls))
    return rc;
  const auto bit = [](bool on, unsigned flag) { return on ? flag : 0u; };
  // Collected as unsigned, because or-ing enumeration values gives an integer, and cast back once
  // at the end. The client's variable is written only after the controls were found.
  unsigned read = 0;
  read |= bit(controls->reference().value(), OV_API_VIDEO_DISPLAY_REFERENCE);
  read |= bit(controls->faceMask().value(), OV_API_VIDEO_DISPLAY_FACE_MASK);
  read |= bit(controls->performance().value(), OV_API_VIDEO_DISPLAY_PERFORMANCE);
  read |= bit(controls->landmarks().value(), OV_API_VIDEO_DISPLAY_LANDMARKS);
  read |= bit(controls->colorMode().value() == 0, OV_API_VIDEO_DISPLAY_COLOR);
  *flags = static_cast<ovVideoDisplayFlags>(read);
  return OV_API_RC_OK;
}

ovReturnCode VideoDisplayOSAdapter::recordingStart(ovStringHandle file_name, int32_t realtime_compression)
{
  const ApiSite site = OV_API_SITE;
  std::shared_ptr<ov::string::String> name;
  if (ovReturnCode rc = checkString(site, file_name, name))
    return rc;
  CameraPack::SequenceRecorderClientInterface& recorder = _display->sequenceRecorder();
  // Starting twice is not an error: the client gets a warning and OV_API_RC_OK, the running
  // recording goes on and file_name keeps its text.
  if (recorder.isRecording()) {
    site.warn("Already recording");
    return OV_API_RC_OK;
  }
  std::shared_ptr<ov::engine::DisplayControls> controls;
  std::shared_ptr<EngineInterface> engine;
  // This overload also hands back the engine, whose state is tested next. A display without an
  // engine or without controls cannot start a recording.
  if (ovReturnCode rc = controlsOf(*this, site, controls, engine))
    return rc;
  // Relies on the order of the state values: everything below OV_API_ENGINE_STATE_IDLE is refused.
  if (engine->state() < OV_API_ENGINE_STATE_IDLE) {
    site.warn("Engine state is not valid.");
    return OV_API_RC_INVALID_STATE;
  }
  // name is the client's own String, the one assign rewrites below, so the requested name is kept
  // as a separate copy.
  const ov::string::String requested = *name;
  QStringList files;
  const int frames = recorder.startRecording(requested.qString(), files, -1, realtime_compression != 0, false, false);
  // Zero is the recorder's sign of failure. It may still have chosen a file name, and then the
  // client's string receives that name even though the call fails.
  if (frames == 0) {
    // Without a name of the recorder's, the warning names the file the client asked for.
    const bool named = !files.isEmpty() && !files.front().isEmpty();
    if (named)
      assign(file_name, ov::string::String(files.front()));
    site.warn("Failed to start recording to file: " +
              (named ? files.front().toStdString() : requested.toStdString()));
    return OV_API_RC_FILE_NOT_WRITABLE;
  }
  // On success the client's string changes from the requested name to the first one the recorder
  // reports, so the list is taken to be filled here.
  assign(file_name, ov::string::String(files.front()));
  site.note("Display recording started.");
  return OV_API_RC_OK;
}

// Common to stop and cancel; keep decides whether the recording is finished or thrown away. With
// nothing running, the client gets a warning and OV_API_RC_OK.
ovReturnCode VideoDisplayOSAdapter::endRecording(const ApiSite& site, bool keep)
{
  CameraPack::SequenceRecorderClientInterface& recorder = _display->sequenceRecorder();
  if (!recorder.isRecording()) {
    site.warn("Not recording");
    return OV_API_RC_OK;
  }
  if (keep)
    stopRecorderWithinLimit(recorder, false, site);
  else
    recorder.cancelRecording();
  // The recording ends whatever became of the engine; without one only the warning is added.
  std::shared_ptr<EngineInterface> engine;
  // enginePtr gives the warning itself when there is no engine, and the call still succeeds. An
  // engine that keeps no controls for the display makes the call return noEngine's code, though by
  // then the recording has ended and the note has been written.
  if (enginePtr(engine) == OV_API_RC_OK) {
    const std::shared_ptr<ov::engine::DisplayControls> controls = engine->displayControls(_display);
    if (!controls) {
      site.note(keep ? "Display recording stopped." : "Display recording cancelled.");
      return noEngine(site);
    }
    controls->paintHidden().set(false);
  }
  site.note(keep ? "Display recording stopped." : "Display recording cancelled.");
  return OV_API_RC_OK;
}

ovReturnCode VideoDisplayOSAdapter::recordingStop() { return endRecording(OV_API_SITE, true); }

ovReturnCode VideoDisplayOSAdapter::recordingCancel() { return endRecording(OV_API_SITE, false); }

ovReturnCode VideoDisplayOSAdapter::recordingStatus(ovVideoDisplayRecordingState* state)
{
  const ApiSite site = OV_API_SITE;
  if (ovReturnCode rc = checkPointer(site, state))
    return rc;
  const CameraPack::SequenceRecorderClientInterface& recorder = _display->sequenceRecorder();
  // The third state is found by elimination: a recorder that is neither idle nor recording is
  // reported as compressing.
  if (recorder.isIdle())
    *state = OV_API_VIDEO_DISPLAY_RECORDING_IDLE;
  else if (recorder.isRecording())
    *state = OV_API_VIDEO_DISPLAY_RECORDING_ACTIVE;
  else
    *state = OV_API_VIDEO_DISPLAY_RECORDING_COMPRESSING;
  return OV_API_RC_OK;
}

// ---- The registries ----

bool displayExists(ovVideoDisplayHandle handle) { return displayRegistry().exists(handle); }

// Reached from ovVideoDisplayDestroy and from the adapter's destructor, so either registry may
// already lack the adapter and each is looked up on its own.
void unregisterDisplay(VideoDisplayOSAdapter* adapter)
{
  const ApiSite site = OV_API_SITE;
  // Must be recursive. kept is declared after the lock and so is released first; if that deletes
  // the adapter at once, its destructor calls this function again on the same thread while the
  // lock is still held.
  std::lock_guard<std::recursive_mutex> lock(apiMutex());
  // Takes over the registry's owner, so that the adapter and its display are still there when the
  // engine is told below.
  std::shared_ptr<VideoDisplayOSAdapter> kept;
  const auto handle = reinterpret_cast<ovVideoDisplayHandle>(static_cast<void*>(adapter));
  if (displayRegistry().exists(handle))
    displayRegistry().remove(handle, kept);
  const auto entry = displayEngineMap().find(adapter);
  if (entry != displayEngineMap().end()) {
    // The owner is empty if the engine went first; then there is nobody to tell and only the entry
    // is erased.
    if (entry->second)
      entry->second->unregisterDisplay(&adapter->display());
    displayEngineMap().erase(entry);
    site.note("Display destroyed");
  }
  // The adapter goes here with its last owner.
}

void unregisterEngineDisplays(const EngineInterface* engine)
{
  // Entries are emptied and not erased, so the adapters stay usable as windows and enginePtr can
  // report that their engine was destroyed.
  for (auto& [adapter, owner] : displayEngineMap())
    if (owner.get() == engine)
      owner.reset();
}

void clearDisplayRegistries()
{
  // Set before anything is cleared: adapters deleted by the clearing skip unregisterDisplay, which
  // would otherwise look into and change the containers while they are being emptied.
  g_displayRegistriesClearing = true;
  displayEngineMap().clear();
  displayRegistry().clear();
  g_displayRegistriesClearing = false;
}

} // namespace ov::miravue

using namespace ov::miravue;

extern "C" {

// Affects only displays created afterwards, since ovVideoDisplayCreate reads the value once for
// each new adapter. There, every value other than OV_API_VIDEO_DISPLAY_BACKEND_OPENGL selects
// QPainter drawing.
ovReturnCode ovVideoDisplaySetBackEnd(ovVideoDisplayBackEnd back_end)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&] {
    g_videoDisplayBackEnd = back_end;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovVideoDisplayCreate(ovEngineHandle engine_handle, ovVideoDisplayHandle* handle, ovNativeWindow parent,
                                  int32_t visible)
{
  const ApiSite site = OV_API_SITE;
  return windowFrame(site, [&]() -> ovReturnCode {
    // The out-pointer and the engine are both checked before a window is built, so a refused call
    // creates nothing.
    if (ovReturnCode rc = checkNewHandle(site, displayRegistry(), handle))
      return rc;
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
      return rc;
    // Until it is registered, a failure takes the adapter away with this owner.
    const std::shared_ptr<VideoDisplayOSAdapter> adapter(
        new VideoDisplayOSAdapter(parent, g_videoDisplayBackEnd != OV_API_VIDEO_DISPLAY_BACKEND_OPENGL),
        deleteOnItsThread);
    DEBUG_POSTCONDITION(adapter);
    const std::shared_ptr<EngineInterface> engine = engineInterfacePtr(engine_handle);
    // Entered first, so that an adapter that goes on a failure also leaves its engine.
    displayEngineMap()[adapter.get()] = engine;
    // From here the engine knows the display. Should a later step throw, the adapter's destructor
    // finds the entry made above and takes the display off the engine again.
    engine->registerDisplay(&adapter->display());
    adapter->display().setRecordingEnabled(true);
    // An engine may have no camera; the recording frame rate is then left as the display has it.
    if (const std::shared_ptr<CameraPack::Camera> camera = engine->camera())
      adapter->display().setRecordingFrameRate(static_cast<float>(camera->currentVideoFormat().frameRate()));
    adapter->showWindow(visible != 0);
    *handle = displayRegistry().add(adapter);
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode ovVideoDisplayDestroy(ovVideoDisplayHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return windowFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, handle))
      return rc;
    // A handle that is not registered is not an error: it is set to null and the call succeeds, so
    // destroying twice does no harm.
    if (displayExists(*handle))
      unregisterDisplay(&adapterOf(*handle));
    *handle = nullptr;
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode ovVideoDisplayShow(ovVideoDisplayHandle handle, int32_t show)
{
  const ApiSite site = OV_API_SITE;
  return registeredWindowFrame(site, handle, [&](VideoDisplayOSAdapter& adapter) {
    // Only 1 shows the window and every other value, such as 2, hides it, whereas
    // ovVideoDisplayCreate takes any nonzero value as visible.
    adapter.showWindow(show == 1);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovVideoDisplaySetParent(ovVideoDisplayHandle handle, ovNativeWindow parent)
{
  const ApiSite site = OV_API_SITE;
  return registeredWindowFrame(site, handle, [&](VideoDisplayOSAdapter& adapter) {
    adapter.setParentWindow(parent);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovVideoDisplayGetWindowHandle(ovVideoDisplayHandle handle, ovNativeWindow* window)
{
  const ApiSite site = OV_API_SITE;
  return adapterFrame(site, handle, [&](VideoDisplayOSAdapter& adapter) { return adapter.getWindowHandle(window); });
}

ovReturnCode ovVideoDisplaySetFlags(ovVideoDisplayHandle handle, ovVideoDisplayFlags flags)
{
  const ApiSite site = OV_API_SITE;
  return adapterFrame(site, handle, [&](VideoDisplayOSAdapter& adapter) { return adapter.setFlags(flags); });
}

ovReturnCode ovVideoDisplayGetFlags(ovVideoDisplayHandle handle, ovVideoDisplayFlags* flags)
{
  const ApiSite site = OV_API_SITE;
  return adapterFrame(site, handle, [&](VideoDisplayOSAdapter& adapter) { return adapter.getFlags(flags); });
}

// file_name serves both ways: it holds the wanted name on entry and the recorder's name after a
// successful start.
ovReturnCode ovVideoDisplayRecordingStart(ovVideoDisplayHandle handle, ovStringHandle file_name,
                                          int32_t realtime_compression)
{
  const ApiSite site = OV_API_SITE;
  return adapterFrame(site, handle, [&](VideoDisplayOSAdapter& adapter) {
    return adapter.recordingStart(file_name, realtime_compression);
  });
}

// The recording is ended even if the display's engine is already gone.
ovReturnCode ovVideoDisplayRecordingStop(ovVideoDisplayHandle handle)
{
  const ApiSite site = OV_API_SITE;
  return adapterFrame(site, handle, [&](VideoDisplayOSAdapter& adapter) { return adapter.recordingStop(); });
}

ovReturnCode ovVideoDisplayRecordingCancel(ovVideoDisplayHandle handle)
{
  const ApiSite site = OV_API_SITE;
  return adapterFrame(site, handle, [&](VideoDisplayOSAdapter& adapter) { return adapter.recordingCancel(); });
}

// Lets a client see when a stopped recording is done: the state may be compressing before it
// returns to idle.
ovReturnCode ovVideoDisplayRecordingStatus(ovVideoDisplayHandle handle, ovVideoDisplayRecordingState* state)
{
  const ApiSite site = OV_API_SITE;
  return adapterFrame(site, handle, [&](VideoDisplayOSAdapter& adapter) { return adapter.recordingStatus(state); });
}

} // extern "C"
