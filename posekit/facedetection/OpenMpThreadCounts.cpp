#include "posekit/facedetection/OpenMpThreadCounts.h"

#include <omp.h>

namespace ov_ks_fsv2 {

// Constant-initialised, so a loop that runs during another object's static
// initialisation already sees its count.
constinit OpenMpThreadCount omp_threads_face_detector_search{"omp_threads_face_detector_search"};
constinit OpenMpThreadCount omp_threads_face_detector_search_frames{
    "omp_threads_face_detector_search_frames"};
constinit OpenMpThreadCount omp_threads_segmentation{"omp_threads_segmentation"};
constinit OpenMpThreadCount omp_threads_level1_search{"omp_threads_level1_search"};
constinit OpenMpThreadCount omp_threads_level1_search_single_frame{
    "omp_threads_level1_search_single_frame"};
constinit OpenMpThreadCount omp_threads_detect_features{"omp_threads_detect_features"};
constinit OpenMpThreadCount omp_threads_pose_shape_optimiser{"omp_threads_pose_shape_optimiser"};

int OpenMpThreadCount::teamSize() const noexcept
{
  return requested() == 0 ? omp_get_max_threads() : numThreads();
}

} // namespace ov_ks_fsv2
