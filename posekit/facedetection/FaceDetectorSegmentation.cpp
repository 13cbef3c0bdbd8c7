/*
 * Joins the detector's state to the free segmentation functions: each method hands its arguments
 * on together with the stored settings, and passes the frame results and face groups by reference.
 */
#include "posekit/facedetection/FaceDetector.h"
#include "posekit/facedetection/SegmentationData.h"

namespace ov_ks_fsv2::facedetector {

void FaceDetector::segmentFrames(const ov::vector::iVector2& image_size,
                                 std::vector<FrameResult>& frame_results,
                                 FaceGroups& face_groups) const
{
  // The namespace qualifier is needed: a plain segmentFrames would find this member first, which
  // hides the free function.
  facedetector::segmentFrames(image_size, _settings, currentFaceCount(), frame_results,
                              face_groups);
}

void FaceDetector::segment(const ov::vector::iVector2& image_size, std::uint32_t face_count,
                           const std::vector<RawResultIndex>& new_raw_result_indices,
                           std::vector<FrameResult>& frame_results, FaceGroups& face_groups) const
{
  // The face count is the caller's here, where segmentFrames reads currentFaceCount().
  facedetector::segment(image_size, _settings, face_count, new_raw_result_indices, frame_results,
                        face_groups);
}

} // namespace ov_ks_fsv2::facedetector
