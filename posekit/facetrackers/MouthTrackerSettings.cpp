/*
 * Gives the mouth tracker its starting settings: tracking on for all frames, mouth filtering on,
 * debugging off. Numeric arguments run default, lowest, highest, so templateSize starts at 17 and
 * can range from 4 to 32.
 */
#include "posekit/facetrackers/MouthTrackerSettings.h"

namespace FaceTrackerPack {

MouthTrackerSettings::MouthTrackerSettings()
    : mouthTrackingConfig(1, {{"No Tracking", 0}, {"Track All Frames", 1}}, "Mouth tracking config"),
      filterMouth(true, "Filter mouth"),
      maxRotationX(50.0f, 0.0f, 90.0f, "Max x-axis rotation angle for head pose (deg)"),
      maxRotationY(40.0f, 0.0f, 90.0f, "Max y-axis rotation angle for head pose (deg)"),
      maxRotationZ(60.0f, 0.0f, 90.0f, "Max z-axis rotation angle for head pose (deg)"),
      templateSize(17, 4, 32, "Template size"),
      templateSearchSize(15, 1, 40, "Template search size"),
      debugMode(false, "Debug mode")
{
}

} // namespace FaceTrackerPack
