#pragma once
// ov::engine::HeadTrackerEngineControls: the head tracking engine's settings
// tree, the engine settings and those of head tracking (auto-restart,
// prediction, tracking range and pose limits, the face trackers).

#include "posekit/engines/EngineControls.h"

namespace ov::engine {

class HeadTrackerEngineControls : public EngineControls
{
public:
  ~HeadTrackerEngineControls() override;

  virtual Property::ParamBool& autoRestartTracking() = 0;
  virtual Property::ParamFloat& restartTrackingThreshold() = 0;
  virtual Property::ParamFloat& restartTrackingTimeout() = 0;
  virtual Property::ParamBool& useHeadPosePrediction() = 0;
  virtual Property::ParamInt& headPosePredictionPeriodOffset() = 0;
  virtual Property::ParamFloat& trackingRangeMin() = 0;
  virtual Property::ParamFloat& trackingRangeMax() = 0;
  virtual Property::ParamFloat& headPosePitchMin() = 0;
  virtual Property::ParamFloat& headPosePitchMax() = 0;
  virtual Property::ParamBool& trackLips() = 0;
  virtual Property::ParamBool& trackEyebrows() = 0;
  virtual Property::ParamEnum& eyebrowShapeDOF() = 0;
  virtual Property::ParamBool& trackEyeClosure() = 0;
};

} // namespace ov::engine
