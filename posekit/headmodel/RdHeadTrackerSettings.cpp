/*
 * Gives each tracking parameter its starting value, its allowed range or choices, and its name.
 * There is no other logic here: the tracker's behaviour changes only through whoever reads these
 * values. Several of them mirror the RANSAC estimator's own defaults (100 samples, not adaptive,
 * confidence 0.99, correlation 0.3), so a change on one side does not carry over to the other.
 */
#include "posekit/headmodel/RdHeadTrackerSettings.h"

namespace HeadTrackerPack {

// Numeric parameters take default, minimum, maximum and name: _edgeThreshold starts at 0.3 and
// ranges from -2 to 3. Enum defaults are entry values, not positions, so 9 selects "9" and cost
// function 1 selects "Huber". The two minimiser names come from the header's shared constants,
// which keeps them equal to the strings compared elsewhere. ransacThresholdMm is in millimetres
// while the estimator's inlierThreshold is in pixels, so the two numbers are not interchangeable.
// Members are initialised in declaration order, whatever the order here, so a new parameter
// belongs at the same place in both lists.
RdHeadTrackerSettings::RdHeadTrackerSettings()
    : _templateSize(9, {{"9", 9}, {"13", 13}, {"17", 17}}, "templateSize"),
      _headPoseMinimizerType(CVFP,
                             {{kCvfpMinimizerName, CVFP},
                              {kOldHeadPoseMinimizerName, HEADPOSEMINIMIZER_OLD},
                              {"CONST_ACCELERATION", CONST_ACCELERATION},
                              {"CONST_LAAV", CONST_LAAV},
                              {"CONST_POSITION", CONST_POSITION},
                              {"CONST_VELOCITY", CONST_VELOCITY}},
                             "headPoseMinimizerType"),
      _headPoseMinimizerAlgorithm(0, {{"Levenberg Marquardt (fast)", 0}},
                                  "headPoseMinimizerAlgorithm"),
      _headPoseMinimizerCostFunction(1, {{"Least Squares", 0}, {"Huber", 1}},
                                     "headPoseMinimizerCostFunction"),
      _headPoseMinimizerCostFunctionThresholdMm(3.5f, 1.0f, 20.0f,
                                                "headPoseMinimizerCostFunctionThresholdMm"),
      _headPoseMinimizerNumFrames(3, 2, 10, "headPoseMinimizerNumFrames"),
      _headPoseMinimizerPositionMotionBalance(0.5f, 0.0f, 0.99f,
                                              "headPoseMinimizerPositionMotionBalance"),
      _headPoseMinimizerMotion01Dampening(0.5f, 0.01f, 1.0f, "headPoseMinimizerMotion01Dampening"),
      _maxRotationVelocity(600.0f, 300.0f, 1200.0f, "maxRotationVelocity"),
      _maxTranslationVelocity(2.0f, 1.0f, 5.0f, "maxTranslationVelocity"),
      _searchSizeMm(40.0f, 8.0f, 100.0f, "searchSizeMm"),
      _edgeThreshold(0.3f, -2.0f, 3.0f, "edgeThreshold"),
      _ransacThresholdMm(7.0f, 2.0f, 40.0f, "ransacThresholdMm"),
      _maxRansacSamples(100, 1, 10000, "maxRansacSamples"),
      _adaptiveRansac(false, "adaptiveRansac"),
      _ransacConfidenceThreshold(0.99f, 0.9f, 1.0f, "ransacConfidenceThreshold"),
      _correlationThreshold(0.3f, 0.0f, 0.9f, "correlationThreshold"),
      _maxNumFeatures(50, 20, 150, "maxNumFeatures"),
      _maxFeatureNormal(50.0f, 0.0f, 90.0f, "maxFeatureNormal"),
      _minFeatureSeparationMm(2.0f, 1.0f, 20.0f, "minFeatureSeparationMm"),
      _maxFeatureSeparationMm(15.0f, 5.0f, 30.0f, "maxFeatureSeparationMm"),
      _minTrackFraction(0.1f, 0.0f, 1.0f, "minTrackFraction"),
      _minTrackFeatures(10, 3, 20, "minTrackFeatures"),
      _minTrackingFrames(10, 1, 20, "minTrackingFrames"),
      _trackingConfidenceThreshold(0.2f, 0.0f, 1.0f, "trackingConfidenceThreshold"),
      _blockOnWorkerThread(false, "Block on worker thread"), _debugMode(false, "debugMode"),
      _discreteRenderingThreshold(0.005f, 0.0f, 0.05f,
                                  "Discrete rendering threshold (rms distance b/w poses)"),
      _maxTrackingFeaturesCacheSize(1, 1, 1000, "maxTrackingFeaturesCacheSize"),
      _deterministicMode(true, "deterministicMode"),
      _ompThreadsFeatureLocations(
          1, 1, 1, "OpenMP threads for TrackingFeaturesLocator::computeFeatureLocations"),
      _ompThreadsFeaturesMotion(1, 1, 1,
                                "OpenMP threads for TrackingFeaturesLocator::computeFeaturesMotion"),
      _ompThreadsCandidateVertices(
          1, 1, 1, "OpenMP threads for TrackingFeaturesExtractor::findCandidateVertices"),
      _ompThreadsRansacMinimise(1, 1, 1, "OpenMP threads for RansacHeadPoseEstimatorV3::minimise")
{
}

RdHeadTrackerSettings::~RdHeadTrackerSettings() = default;

} // namespace HeadTrackerPack
