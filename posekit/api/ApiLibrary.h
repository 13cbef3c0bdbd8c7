#pragma once
// The process-level state of the C interface behind the ovAPI functions:
// initialisation, the shut-down sequence, the Qt GUI switch and the modal-loop
// count.
//
// Initialisation (apiInit, once until shut-down): the diagnostics, a Qt
// application when the Qt GUI is allowed and the client made none, the DLL
// folder (the folder of this library's own file), which is also where the model
// resource libraries are looked for, and the initialised flag.
//
// Shut-down runs its steps in this order, each only when the one before it
// returned normally; later families put their work into the steps marked as
// theirs. A step that throws stops the sequence and leaves the interface
// initialised, so that a later ovAPIQuit runs the sequence again.
//
// All of it runs under apiMutex, except the Qt GUI flag, which is written only
// before initialisation.

#include "posekit/diagnostics/DebugStartup.h"

#include <functional>

namespace ov::miravue {

/// The diagnostics product name: "MiravueSDK-V4.0.0.9876".
const char* productName() noexcept;
/// "4.0.0.9876".
const char* versionText() noexcept;

/// Brings the diagnostics up once (no effect when they are up already): the
/// product name, not interactive, logging to file as it is set now, and the
/// logging family's line slot. Throws std::runtime_error
/// "Debug::initialize() failed" when the diagnostics refuse. The thread that
/// first brings them up becomes the interface's main thread.
void initialiseDebug();

/// The slot that receives the logger's lines for the client's logging
/// callback (the logging family's).
const Debug::LineSlot* loggingCallbackSlot() noexcept;

/// Initialisation's work; 0 at once when initialised. Run in ovAPIInit's frame.
void apiInit();

/// Whether the library may use its own Qt GUI (true until ovAPIInternalQtGuiDisable).
bool qtGuiEnabled() noexcept;

/// The modal-loop count of ovAPIEnterModalLoop and ovAPIExitModalLoop.
int modalLoopCount() noexcept;

/// The steps of shut-down, in their order. CheckInitialised and ClearInitialised
/// are the sequence's own; the others are actions that may be replaced.
enum class QuitStep
{
  CheckInitialised = 1,
  LogCleaningUp,
  AbortFileTrackers,      ///< the file tracker family
  ClearStrings,
  ClearDisplays,          ///< and the map from displays to their engines
  ClearCameras,           ///< lists, formats, cameras
  ClearImages,            ///< and the images' user data and the release callback
  ClearEngines,           ///< the callback adapters, then engines and default cameras
  ClearFaceSearchResults,
  ClearFileTrackers,      ///< after stopping their engines
  ClearLoggingCallback,   ///< the logging family
  RemoveMessageHook,      ///< nothing: no native message hook here
  ForgetCameraTypes,      ///< the camera family
  ClearInitialised,
};

using QuitAction = std::function<void()>;

/// Replaces the action of one step (not CheckInitialised or ClearInitialised)
/// and returns the one it had. Call under apiMutex or before any other thread
/// uses the interface.
QuitAction setQuitAction(QuitStep step, QuitAction action);

/// The shut-down sequence from LogCleaningUp on; run in ovAPIQuit's frame.
void apiQuit();

/// For a client that ends, or unloads the library, without ovAPIQuit: the shut-down
/// sequence under apiMutex, when the interface is still initialised. The first
/// initialisation registers an at-exit hook that runs it, and puts it first into the
/// exit sweeps of both singleton families, so that at exit it runs before the objects
/// that the engines and trackers need are destroyed; the unload notification runs it
/// too. Never throws.
void quitForgottenInterface() noexcept;

/// Whether the process is ending: set by the at-exit hook. Registered while the client
/// runs, the hook runs at exit before the unload notifications of the libraries; when
/// a client unloads the library with dlclose, only after the notification (the
/// library's own at-exit hooks run once it has returned). The notification tells the
/// two apart by it; a process that never initialised the interface has nothing to tell.
bool processExiting() noexcept;

/// The interface's part of the unload notification (dlclose, not the process's exit):
/// quitForgottenInterface, then the Qt application that initialisation made (on its
/// own thread), then the objects kept until unload (KeptObjects.h). Never throws.
void releaseInterfaceForUnload() noexcept;

} // namespace ov::miravue
