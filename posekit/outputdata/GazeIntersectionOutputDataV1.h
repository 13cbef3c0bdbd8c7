#pragma once
// Where the gaze ray meets the scene (object id 18), first generation, in a
// WorldOutputData. Own fields and text as
// detail/FirstGenerationIntersection.h; columns "GAZE_OBJ_INDEX",
// "GAZE_OBJ_NAME", "GAZ_SCR_INTSECT", "GSI_WORLD_X" ... "GSI_PIXEL_Y". It has
// no gaze object intersection (GazeIntersectionOutputDataBase).
//
// The point setters throw std::invalid_argument located in
// eod\gazeintersectionoutputdatav1 ("3D vector expected", "2D vector
// expected").
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/detail/FirstGenerationIntersection.h"

#include <cstdint>

namespace ov::eod {

class GazeIntersectionOutputDataV1
    : public detail::FirstGenerationIntersection<GazeIntersectionOutputDataBase>
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 18;

  /// Index -1, name "nothing", no screen intersection, zeros.
  GazeIntersectionOutputDataV1() = default;
  GazeIntersectionOutputDataV1(const GazeIntersectionOutputDataV1&) = default;
  GazeIntersectionOutputDataV1& operator=(const GazeIntersectionOutputDataV1&) = default;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  void copyFrom(const GazeIntersectionOutputDataBase& other) override;

protected:
  const detail::IntersectionTexts& texts() const override;
};

} // namespace ov::eod
