#pragma once
// What the two head tracker settings families share: the engine-type checks,
// the two-piece linear map, and the frame of a settings function (the handle,
// then the argument checks, then the engine's settings).

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/diagnostics/Parameter.h"

#include <memory>

namespace ov::engine {
class EngineInterface;
class HeadTrackerEngineInterface;
class HeadTrackerEngineV2;
} // namespace ov::engine

namespace ov::miravue {

/// The engine as a head tracking engine (type 1).
/// - throws EngineError -1 "Function not supported for this engine type" for any other.
ov::engine::HeadTrackerEngineInterface& headTrackerEngineInterface(ov::engine::EngineInterface& engine);

/// The engine as the version-2 head tracking engine (type 1).
/// - throws EngineError -1 "Function not supported for this engine type" for any other.
ov::engine::HeadTrackerEngineV2& headTrackerEngineV2(ov::engine::EngineInterface& engine);

/// x mapped from [a, b] onto [c, d] by two linear pieces that meet at the two
/// midpoints (one line when both ranges are mapped evenly).
double piecewiseLinearMap(double x, double a, double b, double c, double d);


/// The full frame of a settings function: "Invalid ovEngineHandle." for an
/// unknown handle, then checks() (0 or its refusal), then act(engine) with the
/// registered engine; act checks the engine's type itself.
template <class Checks, class Act>
ovReturnCode settingsFrame(const ApiSite& site, ovEngineHandle handle, Checks&& checks, Act&& act)
{
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, engineRegistry(), handle))
      return rc;
    if (ovReturnCode rc = checks())
      return rc;
    const std::shared_ptr<ov::engine::EngineInterface> engine = engineInterfacePtr(handle);
    return act(*engine);
  });
}

/// The public change of a setting (clamped, notified, recorded for undo); its
/// outcome is the tree's.
template <class T, class Param>
void writeSetting(Param& param, const T& value)
{
  static_cast<Property::Parameter<T>&>(param).set(value);
}

} // namespace ov::miravue
