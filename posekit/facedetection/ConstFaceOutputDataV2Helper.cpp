/*
 * Looks up a landmark's coordinates and treats a missing one as a failed precondition rather than
 * returning a default.
 */
#include "posekit/facedetection/ConstFaceOutputDataV2Helper.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/outputdata/FaceOutputDataV2.h"

namespace ov::eodutils {

ov::vector::fVector3 ConstFaceOutputDataV2Helper::faceCoordinate(std::int32_t landmark_id) const
{
  ov::vector::fVector3 fc;
  // The lookup both tests for the landmark and fills fc, one component per argument, so fc counts
  // only after it returns true.
  if (!_face_output_data.faceCoordinate(landmark_id, fc[0], fc[1], fc[2]))
    ov::debug::detail::throwPreconditionFailed("_face_output_data.faceCoordinate(landmark_id, fc)",
                                               __LINE__, __FILE__, __PRETTY_FUNCTION__);
  return fc;
}

} // namespace ov::eodutils
