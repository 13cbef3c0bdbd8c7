/*
 * Defines the shared thread counts of the parallel loops, each tied to its settings key and region
 * name, and the two operations that need more than a plain read. A written count is checked once
 * on entry, so readers can rely on it being zero or positive and only have to resolve zero.
 */
#include "posekit/facedetection/OpenMpThreadCounts.h"

#include "posekit/foundation/ContractCheck.h"

#include <omp.h>

namespace ov_ks_fsv2 {

// Constant-initialised, so a loop that runs during another object's static
// initialisation already sees its count.
constinit OpenMpThreadCount omp_threads_face_detector_search{
    "omp_threads_face_detector_search", "keelsolve.facesearcherv2.facedetector.search_frame"};
constinit OpenMpThreadCount omp_threads_face_detector_search_frames{
    "omp_threads_face_detector_search_frames",
    "keelsolve.facesearcherv2.facedetector.search_frames"};
constinit OpenMpThreadCount omp_threads_segmentation{
    "omp_threads_segmentation", "keelsolve.facesearchv2.lossycodingsegmentation"};
constinit OpenMpThreadCount omp_threads_level1_search{
    "omp_threads_level1_search", "keelsolve.facesearcherv2.facesearcherlevel1v2.search"};
constinit OpenMpThreadCount omp_threads_level1_search_single_frame{
    "omp_threads_level1_search_single_frame",
    "keelsolve.facesearcherv2.facesearcherlevel1v2.search_single_frame"};
constinit OpenMpThreadCount omp_threads_detect_features{
    "omp_threads_detect_features",
    "keelsolve.facesearcherv2.facialfeaturesdetectorv2.detect_features"};
constinit OpenMpThreadCount omp_threads_pose_shape_optimiser{
    "omp_threads_pose_shape_optimiser",
    "keelsolve.facesearcherv2.samplingposeshapeoptimiser.compute_jobs"};

void OpenMpThreadCount::setRequested(int requested)
{
  // Checked before the store, so that a negative count does not replace the current one.
  OV_PRECONDITION(requested >= 0);
  // Relaxed order is enough because the count stands alone: no other data is published through it.
  _requested.store(requested, std::memory_order_relaxed);
}

int OpenMpThreadCount::teamSize() const noexcept
{
  // Read once into a local, so the test and the result agree even if another thread writes a new
  // count in between.
  const int n = requested();
  // A count of 4 gives 4; a count of 0 is resolved anew on each call and so follows later changes
  // to the OpenMP default.
  return n == 0 ? omp_get_max_threads() : n;
}

} // namespace ov_ks_fsv2
