/*
 * Supplies what the shared first-generation base leaves to the concrete record: the type id, a
 * copy of the same type and the texts naming its error location.
 */
#include "posekit/outputdata/GazeIntersectionOutputDataV1.h"

#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(GazeIntersectionOutputDataV1)

std::uint8_t GazeIntersectionOutputDataV1::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> GazeIntersectionOutputDataV1::clone() const
{
  return std::unique_ptr<Serializable>(new GazeIntersectionOutputDataV1(*this));
}

void GazeIntersectionOutputDataV1::copyFrom(const GazeIntersectionOutputDataBase& other)
{
  // A gaze object intersection held by other is dropped without an error.
  copyIntersectionFrom(other);
}

const detail::IntersectionTexts& GazeIntersectionOutputDataV1::texts() const
{
  static const detail::IntersectionTexts texts =
      detail::gazeIntersectionTexts("eod\\gazeintersectionoutputdatav1");
  return texts;
}

} // namespace ov::eod
