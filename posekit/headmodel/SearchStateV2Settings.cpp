/*
 * Sets the default, range and name of each pose search parameter.
 */
#include "posekit/headmodel/SearchStateV2Settings.h"

namespace HeadTrackerPack {

// The numeric parameters take default, lowest value, highest value and name, in that order. A
// default may sit on a bound: searchSize starts at its maximum of 1000 and minFeatureSeparation at
// its minimum of 1. templateSize takes a default value followed by its permitted name and value
// pairs.
SearchStateV2Settings::SearchStateV2Settings()
    : _distributionChangePeriod(5, 3, 20, "distributionChangePeriod"),
      _numDivisionsRX(13, 5, 180, "numDivisionsRX"), _numDivisionsRY(13, 5, 180, "numDivisionsRY"),
      _numDivisionsRZ(13, 5, 180, "numDivisionsRZ"), _numDivisionsTZ(7, 5, 50, "numDivisionsTZ"),
      _clearVoxelsAfterAutoInit(true, "clearVoxelsAfterAutoInit"),
      _templateSize(9, {{"9", 9}, {"17", 17}}, "templateSize"),
      _searchSize(1000, 16, 1000, "searchSize"), _edgeThreshold(0.3f, -2.0f, 3.0f, "edgeThreshold"),
      _ransacThreshold(10.0f, 2.0f, 30.0f, "ransacThreshold"),
      _correlationThreshold(0.3f, 0.0f, 0.9f, "correlationThreshold"),
      _maxNumFeatures(50, 20, 150, "maxNumFeatures"),
      _minFeatureSeparation(1, 1, 20, "minFeatureSeparation"),
      _maxFeatureSeparation(5, 1, 20, "maxFeatureSeparation"),
      _minFoundFeatures(10, 3, 20, "minFoundFeatures"), _debugMode(false, "debugMode")
{
}

SearchStateV2Settings::~SearchStateV2Settings() = default;

} // namespace HeadTrackerPack
