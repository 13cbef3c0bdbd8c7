/*
 * Supplies the head ray record's type id, a copy of the same type and the column names and error
 * texts that the shared first-generation base asks for through texts().
 */
#include "posekit/outputdata/HeadIntersectionOutputDataV1.h"

#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(HeadIntersectionOutputDataV1)

std::uint8_t HeadIntersectionOutputDataV1::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> HeadIntersectionOutputDataV1::clone() const
{
  return std::unique_ptr<Serializable>(new HeadIntersectionOutputDataV1(*this));
}

const detail::IntersectionTexts& HeadIntersectionOutputDataV1::texts() const
{
  // Names are matched to members by position: index, name, flag, then world, screen and pixel
  // coordinates. Declared before texts, which is initialised from it; both are built once, on the
  // first call.
  static const detail::IntersectionColumns columns = {
      "HEAD_OBJ_INDEX", "HEAD_OBJ_NAME", "CYC_SCR_INTSECT", "CSI_WORLD_X", "CSI_WORLD_Y",
      "CSI_WORLD_Z",    "CSI_SCREEN_X",  "CSI_SCREEN_Y",    "CSI_PIXEL_X", "CSI_PIXEL_Y"};
  static const detail::IntersectionTexts texts{"eod\\headintersectionoutputdatav1",
                                               "screen_intersection not a 3D coordinate",
                                               "screen_intersection not a 2D coordinate",
                                               "screen_intersection not a 2D coordinate", columns};
  return texts;
}

} // namespace ov::eod
