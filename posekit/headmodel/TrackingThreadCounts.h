#pragma once
// The process-wide thread counts of the tracking features' parallel loops, named as the head
// tracker's settings name them, with their parallel regions' names. They start at 4
// (candidate vertices), 0 (feature locations), 2 (feature motion) and 4 (the minimiser)
// until the tracker's settings write theirs; a count of 0 stands for the run time's
// default. Thread-safe (atomics).

#include "posekit/facedetection/OpenMpThreadCounts.h"

namespace HeadTrackerPack {

/// "OpenMP threads for RansacHeadPoseEstimatorV3::minimise".
extern ov_ks_fsv2::OpenMpThreadCount omp_threads_ransac_minimise;
/// "OpenMP threads for TrackingFeaturesLocator::computeFeatureLocations".
extern ov_ks_fsv2::OpenMpThreadCount omp_threads_feature_locations;
/// "OpenMP threads for TrackingFeaturesLocator::computeFeaturesMotion".
extern ov_ks_fsv2::OpenMpThreadCount omp_threads_features_motion;

/// "OpenMP threads for TrackingFeaturesExtractor::findCandidateVertices".
extern ov_ks_fsv2::OpenMpThreadCount omp_threads_find_candidate_vertices;

/// The num_threads of a loop of the count; the run time's maximum is checked against it.
int teamSize(const ov_ks_fsv2::OpenMpThreadCount& count);

} // namespace HeadTrackerPack
