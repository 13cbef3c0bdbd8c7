#include "posekit/facedetection/FaceCounter.h"

#include "posekit/foundation/ContractCheck.h"

namespace ov_ks_fsv2::facedetector {

void FaceCounter::setCurrentFaceCount(std::uint32_t current_face_count)
{
  OV_PRECONDITION(current_face_count >= _current_face_count);
  _current_face_count = current_face_count;
}

std::uint32_t FaceCounter::drawNew() noexcept
{
  std::uint32_t drawn = 0;
  // One named section for the whole process: two faces never get the same new count, whichever
  // detector draws it.
#pragma omp critical(ov_ks_fsv2_facedetector_new_face_count)
  drawn = ++_current_face_count;
  return drawn;
}

} // namespace ov_ks_fsv2::facedetector
