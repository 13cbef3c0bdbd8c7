#pragma once
// FaceTrackerPack::MouthTrackerSettings: the mouth tracker's settings node. Every parameter
// takes its own lock, so a panel's thread may change them while the tracker reads them; the
// tracker reads each at the moment it is used.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"

namespace FaceTrackerPack {

struct MouthTrackerSettings
{
  MouthTrackerSettings();
  MouthTrackerSettings(const MouthTrackerSettings&) = delete;
  MouthTrackerSettings& operator=(const MouthTrackerSettings&) = delete;

  /// 0 "No Tracking", 1 "Track All Frames".
  Property::ParamEnum mouthTrackingConfig;
  /// Enables the three-frame refinement of the mouth minimiser.
  Property::ParamBool filterMouth;
  /// The head-rotation gate, in degrees (0 to 90): 50, 40 and 60.
  Property::ParamFloat maxRotationX;
  Property::ParamFloat maxRotationY;
  Property::ParamFloat maxRotationZ;
  /// Side of a mouth template in pixels, 4 to 32.
  Property::ParamInt templateSize;
  /// Search range of a mouth template in pixels, 1 to 40.
  Property::ParamInt templateSearchSize;
  Property::ParamBool debugMode;
};

} // namespace FaceTrackerPack
