#pragma once
// The engine family of the C interface: the engines behind ovEngineHandle, the
// cameras that ovEngineCreate made for them, and how an engine of each type is
// made.
//
// An engine handle is the engine's address, valid while engineRegistry holds
// it. defaultCameras maps an engine that ovEngineCreate made to the camera it
// made with it, which ovEngineDestroy destroys too. Both are touched only
// under apiMutex.
//
// The engine makers: one per engine type, each building an engine on a camera
// (the head tracking and face search engines'; tests put their own in). A type
// without a maker is refused with -1.

#include "posekit/api/ApiFrame.h"
#include "posekit/ov_api.h"

#include <functional>
#include <map>
#include <memory>

namespace CameraPack {
class Camera;
}
namespace ov::engine {
class EngineInterface;
}

namespace ov::miravue {

/// False for a null handle, else whether engineRegistry holds it. Under apiMutex.
bool engineExists(ovEngineHandle handle);

/// The cameras that ovEngineCreate made, by the engine made with them. Under apiMutex.
std::map<ovEngineHandle, ovCameraHandle>& defaultCameras();

/// The interface's shut-down of the engines: the callback adapters, then the
/// engines, then defaultCameras (whose cameras the camera registry owns).
void clearEngineRegistries();

using EngineMaker = std::function<std::shared_ptr<ov::engine::EngineInterface>(
    const std::shared_ptr<CameraPack::Camera>& camera, bool qtGuiEnabled)>;

/// Replaces the maker of an engine type (an empty one removes it) and returns the
/// one it had. Call under apiMutex or before any other thread uses the interface.
EngineMaker setEngineMaker(ovEngineType type, EngineMaker maker);

/// ovEngineCreateWithCamera's routine, with its own frame: checks, makes the engine
/// of the type on the camera, initialises it and registers it.
ovReturnCode engineCreateWithCameraInternal(ovEngineType type, ovCameraHandle camera_handle,
                                            ovEngineHandle* handle) noexcept;

/// Whether the calling thread is inside a client callback of that engine (the
/// adapters mark it): the engine's own pipe thread, which the engine's stop joins.
bool insideCallbackOf(ovEngineHandle handle) noexcept;

/// Marks the calling thread as running a client callback of the engine for its
/// lifetime (with ClientCallbackScope's flag too).
class EngineCallbackScope
{
public:
  explicit EngineCallbackScope(ovEngineHandle handle) noexcept;
  ~EngineCallbackScope();
  EngineCallbackScope(const EngineCallbackScope&) = delete;
  EngineCallbackScope& operator=(const EngineCallbackScope&) = delete;

private:
  ClientCallbackScope _inside;
  ovEngineHandle _previous;
};

} // namespace ov::miravue
