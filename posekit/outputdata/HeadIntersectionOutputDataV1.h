#pragma once
// Where the head's ray meets the scene (object id 17), first generation, in
// a WorldOutputData. Own fields and text as detail/FirstGenerationIntersection.h;
// columns "HEAD_OBJ_INDEX", "HEAD_OBJ_NAME", "CYC_SCR_INTSECT",
// "CSI_WORLD_X" ... "CSI_PIXEL_Y".
//
// The point setters throw std::invalid_argument located in
// eod\headintersectionoutputdatav1 ("screen_intersection not a 3D
// coordinate", "... not a 2D coordinate").
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/detail/FirstGenerationIntersection.h"

#include <cstdint>

namespace ov::eod {

class HeadIntersectionOutputDataV1
    : public detail::FirstGenerationIntersection<IntersectionOutputBase>
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 17;

  /// Index -1, name "nothing", no screen intersection, zeros.
  HeadIntersectionOutputDataV1() = default;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;

protected:
  const detail::IntersectionTexts& texts() const override;
};

} // namespace ov::eod
