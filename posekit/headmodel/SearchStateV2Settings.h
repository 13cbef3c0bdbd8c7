#pragma once
// HeadTrackerPack::SearchStateV2Settings: the parameters of the pose search
// (the discretised pose matrix, the head pose evaluator and the searcher's
// acceptance test). Each accessor returns the parameter itself.
//
// The parameters belong to no group: the engine lists those it shows through
// a tree of its own. The head tracker's settings hold one instance; each
// searcher starts with one of its own until it is handed the tracker's.
//
// Threading: each parameter has its own lock. Not copyable; shared by handle.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"

namespace HeadTrackerPack {

class SearchStateV2Settings
{
public:
  /// Every parameter with its default, in the order of the accessors.
  SearchStateV2Settings();
  SearchStateV2Settings(const SearchStateV2Settings&) = delete;
  SearchStateV2Settings& operator=(const SearchStateV2Settings&) = delete;
  ~SearchStateV2Settings();

  /// 5 in 3 to 20: the pace, in seconds at one hypothesis per frame, at which
  /// hypotheses move from near the reference pose to the most visited poses.
  Property::ParamInt& distributionChangePeriod() { return _distributionChangePeriod; }
  /// Cells of the pose matrix: 13 in 5 to 180 along each rotation angle, 7 in
  /// 5 to 50 along the depth.
  Property::ParamInt& numDivisionsRX() { return _numDivisionsRX; }
  Property::ParamInt& numDivisionsRY() { return _numDivisionsRY; }
  Property::ParamInt& numDivisionsRZ() { return _numDivisionsRZ; }
  Property::ParamInt& numDivisionsTZ() { return _numDivisionsTZ; }
  /// true: forget the learned poses when a new head model arrives.
  Property::ParamBool& clearVoxelsAfterAutoInit() { return _clearVoxelsAfterAutoInit; }
  /// "9", "17"; 9.
  Property::ParamEnum& templateSize() { return _templateSize; }
  /// 1000 in 16 to 1000.
  Property::ParamInt& searchSize() { return _searchSize; }
  /// 0.3 in -2 to 3.
  Property::ParamFloat& edgeThreshold() { return _edgeThreshold; }
  /// 10 in 2 to 30.
  Property::ParamFloat& ransacThreshold() { return _ransacThreshold; }
  /// 0.3 in 0 to 0.9.
  Property::ParamFloat& correlationThreshold() { return _correlationThreshold; }
  /// 50 in 20 to 150.
  Property::ParamInt& maxNumFeatures() { return _maxNumFeatures; }
  /// 1 in 1 to 20.
  Property::ParamInt& minFeatureSeparation() { return _minFeatureSeparation; }
  /// 5 in 1 to 20.
  Property::ParamInt& maxFeatureSeparation() { return _maxFeatureSeparation; }
  /// 10 in 3 to 20: a hypothesis succeeds only with more inliers than this.
  Property::ParamInt& minFoundFeatures() { return _minFoundFeatures; }
  /// false: keep and publish the rendered hypothesis.
  Property::ParamBool& debugMode() { return _debugMode; }

private:
  Property::ParamInt _distributionChangePeriod;
  Property::ParamInt _numDivisionsRX;
  Property::ParamInt _numDivisionsRY;
  Property::ParamInt _numDivisionsRZ;
  Property::ParamInt _numDivisionsTZ;
  Property::ParamBool _clearVoxelsAfterAutoInit;
  Property::ParamEnum _templateSize;
  Property::ParamInt _searchSize;
  Property::ParamFloat _edgeThreshold;
  Property::ParamFloat _ransacThreshold;
  Property::ParamFloat _correlationThreshold;
  Property::ParamInt _maxNumFeatures;
  Property::ParamInt _minFeatureSeparation;
  Property::ParamInt _maxFeatureSeparation;
  Property::ParamInt _minFoundFeatures;
  Property::ParamBool _debugMode;
};

} // namespace HeadTrackerPack
