/*
 * Supplies the id and the copy of a container for one face's records.
 */
#include "posekit/outputdata/FaceSetOutputData.h"

#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(FaceSetOutputData)

std::uint8_t FaceSetOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> FaceSetOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new FaceSetOutputData(*this));
}

bool FaceSetOutputData::isUniqueSubObject() const
{
  // Lets one parent hold several face sets, one per face.
  return false;
}

} // namespace ov::eod
