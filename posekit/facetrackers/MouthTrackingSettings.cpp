/*
 * Holds tuning values shared by the whole process, each in a static local to its accessor. The
 * first call constructs the value, so code running during static initialisation can use it too,
 * and C++ makes simultaneous first calls wait for one construction. Callers get a reference to
 * that same object, so a change made through one reference is seen through the others.
 */
#include "posekit/facetrackers/MouthTrackingSettings.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"

namespace FaceTrackerPack {

Property::ParamFloat& outsideSurfaceCost()
{
  static Property::ParamFloat parameter(0.6f, 0.0f, 10.0f, "Cost used when accessing outside the cost surfaces");
  return parameter;
}

Property::ParamFloat& enlargedMouthRectBorder()
{
  static Property::ParamFloat parameter(10.0f, 1.0f, 40.0f, "Border width of the enlarged mouth rect");
  return parameter;
}

Property::ParamInt& surfaceSampleSize()
{
  static Property::ParamInt parameter(5, 1, 20, "Size of the ROI used to sample the correlation surfaces");
  return parameter;
}

Property::ParamBool& accurateFittingCost()
{
  static Property::ParamBool parameter(false, "Use accurate method for evaluating fitting cost");
  return parameter;
}

Property::ParamFloat& mouthMotionTransitionThreshold()
{
  static Property::ParamFloat parameter(0.004f, 0.0f, 0.03f,
                                        "Minimum motion of jaw between frames to use motion transitions");
  return parameter;
}

} // namespace FaceTrackerPack
