#pragma once
// The process-wide tuning parameters of the mouth tracking, each made on first use with its
// default and range. Every read goes through the parameter's own lock, so a change from the
// control panel takes effect at the next read.

namespace Property {
class ParamBool;
class ParamFloat;
class ParamInt;
} // namespace Property

namespace FaceTrackerPack {

/// "Cost used when accessing outside the cost surfaces": 0.6, 0 to 10.
Property::ParamFloat& outsideSurfaceCost();
/// "Border width of the enlarged mouth rect": 10, 1 to 40.
Property::ParamFloat& enlargedMouthRectBorder();
/// "Size of the ROI used to sample the correlation surfaces": 5, 1 to 20.
Property::ParamInt& surfaceSampleSize();
/// "Use accurate method for evaluating fitting cost": false.
Property::ParamBool& accurateFittingCost();
/// "Minimum motion of jaw between frames to use motion transitions": 0.004, 0 to 0.03.
Property::ParamFloat& mouthMotionTransitionThreshold();

} // namespace FaceTrackerPack
