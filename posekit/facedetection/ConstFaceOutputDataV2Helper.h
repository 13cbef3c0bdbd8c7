#pragma once
// Read access to the landmarks of a face record by landmark id, for code that
// needs a landmark to be there. Holds a reference: the record must outlive it.

#include "posekit/numerics/Vector.h"

#include <cstdint>

namespace ov::eod {
class FaceOutputDataV2;
} // namespace ov::eod

namespace ov::eodutils {

class ConstFaceOutputDataV2Helper
{
public:
  explicit ConstFaceOutputDataV2Helper(const ov::eod::FaceOutputDataV2& face_output_data) noexcept
      : _face_output_data(face_output_data)
  {
  }

  /// The landmark's face coordinates (x, y, z).
  /// requires: "_face_output_data.faceCoordinate(landmark_id, fc)" (the record holds it).
  ov::vector::fVector3 faceCoordinate(std::int32_t landmark_id) const;

private:
  const ov::eod::FaceOutputDataV2& _face_output_data;
};

} // namespace ov::eodutils
