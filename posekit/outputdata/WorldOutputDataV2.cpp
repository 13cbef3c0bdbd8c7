/*
 * Gives the second-generation container its own object id and a clone made by the copy
 * constructor, returned as a base pointer.
 */
#include "posekit/outputdata/WorldOutputDataV2.h"

#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(WorldOutputDataV2)

std::uint8_t WorldOutputDataV2::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> WorldOutputDataV2::clone() const
{
  return std::unique_ptr<Serializable>(new WorldOutputDataV2(*this));
}

} // namespace ov::eod
