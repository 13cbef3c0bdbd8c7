/*
 * Copies the tracker's current parameter values into a plain settings record, with the single
 * template size serving as both width and height.
 */
#include "posekit/headmodel/TrackingFeatures.h"

#include "posekit/headmodel/RdHeadTrackerSettings.h"

namespace HeadTrackerPack {

// The values are copies, so a later change of a parameter is seen only by a newly built record.
TrackingFeaturesExtractionSettings::TrackingFeaturesExtractionSettings(
    RdHeadTrackerSettings& settings)
    : templateWidth(settings.templateSize().value()),
      templateHeight(settings.templateSize().value()),
      maxFeatureNormal(settings.maxFeatureNormal().value()),
      edgeThreshold(settings.edgeThreshold().value()),
      _maxNumFeatures(settings.maxNumFeatures().value()),
      minFeatureSeparationMm(settings.minFeatureSeparationMm().value()),
      maxFeatureSeparationMm(settings.maxFeatureSeparationMm().value()),
      discreteRenderingThreshold(settings.discreteRenderingThreshold().value()),
      deterministicMode(settings.deterministicMode().value())
{
}

} // namespace HeadTrackerPack
