// The ovHTV2 family: the settings only the version-2 head tracking engine has,
// each a named setting of its controls, and the hand-over of a learned head
// model from one engine to another. The result pointer of a getter is checked
// before the engine type; the GPU settings answer -23, without a warning,
// while they are inactive (no usable CUDA device).
#include "posekit/api/ApiHeadTrackerSettings.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/ApiStrings.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineError.h"
#include "posekit/engines/HeadTrackerEngineV2.h"
#include "posekit/engines/HeadTrackerEngineV2Controls.h"
#include "posekit/headmodel/HeadModelV1.h"

#include <memory>
#include <string>

namespace ov::miravue {

// Narrows the engine in two steps, first by its type tag and then by a dynamic cast. A failure of
// either ends in the same exception, so a head tracking engine of another class is refused just
// like a different engine type. The reference is borrowed from the argument, so the caller must
// keep the engine alive while using it, as withControls and ovHTV2TransferTrackingKnowledge do
// through a held shared pointer.
ov::engine::HeadTrackerEngineV2& headTrackerEngineV2(ov::engine::EngineInterface& engine)
{
  if (engine.type() == ov::engine::engine_type::kHeadTracker)
    if (auto* tracker = dynamic_cast<ov::engine::HeadTrackerEngineV2*>(&engine))
      return *tracker;
  // Reached both when the tag differs and when the cast yields null; neither if has an else
  // branch.
  throw ov::engine::EngineError("Function not supported for this engine type", OV_API_RC_NOT_POSSIBLE,
                                Debug::CodeLocation(__LINE__, __FILE__, "ov::miravue::headTrackerEngineV2"));
}

namespace {

using Controls = ov::engine::HeadTrackerEngineV2Controls;

ovReturnCode require(const ApiSite& site, bool holds, const char* condition)
{
  return requireCondition(site, holds, condition);
}

/// The settings frame over the version-2 engine's controls; act answers the code.
template <class Checks, class Act>
ovReturnCode withControls(const ApiSite& site, ovEngineHandle handle, Checks&& checks, Act&& act)
{
  // The order is fixed by the frame: handle, then checks(), then the engine type, then act. The
  // controls reference is good only inside act, because settingsFrame holds the engine's shared
  // pointer just for that call. Don't store it.
  return settingsFrame(site, handle, checks, [&](ov::engine::EngineInterface& engine) {
    return act(headTrackerEngineV2(engine).engineControls());
  });
}

// T is spelled out by the callers because writeSetting casts the setting to Parameter<T>; it has
// to be the setting's own value type, bool for a ParamBool and int for a ParamInt.
template <class T, class Param>
void write(Param& param, const T& value)
{
  writeSetting<T>(param, value);
}

using FlagSetting = Property::ParamBool& (Controls::*)();
using IntSetting = Property::ParamInt& (Controls::*)();

// The member pointer picks which setting of the controls is written, so one body serves the plain
// on/off setters. No argument is refused: the checks step simply answers OK.
ovReturnCode setFlag(const ApiSite& site, ovEngineHandle handle, FlagSetting setting, int32_t enabled)
{
  return withControls(site, handle, [] { return OV_API_RC_OK; }, [&](Controls& controls) -> ovReturnCode {
    // Only exactly 1 switches the setting on; 0, 2 and -1 all store false.
    write<bool>((controls.*setting)(), enabled == 1);
    return OV_API_RC_OK;
  });
}

// The result pointer is checked after the handle but before the engine type, and it is written
// only once the controls have been reached. On a refusal the client's variable keeps its old
// content.
ovReturnCode getFlag(const ApiSite& site, ovEngineHandle handle, FlagSetting setting, int32_t* enabled)
{
  return withControls(site, handle, [&] { return checkPointer(site, enabled); }, [&](Controls& controls) -> ovReturnCode {
    *enabled = (controls.*setting)().value() ? 1 : 0;
    return OV_API_RC_OK;
  });
}

// With maximum set, the answer is the setting's upper limit instead of its current value, which
// lets one body serve both the level getter and the maximum getter.
ovReturnCode getInt(const ApiSite& site, ovEngineHandle handle, IntSetting setting, int32_t* out, bool maximum)
{
  return withControls(site, handle, [&] { return checkPointer(site, out); }, [&](Controls& controls) -> ovReturnCode {
    Property::ParamInt& param = (controls.*setting)();
    *out = maximum ? param.maximum() : param.value();
    return OV_API_RC_OK;
  });
}

/// 0 up to the setting's own maximum; the texts name the argument and the accessor.
ovReturnCode setInt(const ApiSite& site, ovEngineHandle handle, IntSetting setting, int32_t value,
                    const char* atLeastZero, const char* atMostMaximum)
{
  return withControls(site, handle, [] { return OV_API_RC_OK; }, [&](Controls& controls) -> ovReturnCode {
    // The upper limit belongs to the setting itself, so the range can't be tested in the checks
    // step. A wrong engine type is therefore reported before a bad value.
    Property::ParamInt& param = (controls.*setting)();
    // With a maximum of 3, a value of -1 stops here with the first text, 4 stops at the next check
    // with the second, and 0 to 3 are written.
    if (ovReturnCode rc = require(site, value >= 0, atLeastZero))
      return rc;
    // Refusing here matters because the write clamps: without this check a value that is too large
    // would be changed silently and still answered with OK.
    if (ovReturnCode rc = require(site, value <= param.maximum(), atMostMaximum))
      return rc;
    write<int>(param, value);
    return OV_API_RC_OK;
  });
}

// Both settings have to be active before the device list is used. The two GPU acceleration exports
// test only their own setting.
bool gpuSettingsActive(Controls& controls)
{
  return controls.GPUAcceleration().isActive() && controls.GPUAffinity().isActive();
}

/// The two index checks of a GPU position.
ovReturnCode checkGpuIndex(const ApiSite& site, Controls& controls, int32_t gpu_index)
{
  // The count is made signed and 64 bits wide so that a negative index compares as negative.
  // Against an unsigned size, -1 would turn into a huge number and be refused with the text of the
  // wrong condition.
  const auto count = static_cast<std::int64_t>(controls.GPUAffinity().entries().size());
  // With two entries, index 2 is refused here, while -1 passes and is caught by the next check.
  // With an empty list, index 0 is refused here too.
  if (ovReturnCode rc = require(site, gpu_index < count, "gpu_index < num_gpus"))
    return rc;
  return require(site, gpu_index >= 0, "gpu_index >= 0");
}

} // namespace

} // namespace ov::miravue

using namespace ov::miravue;
using ov::engine::HeadTrackerEngineV2Controls;

extern "C" {

ovReturnCode ovHTV2GetTrackingEffort(ovEngineHandle engine, int32_t* effort)
{
  return getInt(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::trackingEffort, effort, false);
}

ovReturnCode ovHTV2SetTrackingEffort(ovEngineHandle engine, int32_t effort)
{
  // The two strings are only message text; the limit that applies is read from the setting inside
  // setInt.
  return setInt(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::trackingEffort, effort, "effort >= 0",
                "effort <= engine->controls().trackingEffort().maxInt()");
}

ovReturnCode ovHTV2GetRealtimeTracking(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::realtimeTracking, enabled);
}

ovReturnCode ovHTV2SetRealtimeTracking(ovEngineHandle engine, int32_t enabled)
{
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::realtimeTracking, enabled);
}

ovReturnCode ovHTV2GetHeadPoseMaxFilterLevel(ovEngineHandle engine, int32_t* level)
{
  // True asks for the upper limit, the same one that ovHTV2SetHeadPoseFilterLevel enforces.
  return getInt(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::headPoseFilterLevel, level, true);
}

ovReturnCode ovHTV2GetHeadPoseFilterLevel(ovEngineHandle engine, int32_t* level)
{
  return getInt(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::headPoseFilterLevel, level, false);
}

ovReturnCode ovHTV2SetHeadPoseFilterLevel(ovEngineHandle engine, int32_t level)
{
  return setInt(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::headPoseFilterLevel, level, "level >= 0",
                "level <= engine->controls().poseFilterLevel().maxInt()");
}

ovReturnCode ovHTV2GetFaceTexturePerFrame(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::emitFaceTextureOutputDataPerFrame, enabled);
}

ovReturnCode ovHTV2SetFaceTexturePerFrame(ovEngineHandle engine, int32_t enabled)
{
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::emitFaceTextureOutputDataPerFrame, enabled);
}

ovReturnCode ovHTV2GetMotionFaceDetection(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::motionFaceDetection, enabled);
}

ovReturnCode ovHTV2SetMotionFaceDetection(ovEngineHandle engine, int32_t enabled)
{
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::motionFaceDetection, enabled);
}

ovReturnCode ovHTV2GetStrictFaceDetection(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::strictFaceDetection, enabled);
}

ovReturnCode ovHTV2SetStrictFaceDetection(ovEngineHandle engine, int32_t enabled)
{
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::strictFaceDetection, enabled);
}

ovReturnCode ovHTV2GetRestartPoorTrackingEnabled(ovEngineHandle engine, int32_t* enabled)
{
  // The public name speaks of a restart, but the setting behind this getter and its setter is
  // detectPoorTracking.
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::detectPoorTracking, enabled);
}

ovReturnCode ovHTV2SetRestartPoorTrackingEnabled(ovEngineHandle engine, int32_t enabled)
{
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::detectPoorTracking, enabled);
}

ovReturnCode ovHTV2GetRestartTimeoutEnabled(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::useTrackingTimeout, enabled);
}

ovReturnCode ovHTV2SetRestartTimeoutEnabled(ovEngineHandle engine, int32_t enabled)
{
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineV2Controls::useTrackingTimeout, enabled);
}

ovReturnCode ovHTV2GetGPUAccel(ovEngineHandle engine, int32_t* enabled)
{
  // Taken once outside the lambdas, so that the frame and the pointer check report the same site.
  const ApiSite site = OV_API_SITE;
  return withControls(site, engine, [&] { return checkPointer(site, enabled); }, [&](HeadTrackerEngineV2Controls& c) -> ovReturnCode {
    // The result is set to 0 even though the call answers with the GPU code, so the client reads a
    // defined "off".
    if (!c.GPUAcceleration().isActive()) {
      *enabled = 0;
      return OV_API_RC_GPU_FAILED;
    }
    *enabled = c.GPUAcceleration().value() ? 1 : 0;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovHTV2SetGPUAccel(ovEngineHandle engine, int32_t enabled)
{
  const ApiSite site = OV_API_SITE;
  return withControls(site, engine, [] { return OV_API_RC_OK; }, [&](HeadTrackerEngineV2Controls& c) -> ovReturnCode {
    // Returns before the write, so an inactive setting keeps its value.
    if (!c.GPUAcceleration().isActive())
      return OV_API_RC_GPU_FAILED;
    write<bool>(c.GPUAcceleration(), enabled == 1);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovHTV2GetNumGPUs(ovEngineHandle engine, int32_t* num_gpus)
{
  const ApiSite site = OV_API_SITE;
  // Inactive GPU settings are not an error here: the count is 0 and the answer is OK, so a client
  // can ask for the count before using an index.
  return withControls(site, engine, [&] { return checkPointer(site, num_gpus); }, [&](HeadTrackerEngineV2Controls& c) -> ovReturnCode {
    *num_gpus = gpuSettingsActive(c) ? static_cast<int32_t>(c.GPUAffinity().entries().size()) : 0;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovHTV2GetGPUAffinity(ovEngineHandle engine, int32_t* gpu_index)
{
  const ApiSite site = OV_API_SITE;
  return withControls(site, engine, [&] { return checkPointer(site, gpu_index); }, [&](HeadTrackerEngineV2Controls& c) -> ovReturnCode {
    // Unlike ovHTV2GetGPUAccel, this leaves the client's variable untouched when the settings are
    // inactive.
    if (!gpuSettingsActive(c))
      return OV_API_RC_GPU_FAILED;
    *gpu_index = static_cast<int32_t>(c.GPUAffinity().selectedIndex());
    return OV_API_RC_OK;
  });
}

ovReturnCode ovHTV2SetGPUAffinity(ovEngineHandle engine, int32_t gpu_index)
{
  const ApiSite site = OV_API_SITE;
  return withControls(site, engine, [] { return OV_API_RC_OK; }, [&](HeadTrackerEngineV2Controls& c) -> ovReturnCode {
    if (!gpuSettingsActive(c))
      return OV_API_RC_GPU_FAILED;
    // Has to come before the cast below, which would turn a negative index into a very large
    // position.
    if (ovReturnCode rc = checkGpuIndex(site, c, gpu_index))
      return rc;
    c.GPUAffinity().selectEntry(static_cast<std::size_t>(gpu_index));
    return OV_API_RC_OK;
  });
}

ovReturnCode ovHTV2GetGPUName(ovEngineHandle engine, int32_t gpu_index, ovStringHandle name)
{
  const ApiSite site = OV_API_SITE;
  // The name handle must already be a registered string; it is checked before the engine type, and
  // the text is assigned to that existing string.
  return withControls(
      site, engine, [&] { return checkHandle(site, stringRegistry(), name); },
      [&](HeadTrackerEngineV2Controls& c) -> ovReturnCode {
        if (!gpuSettingsActive(c))
          return OV_API_RC_GPU_FAILED;
        if (ovReturnCode rc = checkGpuIndex(site, c, gpu_index))
          return rc;
        assign(name, c.GPUAffinity().entryName(static_cast<std::size_t>(gpu_index)));
        return OV_API_RC_OK;
      });
}

ovReturnCode ovHTV2TransferTrackingKnowledge(ovEngineHandle source, ovEngineHandle destination)
{
  const ApiSite site = OV_API_SITE;
  // Uses the frame directly because settingsFrame handles a single engine handle.
  return fullFrame(site, [&]() -> ovReturnCode {
    // The source is checked first, so when both handles are unknown the source is the one
    // reported.
    for (ovEngineHandle handle : {source, destination})
      if (ovReturnCode rc = checkHandle(site, engineRegistry(), handle))
        return rc;
    // Both shared pointers are held to the end of the call, keeping the engines alive while the
    // references below are in use.
    const std::shared_ptr<ov::engine::EngineInterface> from = engineInterfacePtr(source);
    const std::shared_ptr<ov::engine::EngineInterface> to = engineInterfacePtr(destination);
    ov::engine::HeadTrackerEngineV2& sourceEngine = headTrackerEngineV2(*from);
    // Both engines are narrowed before any knowledge is read, so a destination of the wrong type
    // throws with neither engine touched.
    ov::engine::HeadTrackerEngineV2& destinationEngine = headTrackerEngineV2(*to);
    // Each engine takes its own lock; the two are never held together.
    destinationEngine.setTrackingKnowledge(sourceEngine.trackingKnowledge());
    return OV_API_RC_OK;
  });
}

} // extern "C"
