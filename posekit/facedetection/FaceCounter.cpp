#include "posekit/facedetection/FaceCounter.h"

#include "posekit/foundation/ContractCheck.h"

#include <mutex>

namespace ov_ks_fsv2::facedetector {

void FaceCounter::setCurrentFaceCount(std::uint32_t current_face_count)
{
  OV_PRECONDITION(current_face_count >= _current_face_count);
  _current_face_count = current_face_count;
}

std::uint32_t FaceCounter::drawNew() noexcept
{
  // One section for the whole process: two faces never get the same new count, whichever
  // detector draws it.
  static std::mutex section;
  const std::lock_guard<std::mutex> lock(section);
  return ++_current_face_count;
}

} // namespace ov_ks_fsv2::facedetector
