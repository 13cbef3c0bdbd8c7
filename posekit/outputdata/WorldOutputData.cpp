/*
 * Gives the container its object id and a copy-constructed clone, returned through the base type
 * so callers need not know the class.
 */
#include "posekit/outputdata/WorldOutputData.h"

#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(WorldOutputData)

std::uint8_t WorldOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> WorldOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new WorldOutputData(*this));
}

} // namespace ov::eod
