/*
 * Adds just a type id and a copy of the same type; the binary and text forms are those of
 * IntersectionOutputBaseV2.
 */
#include "posekit/outputdata/GazeIntersectionOutputDataV3.h"

#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(GazeIntersectionOutputDataV3)

std::uint8_t GazeIntersectionOutputDataV3::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> GazeIntersectionOutputDataV3::clone() const
{
  return std::unique_ptr<Serializable>(new GazeIntersectionOutputDataV3(*this));
}

} // namespace ov::eod
