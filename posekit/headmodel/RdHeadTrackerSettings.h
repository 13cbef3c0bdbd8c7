#pragma once
// HeadTrackerPack::RdHeadTrackerSettings: the parameters of frame-to-frame
// tracking with rendered head models (templates, pose minimiser, velocity
// limits, feature search and selection, RANSAC, failure tests, the features
// cache and the OpenMP thread counts of the CPU tracker). Each accessor
// returns the parameter itself; readers call its value(), writers its set().
// A name ending in Mm gives millimetres.
//
// The parameters belong to no group: the engine lists those it shows through
// a tree of its own. The four OpenMP thread counts admit only 1 until the CPU
// tracker widens their ranges.
//
// Threading: each parameter has its own lock, so values may be changed from
// another thread while the tracker reads them; a reader of two values may see
// one old and one new. Not copyable; shared by handle.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"

#include <array>

namespace HeadTrackerPack {

/// The names by which the rendered head tracker, the auto-initialisation and the
/// settings name and compare the head pose minimisers: the minimiser of the
/// tracked features, the multiple-motion one (named, not built here) and the
/// old proxy.
inline constexpr std::array<const char*, 3> headPoseMinimizerNames{"CVFP", "MULTI_MOTION",
                                                                   "HEADPOSEMINIMIZER (old)"};
inline constexpr const char* kCvfpMinimizerName = headPoseMinimizerNames[0];
inline constexpr const char* kOldHeadPoseMinimizerName = headPoseMinimizerNames[2];

class RdHeadTrackerSettings
{
public:
  /// The entries of "headPoseMinimizerType".
  enum HeadPoseMinimizerType {
    CVFP = 0,
    HEADPOSEMINIMIZER_OLD = 1,
    CONST_ACCELERATION = 2,
    CONST_LAAV = 3,
    CONST_POSITION = 4,
    CONST_VELOCITY = 5,
  };

  /// Every parameter with its default, in the order of the accessors.
  RdHeadTrackerSettings();
  RdHeadTrackerSettings(const RdHeadTrackerSettings&) = delete;
  RdHeadTrackerSettings& operator=(const RdHeadTrackerSettings&) = delete;
  ~RdHeadTrackerSettings();

  /// "templateSize": "9", "13", "17"; 9.
  Property::ParamEnum& templateSize() { return _templateSize; }
  /// "headPoseMinimizerType": HeadPoseMinimizerType; 0 ("CVFP").
  Property::ParamEnum& headPoseMinimizerType() { return _headPoseMinimizerType; }
  /// "headPoseMinimizerAlgorithm": "Levenberg Marquardt (fast)" 0.
  Property::ParamEnum& headPoseMinimizerAlgorithm() { return _headPoseMinimizerAlgorithm; }
  /// "headPoseMinimizerCostFunction": "Least Squares" 0, "Huber" 1; 1.
  Property::ParamEnum& headPoseMinimizerCostFunction() { return _headPoseMinimizerCostFunction; }
  /// 3.5 in 1 to 20.
  Property::ParamFloat& headPoseMinimizerCostFunctionThresholdMm()
  {
    return _headPoseMinimizerCostFunctionThresholdMm;
  }
  /// 3 in 2 to 10.
  Property::ParamInt& headPoseMinimizerNumFrames() { return _headPoseMinimizerNumFrames; }
  /// 0.5 in 0 to 0.99.
  Property::ParamFloat& headPoseMinimizerPositionMotionBalance()
  {
    return _headPoseMinimizerPositionMotionBalance;
  }
  /// 0.5 in 0.01 to 1.
  Property::ParamFloat& headPoseMinimizerMotion01Dampening()
  {
    return _headPoseMinimizerMotion01Dampening;
  }
  /// 600 in 300 to 1200.
  Property::ParamFloat& maxRotationVelocity() { return _maxRotationVelocity; }
  /// 2 in 1 to 5.
  Property::ParamFloat& maxTranslationVelocity() { return _maxTranslationVelocity; }
  /// 40 in 8 to 100.
  Property::ParamFloat& searchSizeMm() { return _searchSizeMm; }
  /// 0.3 in -2 to 3.
  Property::ParamFloat& edgeThreshold() { return _edgeThreshold; }
  /// 7 in 2 to 40.
  Property::ParamFloat& ransacThresholdMm() { return _ransacThresholdMm; }
  /// 100 in 1 to 10000.
  Property::ParamInt& maxRansacSamples() { return _maxRansacSamples; }
  /// false.
  Property::ParamBool& adaptiveRansac() { return _adaptiveRansac; }
  /// 0.99 in 0.9 to 1.
  Property::ParamFloat& ransacConfidenceThreshold() { return _ransacConfidenceThreshold; }
  /// 0.3 in 0 to 0.9.
  Property::ParamFloat& correlationThreshold() { return _correlationThreshold; }
  /// 50 in 20 to 150.
  Property::ParamInt& maxNumFeatures() { return _maxNumFeatures; }
  /// 50 in 0 to 90.
  Property::ParamFloat& maxFeatureNormal() { return _maxFeatureNormal; }
  /// 2 in 1 to 20.
  Property::ParamFloat& minFeatureSeparationMm() { return _minFeatureSeparationMm; }
  /// 15 in 5 to 30.
  Property::ParamFloat& maxFeatureSeparationMm() { return _maxFeatureSeparationMm; }
  /// 0.1 in 0 to 1.
  Property::ParamFloat& minTrackFraction() { return _minTrackFraction; }
  /// 10 in 3 to 20.
  Property::ParamInt& minTrackFeatures() { return _minTrackFeatures; }
  /// 10 in 1 to 20.
  Property::ParamInt& minTrackingFrames() { return _minTrackingFrames; }
  /// 0.2 in 0 to 1.
  Property::ParamFloat& trackingConfidenceThreshold() { return _trackingConfidenceThreshold; }
  /// "Block on worker thread": false; the processor overwrites it every frame
  /// from its own switch of the same name.
  Property::ParamBool& blockOnWorkerThread() { return _blockOnWorkerThread; }
  /// false.
  Property::ParamBool& debugMode() { return _debugMode; }
  /// "Discrete rendering threshold (rms distance b/w poses)": 0.005 in 0 to
  /// 0.05.
  Property::ParamFloat& discreteRenderingThreshold() { return _discreteRenderingThreshold; }
  /// 1 in 1 to 1000.
  Property::ParamInt& maxTrackingFeaturesCacheSize() { return _maxTrackingFeaturesCacheSize; }
  /// true.
  Property::ParamBool& deterministicMode() { return _deterministicMode; }
  /// "OpenMP threads for TrackingFeaturesLocator::computeFeatureLocations".
  Property::ParamInt& ompThreadsFeatureLocations() { return _ompThreadsFeatureLocations; }
  /// "OpenMP threads for TrackingFeaturesLocator::computeFeaturesMotion".
  Property::ParamInt& ompThreadsFeaturesMotion() { return _ompThreadsFeaturesMotion; }
  /// "OpenMP threads for TrackingFeaturesExtractor::findCandidateVertices".
  Property::ParamInt& ompThreadsCandidateVertices() { return _ompThreadsCandidateVertices; }
  /// "OpenMP threads for RansacHeadPoseEstimatorV3::minimise".
  Property::ParamInt& ompThreadsRansacMinimise() { return _ompThreadsRansacMinimise; }

private:
  Property::ParamEnum _templateSize;
  Property::ParamEnum _headPoseMinimizerType;
  Property::ParamEnum _headPoseMinimizerAlgorithm;
  Property::ParamEnum _headPoseMinimizerCostFunction;
  Property::ParamFloat _headPoseMinimizerCostFunctionThresholdMm;
  Property::ParamInt _headPoseMinimizerNumFrames;
  Property::ParamFloat _headPoseMinimizerPositionMotionBalance;
  Property::ParamFloat _headPoseMinimizerMotion01Dampening;
  Property::ParamFloat _maxRotationVelocity;
  Property::ParamFloat _maxTranslationVelocity;
  Property::ParamFloat _searchSizeMm;
  Property::ParamFloat _edgeThreshold;
  Property::ParamFloat _ransacThresholdMm;
  Property::ParamInt _maxRansacSamples;
  Property::ParamBool _adaptiveRansac;
  Property::ParamFloat _ransacConfidenceThreshold;
  Property::ParamFloat _correlationThreshold;
  Property::ParamInt _maxNumFeatures;
  Property::ParamFloat _maxFeatureNormal;
  Property::ParamFloat _minFeatureSeparationMm;
  Property::ParamFloat _maxFeatureSeparationMm;
  Property::ParamFloat _minTrackFraction;
  Property::ParamInt _minTrackFeatures;
  Property::ParamInt _minTrackingFrames;
  Property::ParamFloat _trackingConfidenceThreshold;
  Property::ParamBool _blockOnWorkerThread;
  Property::ParamBool _debugMode;
  Property::ParamFloat _discreteRenderingThreshold;
  Property::ParamInt _maxTrackingFeaturesCacheSize;
  Property::ParamBool _deterministicMode;
  Property::ParamInt _ompThreadsFeatureLocations;
  Property::ParamInt _ompThreadsFeaturesMotion;
  Property::ParamInt _ompThreadsCandidateVertices;
  Property::ParamInt _ompThreadsRansacMinimise;
};

} // namespace HeadTrackerPack
