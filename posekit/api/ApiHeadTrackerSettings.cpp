// The ovHT family: the head tracking engine's settings, each a named setting of
// the engine's head tracker controls, read or written through the parameter
// tree (which clamps, notifies and records the change). The checks of the
// arguments come before the engine type, so a bad argument on an engine of
// another type is -2, not -1.
#include "posekit/api/ApiHeadTrackerSettings.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/cameras/Camera.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineError.h"
#include "posekit/engines/HeadTrackerEngineControls.h"
#include "posekit/engines/HeadTrackerEngineInterface.h"
#include "posekit/facedetection/RangeBounds.h"
#include "posekit/image/LensParameters.h"

#include <memory>
#include <string>

namespace ov::miravue {

// Gets the head tracker view of an engine, or throws instead of returning null, so callers can use
// the reference without a test. The error carries its own code, -1, which becomes the export's
// return value only when a frame with the catch ladder surrounds the call. The reference is to the
// engine passed in and owns nothing, so it must not outlive that engine.
ov::engine::HeadTrackerEngineInterface& headTrackerEngineInterface(ov::engine::EngineInterface& engine)
{
  // Both tests must pass: the type code has to name a head tracker and the object has to implement
  // the interface. If either fails, control falls through to the throw.
  if (engine.type() == ov::engine::engine_type::kHeadTracker)
    if (auto* tracker = dynamic_cast<ov::engine::HeadTrackerEngineInterface*>(&engine))
      return *tracker;
  throw ov::engine::EngineError("Function not supported for this engine type", OV_API_RC_NOT_POSSIBLE,
                                Debug::CodeLocation(__LINE__, __FILE__, "ov::miravue::headTrackerEngineInterface"));
}

// Maps x from a..b onto c..d, working outwards from the two midpoints. With a=0, b=100, c=2, d=10,
// the midpoints are 50 and 6, so x=25 gives 6 - 25/50 * 4 = 4 and x=75 gives 8. The midpoints are
// plain averages, so both halves have the same slope. Requires a and b to differ, since half their
// distance is the divisor. Nothing is clamped: an x outside a..b lands outside c..d.
double piecewiseLinearMap(double x, double a, double b, double c, double d)
{
  const double m = (a + b) / 2.0;
  const double n = (c + d) / 2.0;
  if (x > m)
    return n + (x - m) / (b - m) * (d - n);
  // Also takes x equal to the midpoint, where the fraction is 0 and the result is exactly n.
  return n - (m - x) / (m - a) * (n - c);
}

namespace {

using Controls = ov::engine::HeadTrackerEngineControls;

/// The settings frame over the head tracker's controls; act reads or writes them.
template <class Checks, class Act>
ovReturnCode withControls(const ApiSite& site, ovEngineHandle handle, Checks&& checks, Act&& act)
{
  // The engine type is tested inside the action and not in the checks, which is what puts argument
  // refusals ahead of it.
  return settingsFrame(site, handle, checks, [&](ov::engine::EngineInterface& engine) {
    // Throws for any other engine type before act runs, so in that case no setting is written and
    // no output of the caller is touched.
    ov::engine::HeadTrackerEngineInterface& tracker = headTrackerEngineInterface(engine);
    act(tracker, tracker.headTrackerControls());
    return OV_API_RC_OK;
  });
}

// For setters that accept every argument value and so have nothing to refuse.
constexpr auto kNoChecks = [] { return OV_API_RC_OK; };

// The condition text ends up in the logged "Precondition failure: " message, so it is output that
// a client can see and not just a note for the reader.
ovReturnCode require(const ApiSite& site, bool holds, const char* condition)
{
  return requireCondition(site, holds, condition);
}

// T comes first so that a call names the setting's value type and the argument is converted to it,
// while Param is deduced.
template <class T, class Param>
void write(Param& param, const T& value)
{
  writeSetting<T>(param, value);
}

using FlagSetting = Property::ParamBool& (Controls::*)();

// Only the value 1 switches a flag on. Every other value, such as 2 or -1, is stored as false and
// not refused.
ovReturnCode setFlag(const ApiSite& site, ovEngineHandle handle, FlagSetting setting, int32_t enabled)
{
  return withControls(site, handle, kNoChecks,
                      [&](auto&, Controls& controls) { write<bool>((controls.*setting)(), enabled == 1); });
}

ovReturnCode getFlag(const ApiSite& site, ovEngineHandle handle, FlagSetting setting, int32_t* enabled)
{
  // The pointer is checked before the engine's controls are reached. The result is exactly 1 or 0,
  // so it can be handed back to the matching setter unchanged.
  return withControls(
      site, handle, [&] { return checkPointer(site, enabled); },
      [&](auto&, Controls& controls) { *enabled = (controls.*setting)().value() ? 1 : 0; });
}

using FloatSetting = Property::ParamFloat& (Controls::*)();

/// Both bounds of a range. The upper bound goes first when the new lower bound
/// lies above the stored upper one, so that neither clamps against the other's
/// old value: every valid range within the limits is stored exactly.
ovReturnCode setRange(const ApiSite& site, ovEngineHandle handle, FloatSetting lower, FloatSetting upper, float min,
                      float max)
{
  // Equal bounds pass. A NaN in either argument makes the comparison false, so it is refused here
  // and never reaches the controls.
  return withControls(
      site, handle, [&] { return require(site, max >= min, "max >= min"); },
      [&](auto&, Controls& controls) {
        Property::ParamFloat& low = (controls.*lower)();
        Property::ParamFloat& high = (controls.*upper)();
        // With 10..20 stored and 30..40 requested, 30 lies above 20, so the upper bound moves to
        // 40 first and leaves room for 30. Writing the lower bound first would hold it at 20.
        if (min > high.value()) {
          write<float>(high, max);
          write<float>(low, min);
        } else {
          // With 10..20 stored and 1..5 requested, the lower bound drops to 1 first, which lets
          // the upper one reach 5. The other order would stop the upper bound at 10.
          write<float>(low, min);
          write<float>(high, max);
        }
      });
}

ovReturnCode getRange(const ApiSite& site, ovEngineHandle handle, FloatSetting lower, FloatSetting upper, float* min,
                      float* max)
{
  // Both pointers are checked before either is written, so a null max leaves *min as it was.
  return withControls(
      site, handle,
      [&] {
        if (ovReturnCode rc = checkPointer(site, min))
          return rc;
        return checkPointer(site, max);
      },
      [&](auto&, Controls& controls) {
        *min = (controls.*lower)().value();
        *max = (controls.*upper)().value();
      });
}

} // namespace

} // namespace ov::miravue

using namespace ov::miravue;
using ov::engine::HeadTrackerEngineControls;

extern "C" {

ovReturnCode ovHTSetEyeClosureTrackingEnabled(ovEngineHandle engine, int32_t enabled)
{
  // The site is made here and not in the helper, because it records the function it is written in:
  // log lines then name this export.
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::trackEyeClosure, enabled);
}

ovReturnCode ovHTGetEyeClosureTrackingEnabled(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::trackEyeClosure, enabled);
}

ovReturnCode ovHTSetEyebrowTrackingEnabled(ovEngineHandle engine, int32_t enabled)
{
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::trackEyebrows, enabled);
}

ovReturnCode ovHTGetEyebrowTrackingEnabled(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::trackEyebrows, enabled);
}

ovReturnCode ovHTSetEyebrowTrackingDOF(ovEngineHandle engine, int32_t dof)
{
  const ApiSite site = OV_API_SITE;
  // Accepts 1 to 5 inclusive. A value outside is refused with -2 and not clamped: 0 fails the
  // first condition, 6 the second, and only the failed one is logged.
  return withControls(
      site, engine,
      [&] {
        if (ovReturnCode rc = require(site, dof >= 1, "dof >= FaceTrackerPack::EyebrowTrackerSettings::STATE_CONFIG_1"))
          return rc;
        return require(site, dof <= 5, "dof <= FaceTrackerPack::EyebrowTrackerSettings::STATE_CONFIG_5");
      },
      [&](auto&, HeadTrackerEngineControls& controls) { write<int>(controls.eyebrowShapeDOF(), dof); });
}

ovReturnCode ovHTGetEyebrowTrackingDOF(ovEngineHandle engine, int32_t* dof)
{
  const ApiSite site = OV_API_SITE;
  return withControls(
      site, engine, [&] { return checkPointer(site, dof); },
      [&](auto&, HeadTrackerEngineControls& controls) { *dof = controls.eyebrowShapeDOF().value(); });
}

ovReturnCode ovHTSetLipTrackingEnabled(ovEngineHandle engine, int32_t enabled)
{
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::trackLips, enabled);
}

ovReturnCode ovHTGetLipTrackingEnabled(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::trackLips, enabled);
}

ovReturnCode ovHTSetAutoBrightness(ovEngineHandle engine, int32_t enabled)
{
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::automaticBrightnessControl, enabled);
}

ovReturnCode ovHTGetAutoBrightness(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::automaticBrightnessControl, enabled);
}

ovReturnCode ovHTSetHeadPosePitchRange(ovEngineHandle engine, float min, float max)
{
  // The lower setting goes before the upper one. Both have the same member type, so the compiler
  // would not notice a swap.
  return setRange(OV_API_SITE, engine, &HeadTrackerEngineControls::headPosePitchMin,
                  &HeadTrackerEngineControls::headPosePitchMax, min, max);
}

ovReturnCode ovHTGetHeadPosePitchRange(ovEngineHandle engine, float* min, float* max)
{
  return getRange(OV_API_SITE, engine, &HeadTrackerEngineControls::headPosePitchMin,
                  &HeadTrackerEngineControls::headPosePitchMax, min, max);
}

ovReturnCode ovHTSetTrackingRanges(ovEngineHandle engine, float min, float max)
{
  return setRange(OV_API_SITE, engine, &HeadTrackerEngineControls::trackingRangeMin,
                  &HeadTrackerEngineControls::trackingRangeMax, min, max);
}

ovReturnCode ovHTGetTrackingRanges(ovEngineHandle engine, float* min, float* max)
{
  return getRange(OV_API_SITE, engine, &HeadTrackerEngineControls::trackingRangeMin,
                  &HeadTrackerEngineControls::trackingRangeMax, min, max);
}

// Works the bounds out from the camera at each call; they are not the stored tracking range, and
// the controls go unused.
ovReturnCode ovHTGetTrackingRangeBounds(ovEngineHandle engine, float* nearest, float* farthest)
{
  const ApiSite site = OV_API_SITE;
  return withControls(
      site, engine,
      [&] {
        if (ovReturnCode rc = checkPointer(site, nearest))
          return rc;
        return checkPointer(site, farthest);
      },
      [&](ov::engine::HeadTrackerEngineInterface& tracker, HeadTrackerEngineControls&) {
        // The shared pointer keeps the camera alive through the calculation. Without a camera the
        // throw comes before either output is written.
        const std::shared_ptr<CameraPack::Camera> camera = tracker.camera();
        if (!camera)
          throw ov::engine::EngineError("Engine has no camera", OV_API_RC_INVALID_STATE,
                                        Debug::CodeLocation(__LINE__, __FILE__, "ovHTGetTrackingRangeBounds"));
        // The lens as it is, skew and distortion included; the far end that of the engine's limits.
        const std::pair<double, double> bounds = ov::facesearch::searchRangeBounds(
            camera->currentVideoFormat().size(), camera->lensParams(), ov::facesearch::kDefaultSearchFarEnd);
        *nearest = static_cast<float>(bounds.first);
        *farthest = static_cast<float>(bounds.second);
      });
}

ovReturnCode ovHTSetHeadPosePredictionEnabled(ovEngineHandle engine, int32_t enabled)
{
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::useHeadPosePrediction, enabled);
}

ovReturnCode ovHTGetHeadPosePredictionEnabled(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::useHeadPosePrediction, enabled);
}

ovReturnCode ovHTSetHeadPosePredictionPeriodOffset(ovEngineHandle engine, int32_t offset)
{
  const ApiSite site = OV_API_SITE;
  // Both limits are themselves valid offsets. Anything beyond them is refused before the write, so
  // the caller gets an error and not a silently changed value.
  return withControls(
      site, engine,
      [&] {
        if (ovReturnCode rc = require(site, offset >= OV_HT_MIN_HEADPOSE_PRED_PERIOD_OFFSET_MS,
                                      "offset >= OV_HT_MIN_HEADPOSE_PRED_PERIOD_OFFSET_MS"))
          return rc;
        return require(site, offset <= OV_HT_MAX_HEADPOSE_PRED_PERIOD_OFFSET_MS,
                       "offset <= OV_HT_MAX_HEADPOSE_PRED_PERIOD_OFFSET_MS");
      },
      [&](auto&, HeadTrackerEngineControls& controls) {
        write<int>(controls.headPosePredictionPeriodOffset(), offset);
      });
}

ovReturnCode ovHTGetHeadPosePredictionPeriodOffset(ovEngineHandle engine, int32_t* offset)
{
  const ApiSite site = OV_API_SITE;
  return withControls(
      site, engine, [&] { return checkPointer(site, offset); },
      [&](auto&, HeadTrackerEngineControls& controls) {
        *offset = controls.headPosePredictionPeriodOffset().value();
      });
}

ovReturnCode ovHTSetRestartTimeout(ovEngineHandle engine, float secs)
{
  const ApiSite site = OV_API_SITE;
  // Zero and negative values are refused, and so is NaN, since it fails the comparison.
  return withControls(
      site, engine, [&] { return require(site, secs > 0.0f, "secs > 0.0f"); },
      [&](auto&, HeadTrackerEngineControls& controls) { write<float>(controls.restartTrackingTimeout(), secs); });
}

ovReturnCode ovHTGetRestartTimeout(ovEngineHandle engine, float* secs)
{
  const ApiSite site = OV_API_SITE;
  return withControls(
      site, engine, [&] { return checkPointer(site, secs); },
      [&](auto&, HeadTrackerEngineControls& controls) { *secs = controls.restartTrackingTimeout().value(); });
}

ovReturnCode ovHTSetRestartThreshold(ovEngineHandle engine, float percent)
{
  const ApiSite site = OV_API_SITE;
  // 0 and 100 are both accepted; NaN already fails the first condition.
  return withControls(
      site, engine,
      [&] {
        if (ovReturnCode rc = require(site, percent >= 0.0f, "percent >= 0.0f"))
          return rc;
        return require(site, percent <= 100.0f, "percent <= 100.0f");
      },
      [&](auto&, HeadTrackerEngineControls& controls) {
        Property::ParamFloat& threshold = controls.restartTrackingThreshold();
        // The percentage is spread over the parameter's own limits, read at the time of the call.
        // If these were 0.2 and 0.6, 25 percent would be stored as 0.4 - 25/50 * 0.2 = 0.3.
        write<float>(threshold, static_cast<float>(piecewiseLinearMap(percent, 0.0, 100.0, threshold.minimum(),
                                                                      threshold.maximum())));
      });
}

ovReturnCode ovHTGetRestartThreshold(ovEngineHandle engine, float* percent)
{
  const ApiSite site = OV_API_SITE;
  // The way back relies on the parameter's own percentage(), while the setter does its mapping
  // here. A change to either scale has to keep the two in step, or a client will not read back
  // what it set.
  return withControls(
      site, engine, [&] { return checkPointer(site, percent); },
      [&](auto&, HeadTrackerEngineControls& controls) { *percent = controls.restartTrackingThreshold().percentage(); });
}

ovReturnCode ovHTSetAutoRestartMode(ovEngineHandle engine, int32_t enabled)
{
  // Writes the flag alone; the restart timeout and threshold have exports of their own.
  return setFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::autoRestartTracking, enabled);
}

ovReturnCode ovHTGetAutoRestartMode(ovEngineHandle engine, int32_t* enabled)
{
  return getFlag(OV_API_SITE, engine, &HeadTrackerEngineControls::autoRestartTracking, enabled);
}

} // extern "C"
