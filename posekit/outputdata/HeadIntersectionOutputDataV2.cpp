/*
 * Gives the head's scene intersections a record id and a clone of their own, while
 * IntersectionOutputBaseV2 does the storing, reading and writing.
 */
#include "posekit/outputdata/HeadIntersectionOutputDataV2.h"

#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(HeadIntersectionOutputDataV2)

std::uint8_t HeadIntersectionOutputDataV2::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> HeadIntersectionOutputDataV2::clone() const
{
  return std::unique_ptr<Serializable>(new HeadIntersectionOutputDataV2(*this));
}

} // namespace ov::eod
