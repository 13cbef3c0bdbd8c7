/*
 * Defines the thread counts that the tracking loops share, each with a description, a settings key
 * and a starting value, and turns a count into the team size for a loop.
 */
#include "posekit/headmodel/TrackingThreadCounts.h"

#include "posekit/foundation/OpenMpDefaults.h"

namespace HeadTrackerPack {

// constinit guarantees initialisation before any dynamic initialiser runs, so other static objects
// may use the counts.
constinit ov_ks_fsv2::OpenMpThreadCount omp_threads_ransac_minimise(
    "OpenMP threads for RansacHeadPoseEstimatorV3::minimise",
    "libraries.zezarededuzuzi.ransacheadposeestimatorv3.minimize", 4);
constinit ov_ks_fsv2::OpenMpThreadCount omp_threads_feature_locations(
    "OpenMP threads for TrackingFeaturesLocator::computeFeatureLocations",
    "libraries.zezarededuzuzi.trackingfeaturesextractor.compute_feature_locations", 0);
constinit ov_ks_fsv2::OpenMpThreadCount omp_threads_features_motion(
    "OpenMP threads for TrackingFeaturesLocator::computeFeaturesMotion",
    "libraries.zezarededuzuzi.trackingfeaturesextractor.compute_features_motion", 2);
constinit ov_ks_fsv2::OpenMpThreadCount omp_threads_find_candidate_vertices(
    "OpenMP threads for TrackingFeaturesExtractor::findCandidateVertices",
    "libraries.zezarededuzuzi.trackingfeaturesextractor.find_candidate_vertices", 4);

// The two outputs of the check are not used here; the result depends on the count alone.
int teamSize(const ov_ks_fsv2::OpenMpThreadCount& count)
{
  bool differs = false;
  int maximum = 0;
  ov::thread::openmp::checkThreadCount(count.requested(), differs, maximum);
  return count.teamSize();
}

} // namespace HeadTrackerPack
