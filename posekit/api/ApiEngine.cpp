// The ovEngine functions: creating engines on cameras, starting, stopping,
// querying and destroying them, and their UDP output settings.

#include "posekit/api/ApiEngine.h"

#include "posekit/api/ApiCamera.h"
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiHeadTracker.h"
#include "posekit/api/ApiLibrary.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/ApiStrings.h"
#include "posekit/api/ApiVideoDisplay.h"
#include "posekit/api/KeptObjects.h"
#include "posekit/cameras/Camera.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineControls.h"
#include "posekit/engines/EngineInterface.h"
#include "posekit/engines/FaceSearcherEngineV1.h"
#include "posekit/engines/HeadTrackerEngineV2.h"
#include "posekit/foundation/String.h"

#include <array>
#include <string>

// Turns engine handles into live engines and runs the client's requests on them inside the API
// frames. Creation finds the maker for the type, builds the engine on a registered camera,
// initialises it and adds it to engineRegistry, where the later calls look it up. ovEngineCreate
// also makes the camera and notes it in defaultCameras, so that ovEngineDestroy can take it down
// after the engine. Start, stop and destroy refuse to run inside the engine's own callback, which
// a thread-local handle set by EngineCallbackScope reveals. Types and states cross between engine
// and C interface as plain numbers, so these assertions must hold.
static_assert(ov::engine::engine_type::kHeadTracker == OV_API_ENGINE_TYPE_HEAD_TRACKER);
static_assert(ov::engine::engine_type::kFaceSearcher == OV_API_ENGINE_TYPE_FACE_SEARCHER);
// The order of the states matters as well as their values: the checks below take a state under
// IDLE as not initialised and one above IDLE as running.
static_assert(ov::engine::engine_state::kUninitialized == OV_API_ENGINE_STATE_UNINITIALIZED);
static_assert(ov::engine::engine_state::kIdle == OV_API_ENGINE_STATE_IDLE);
static_assert(ov::engine::engine_state::kRawRecording == OV_API_ENGINE_STATE_RAW_RECORDING);
static_assert(ov::engine::engine_state::kInitializing == OV_API_ENGINE_STATE_HT_INITIALIZING);
static_assert(ov::engine::engine_state::kTracking == OV_API_ENGINE_STATE_HT_TRACKING);
static_assert(ov::engine::engine_state::kSearching == OV_API_ENGINE_STATE_HT_SEARCHING);

using ov::engine::EngineInterface;
using namespace ov::miravue;

namespace ov::miravue {

namespace {

// The engine whose client callback this thread is running, null if there is none. It is per
// thread, so another thread may stop the engine while the callback runs.
thread_local ovEngineHandle t_callbackEngine = nullptr;

// Both bounds are allowed: 1024 and 49151 pass, 1023 and 49152 are refused.
constexpr int kUdpPortMin = 1024;
constexpr int kUdpPortMax = 49151;

// The map is built with the two standard makers on the first call. setEngineMaker edits this same
// map, so a replacement holds for the engines created after it.
std::map<ovEngineType, EngineMaker>& engineMakers()
{
  static auto& makers = keptUntilUnload(new std::map<ovEngineType, EngineMaker>{
      {OV_API_ENGINE_TYPE_HEAD_TRACKER, [](const std::shared_ptr<CameraPack::Camera>& camera, bool qtGui) {
         // The two engine constructors take the camera and the GUI flag in opposite orders;
         // EngineMaker's signature hides the difference.
         return std::make_shared<ov::engine::HeadTrackerEngineV2>(qtGui, camera);
       }},
      {OV_API_ENGINE_TYPE_FACE_SEARCHER, [](const std::shared_ptr<CameraPack::Camera>& camera, bool qtGui) {
         return std::make_shared<ov::engine::FaceSearcherEngineV1>(camera, qtGui);
       }}});
  return makers;
}

// Kept apart from the maker look-up so that an unknown id is an invalid argument, while a known
// type whose maker was removed is reported as not possible.
bool knownEngineType(ovEngineType type)
{
  return type == OV_API_ENGINE_TYPE_HEAD_TRACKER || type == OV_API_ENGINE_TYPE_FACE_SEARCHER;
}

// Anything other than the head tracker is named as the face search engine, so call it after
// knownEngineType has accepted the type.
const char* engineTypeName(ovEngineType type)
{
  return type == OV_API_ENGINE_TYPE_HEAD_TRACKER ? "head tracking engine" : "face search engine";
}

/// Whether a registered engine runs on the camera.
bool cameraInUse(const std::shared_ptr<CameraPack::Camera>& camera)
{
  bool used = false;
  engineRegistry().forEach([&](ovEngineHandle, const auto& owners) {
    // Cameras are compared by address, not by content. Once a match is found the remaining engines
    // are passed over without a comparison.
    if (!used && owners.front()->camera() == camera)
      used = true;
  });
  return used;
}

/// The refusal of stop, start and destroy from inside the engine's own callback,
/// whose thread the engine would have to wait for.
ovReturnCode checkNotOwnCallback(const ApiSite& site, ovEngineHandle handle)
{
  if (!insideCallbackOf(handle))
    return OV_API_RC_OK;
  site.warn("Function cannot be called from this engine's callback");
  return OV_API_RC_NOT_POSSIBLE;
}

ovReturnCode invalidState(const ApiSite& site)
{
  site.warn("Engine state is not valid.");
  return OV_API_RC_INVALID_STATE;
}

/// The engine that start and stop drive: known, not the caller's own callback's,
/// initialised.
ovReturnCode initialisedEngineOf(const ApiSite& site, ovEngineHandle handle, std::shared_ptr<EngineInterface>& engine)
{
  // The handle is checked first because the engine is dereferenced below, and the callback check
  // comes before the engine is touched at all.
  if (ovReturnCode rc = checkHandle(site, engineRegistry(), handle))
    return rc;
  if (ovReturnCode rc = checkNotOwnCallback(site, handle))
    return rc;
  engine = engineInterfacePtr(handle);
  // Uninitialised sorts below IDLE, so this one comparison refuses an engine whose init has not
  // completed, whereas idle and running ones pass.
  if (engine->state() < OV_API_ENGINE_STATE_IDLE)
    return invalidState(site);
  return OV_API_RC_OK;
}

/// Destroys the camera that ovEngineCreate made with the engine; a failure is only logged.
void destroyDefaultCamera(const ApiSite& site, ovCameraHandle camera_handle)
{
  // The call gets the address of this function's own copy of the handle, so the entry in
  // defaultCameras is not changed through it. Negative codes are the failures.
  if (cameraDestroyInternal(&camera_handle) < 0)
    site.warn("Failed to destroy default camera that was created with engine");
}

} // namespace

bool engineExists(ovEngineHandle handle) { return engineRegistry().exists(handle); }

std::map<ovEngineHandle, ovCameraHandle>& defaultCameras()
{
  static auto& cameras = keptUntilUnload(new std::map<ovEngineHandle, ovCameraHandle>);
  return cameras;
}

void clearEngineRegistries()
{
  clearCallbackAdapters();
  engineRegistry().clear();
  defaultCameras().clear();
}

EngineMaker setEngineMaker(ovEngineType type, EngineMaker maker)
{
  // Indexing adds an empty entry for a type that had none, so the returned maker may be empty.
  // Creation therefore tests the stored function as well as the presence of the entry.
  EngineMaker& slot = engineMakers()[type];
  EngineMaker previous = std::move(slot);
  slot = std::move(maker);
  return previous;
}

bool insideCallbackOf(ovEngineHandle handle) noexcept
{
  // Outside an engine callback t_callbackEngine is null, and a null handle would compare equal to
  // it; the first test rules that out.
  return handle && insideClientCallback() && t_callbackEngine == handle;
}

EngineCallbackScope::EngineCallbackScope(ovEngineHandle handle) noexcept : _previous(t_callbackEngine)
{
  // The earlier value is kept because scopes can nest: if a callback of A leads to one of B on the
  // same thread, leaving B's scope marks A again.
  t_callbackEngine = handle;
}

EngineCallbackScope::~EngineCallbackScope() { t_callbackEngine = _previous; }

// The caller's handle is written last, after the engine is initialised and registered, so the
// refusals before that leave it as it was.
ovReturnCode engineCreateWithCameraInternal(ovEngineType type, ovCameraHandle camera_handle,
                                            ovEngineHandle* handle) noexcept
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, handle))
      return rc;
    if (ovReturnCode rc = checkHandle(site, cameraRegistry(), camera_handle))
      return rc;
    if (ovReturnCode rc = checkNewHandle(site, engineRegistry(), handle))
      return rc;
    const std::shared_ptr<CameraPack::Camera> camera = cameraInterfacePtr(camera_handle);
    if (!knownEngineType(type)) {
      site.note("Unrecognized engine type id: " + std::to_string(type));
      return OV_API_RC_INVALID_ARGUMENT;
    }
    const auto maker = engineMakers().find(type);
    if (maker == engineMakers().end() || !maker->second) {
      site.warn(std::string("The ") + engineTypeName(type) + " is not part of this library.");
      return OV_API_RC_NOT_POSSIBLE;
    }
    // A camera serves one engine at a time. Destroying the engine that holds it removes that
    // engine from the registry and so frees the camera for another.
    if (cameraInUse(camera)) {
      site.warn("Camera is in use.");
      return OV_API_RC_CAMERA_IN_USE;
    }
    // Until it is registered the engine is owned by this local pointer alone as far as this
    // function goes, so an exception from init leaves no entry behind in engineRegistry.
    const std::shared_ptr<EngineInterface> engine = maker->second(camera, qtGuiEnabled());
    engine->init();
    DEBUG_POSTCONDITION(engine->state() == OV_API_ENGINE_STATE_IDLE);
    *handle = engineRegistry().add(engine);
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

} // namespace ov::miravue

ovReturnCode ovEngineCreateWithCamera(ovEngineType type, ovCameraHandle camera_handle, ovEngineHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return ladderFrame(site, [&] { return engineCreateWithCameraInternal(type, camera_handle, handle); });
}

ovReturnCode ovEngineCreate(ovEngineType type, ovEngineHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    // engineCreateWithCameraInternal checks the pointer again, but a null one has to be refused
    // here, before a camera is created for nothing.
    if (ovReturnCode rc = checkPointer(site, handle))
      return rc;
    ovCameraInfoList list{};
    if (ovReturnCode rc = cameraCreateInfoListInternal(&list))
      return rc;
    // The list goes whatever happens below.
    const std::unique_ptr<ovCameraInfoList, void (*)(ovCameraInfoList*)> listed(
        &list, [](ovCameraInfoList* made) { cameraDestroyInfoListInternal(made); });
    if (list.num_cameras < 1 || !list.info) {
      site.note("No cameras were detected.");
      return OV_API_RC_CAMERA_NOT_FOUND;
    }
    // The default camera is the first one listed. The reference points into the list, which the
    // guard above keeps until the call ends.
    const ovCameraInfo& first = list.info[0];
    if (first.num_formats < 1 || !first.formats) {
      site.note("Default camera has no format information!");
      return OV_API_RC_INTERNAL_INCONSISTENCY;
    }
    ovCameraLensParams lens{};
    if (cameraLensParamsFromHFOVInternal(55, first.formats[0].res, &lens) != OV_API_RC_OK) {
      site.note("Programming error constructing default FOV.");
      return OV_API_RC_INTERNAL_INCONSISTENCY;
    }
    ovCameraHandle camera = nullptr;
    if (ovReturnCode rc = cameraCreateInternal(&first, nullptr, &camera))
      return rc;
    // The camera has no entry in defaultCameras yet, so on failure nothing else would destroy it.
    // The code returned is that of the failed engine creation, not of the clean-up.
    if (ovReturnCode rc = engineCreateWithCameraInternal(type, camera, handle)) {
      cameraDestroyInternal(&camera);
      return rc;
    }
    // Engines made by ovEngineCreateWithCamera get no such entry; that is how ovEngineDestroy
    // tells a camera it must destroy from one that belongs to the caller.
    defaultCameras()[*handle] = camera;
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineDestroy(ovEngineHandle* handle)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, handle))
      return rc;
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), *handle))
      return rc;
    if (ovReturnCode rc = checkNotOwnCallback(site, *handle))
      return rc;
    std::shared_ptr<EngineInterface> engine;
    // Removal moves the registry's owner into the local pointer, so later look-ups fail while the
    // engine itself is still there for the next step.
    if (!engineRegistry().remove(*handle, engine)) {
      site.warn("Invalid ovEngineHandle pointer passed.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    // The displays are found by the engine's address, so this has to come before the owner is
    // dropped.
    unregisterEngineDisplays(engine.get());
    // The engine is let go before its camera is destroyed below. A thread waiting in
    // ovEngineDataWaitNext may hold another owner, in which case the engine lives until that wait
    // returns.
    engine.reset();
    // The handle still holds the old address, but it serves here as a map key and is not
    // dereferenced.
    const auto made = defaultCameras().find(*handle);
    if (made != defaultCameras().end()) {
      // The entry is erased after this call because the camera handle is read from it.
      destroyDefaultCamera(site, made->second);
      defaultCameras().erase(made);
    }
    *handle = nullptr;
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineStart(ovEngineHandle engine_handle)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    std::shared_ptr<EngineInterface> engine;
    if (ovReturnCode rc = initialisedEngineOf(site, engine_handle, engine))
      return rc;
    // Starting a running engine restarts it: it is stopped first and then started from IDLE.
    if (engine->state() > OV_API_ENGINE_STATE_IDLE)
      engine->stop();
    // The state is read afresh, since the stop may not have brought the engine back to IDLE; start
    // is then not attempted.
    if (engine->state() != OV_API_ENGINE_STATE_IDLE)
      return invalidState(site);
    engine->start();
    // Success is judged by the state and not by a result of start: an engine still at IDLE did not
    // start.
    if (engine->state() <= OV_API_ENGINE_STATE_IDLE)
      return invalidState(site);
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineStop(ovEngineHandle engine_handle)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    std::shared_ptr<EngineInterface> engine;
    if (ovReturnCode rc = initialisedEngineOf(site, engine_handle, engine))
      return rc;
    // Stopping an idle engine is no error: the state is IDLE afterwards, and that is the whole
    // test.
    engine->stop();
    if (engine->state() != OV_API_ENGINE_STATE_IDLE)
      return invalidState(site);
    site.note("Ok");
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineGetState(ovEngineHandle engine_handle, ovEngineState* state)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    // A missing pointer is an error but an unknown handle is not: it gives state 0 with OK, so a
    // client can ask about an engine that has been destroyed.
    if (ovReturnCode rc = checkPointer(site, state))
      return rc;
    *state = engineExists(engine_handle) ? engineInterfacePtr(engine_handle)->state() : 0;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineGetType(ovEngineHandle engine_handle, ovEngineType* type)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    // No state is required here, unlike in ovEngineGetCamera: the type can be asked of any
    // registered engine.
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, type))
      return rc;
    *type = engineInterfacePtr(engine_handle)->type();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineGetCamera(ovEngineHandle engine_handle, ovCameraHandle* ov_camera_handle)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, ov_camera_handle))
      return rc;
    // The camera is handed out from IDLE upwards only. Its handle comes from the engine's camera
    // pointer, so it is the same for an engine made by either create function.
    const std::shared_ptr<EngineInterface> engine = engineInterfacePtr(engine_handle);
    if (engine->state() < OV_API_ENGINE_STATE_IDLE)
      return invalidState(site);
    *ov_camera_handle = CameraRegistry::handleOf(engine->camera());
    DEBUG_POSTCONDITION(cameraExists(*ov_camera_handle));
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineShowCameraControlPanel(ovEngineHandle engine_handle)
{
  const ApiSite site = OV_API_SITE;
  // Declared outside the first frame so that this owner keeps the camera alive while the panel
  // runs, even if another thread destroys the engine in the meantime.
  std::shared_ptr<CameraPack::Camera> camera;
  if (ovReturnCode rc = fullFrame(site, [&]() -> ovReturnCode {
        if (ovReturnCode checked = checkHandle(site, engineRegistry(), engine_handle))
          return checked;
        camera = engineInterfacePtr(engine_handle)->camera();
        return OV_API_RC_OK;
      }))
    return rc;
  // The panel runs without the interface lock and with the caller's precision; its
  // outcome is not the call's.
  ladderFrame(site, [&]() -> ovReturnCode {
    // An engine without a camera shows no panel, and the call still returns OK.
    if (camera)
      showCameraControlPanel(camera);
    return OV_API_RC_OK;
  });
  return OV_API_RC_OK;
}

ovReturnCode ovEngineHasCameraControlPanel(ovEngineHandle engine_handle, int32_t* has_panel)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, has_panel))
      return rc;
    // No camera and a camera without a driver panel both give 0.
    const std::shared_ptr<CameraPack::Camera> camera = engineInterfacePtr(engine_handle)->camera();
    *has_panel = camera && camera->hasDriverControlPanel() ? 1 : 0;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineGetUDPOutputAddress(ovEngineHandle engine_handle, ovStringHandle address, int32_t* port)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
      return rc;
    std::shared_ptr<ov::string::String> text;
    if (ovReturnCode rc = checkString(site, address, text))
      return rc;
    if (ovReturnCode rc = checkPointer(site, port))
      return rc;
    // The pointer returned here is gone at the end of the statement; the reference stays valid
    // because the registry still holds the engine. All three arguments are checked before this, so
    // a refusal writes neither output.
    ov::engine::EngineControls& controls = engineInterfacePtr(engine_handle)->controls();
    *text = controls.loggingUDPAddress().value();
    *port = controls.loggingUDPPort().value();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineSetUDPOutputAddress(ovEngineHandle engine_handle, ovStringHandle address, int32_t port)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
      return rc;
    std::shared_ptr<ov::string::String> text;
    if (ovReturnCode rc = checkString(site, address, text))
      return rc;
    // The port is tested before either setting is touched, so a bad port leaves the address
    // unchanged too. This refusal writes no message of its own.
    if (port < kUdpPortMin || port > kUdpPortMax)
      return OV_API_RC_INVALID_ARGUMENT;
    ov::engine::EngineControls& controls = engineInterfacePtr(engine_handle)->controls();
    // The note is built from what the two set calls return, so it shows the values the settings
    // report back, which need not be the ones passed in.
    const std::string stored = controls.loggingUDPAddress().set(text->toStdString());
    const int storedPort = controls.loggingUDPPort().set(port);
    site.note("Ok. UDP logging address set to " + stored + "@" + std::to_string(storedPort));
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineGetUDPLoggingEnabled(ovEngineHandle engine_handle, int32_t* enabled)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
      return rc;
    if (ovReturnCode rc = checkPointer(site, enabled))
      return rc;
    *enabled = engineInterfacePtr(engine_handle)->controls().logToUDP().value() ? 1 : 0;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovEngineSetUDPLoggingEnabled(ovEngineHandle engine_handle, int32_t enabled)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), engine_handle))
      return rc;
    Property::ParamBool& logToUDP = engineInterfacePtr(engine_handle)->controls().logToUDP();
    // Any non-zero value switches logging on, so 2 and -1 act like 1.
    const bool on = enabled != 0;
    // Asking for the present setting neither sets the parameter again nor writes a note.
    if (logToUDP.value() != on) {
      logToUDP.set(on);
      site.note(on ? "Ok. Enabled" : "Ok. Disabled");
    }
    return OV_API_RC_OK;
  });
}
