/*
 * Gives the eyebrow parameters their starting values, ranges and labels. The choice lists come
 * from small functions that each own one shared table, and the constructor passes those tables to
 * the enum parameters.
 */
#include "posekit/facetrackers/EyebrowTrackerSettings.h"

namespace FaceTrackerPack {

namespace {

const std::vector<Property::ParamEnum::Entry>& trackingConfigEntries()
{
  // A function-local static is built on the first call, so the list exists even if a settings
  // object is constructed during static initialisation.
  static const std::vector<Property::ParamEnum::Entry> entries{{"No Tracking", 0}, {"Track All Frames", 1}};
  return entries;
}

const std::vector<Property::ParamEnum::Entry>& shapeConfigEntries()
{
  static const std::vector<Property::ParamEnum::Entry> entries{{"1 Degree Of Freedom", 1},
                                                    {"2 Degrees Of Freedom", 2},
                                                    {"3 Degrees Of Freedom", 3},
                                                    {"4 Degrees Of Freedom", 4},
                                                    {"5 Degrees Of Freedom", 5}};
  return entries;
}

const std::vector<Property::ParamEnum::Entry>& motionAlgorithmEntries()
{
  static const std::vector<Property::ParamEnum::Entry> entries{{"SAD", 0}, {"NCC", 1}};
  return entries;
}

} // namespace

// An enum default is an entry's value, not its position: 5 selects "5 Degrees Of Freedom", whose
// index is 4.
EyebrowTrackerSettings::EyebrowTrackerSettings()
    : eyebrowTrackingConfig(1, trackingConfigEntries(), "Eyebrow tracking config"),
      debugMode(false, "Debug mode"),
      eyebrowShapeConfig(5, shapeConfigEntries(), "Eyebrow shape config"),
      numTrackingPoints(9, 3, 15, "Num Eyebrow Tracking Points"),
      maxViewAngle(50.0f, 0.0f, 90.0f, "Max view angle to eyebrow plane (deg)"),
      motionAlgorithm(0, motionAlgorithmEntries(), "Motion Algorithm"),
      forceMeanShapeInitialization(true, "Force Mean Shape Initialization")
{
}

} // namespace FaceTrackerPack
