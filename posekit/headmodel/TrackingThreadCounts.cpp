#include "posekit/headmodel/TrackingThreadCounts.h"

#include "posekit/foundation/OpenMpDefaults.h"

namespace HeadTrackerPack {

ov_ks_fsv2::OpenMpThreadCount omp_threads_ransac_minimise(
    "OpenMP threads for RansacHeadPoseEstimatorV3::minimise", 1);
ov_ks_fsv2::OpenMpThreadCount omp_threads_feature_locations(
    "OpenMP threads for TrackingFeaturesLocator::computeFeatureLocations", 1);
ov_ks_fsv2::OpenMpThreadCount omp_threads_features_motion(
    "OpenMP threads for TrackingFeaturesLocator::computeFeaturesMotion", 1);
ov_ks_fsv2::OpenMpThreadCount omp_threads_find_candidate_vertices(
    "OpenMP threads for TrackingFeaturesExtractor::findCandidateVertices", 1);

int teamSize(const ov_ks_fsv2::OpenMpThreadCount& count)
{
  bool differs = false;
  int maximum = 0;
  ov::thread::openmp::checkThreadCount(count.requested(), differs, maximum);
  return count.teamSize();
}

} // namespace HeadTrackerPack
