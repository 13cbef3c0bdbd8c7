#pragma once
// FaceTrackerPack::EyebrowTrackerSettings: the eyebrow processor's settings. Every parameter
// takes its own lock, so the engine's thread may change them while the processor reads them;
// the processor reads each at the moment it is used.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"

namespace FaceTrackerPack {

struct EyebrowTrackerSettings
{
  EyebrowTrackerSettings();
  EyebrowTrackerSettings(const EyebrowTrackerSettings&) = delete;
  EyebrowTrackerSettings& operator=(const EyebrowTrackerSettings&) = delete;

  /// 0 "No Tracking", 1 "Track All Frames".
  Property::ParamEnum eyebrowTrackingConfig;
  Property::ParamBool debugMode;
  /// The number of shape parameters fitted, 1 to 5.
  Property::ParamEnum eyebrowShapeConfig;
  /// Points tracked along each eyebrow, 3 to 15.
  Property::ParamInt numTrackingPoints;
  /// The largest angle (degrees, 0 to 90) between an eyebrow plane's normal and the viewing ray
  /// at which that eyebrow is tracked.
  Property::ParamFloat maxViewAngle;
  /// The frame-to-frame block matcher: 0 "SAD", 1 "NCC".
  Property::ParamEnum motionAlgorithm;
  /// Initialise from the model's mean shape instead of the shape the face search saw.
  Property::ParamBool forceMeanShapeInitialization;
};

} // namespace FaceTrackerPack
