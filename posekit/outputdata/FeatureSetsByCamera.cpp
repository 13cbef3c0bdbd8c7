/*
 * Supplies only the id and the copy of the per-camera container; holding and writing the sets is
 * inherited.
 */
#include "posekit/outputdata/FeatureSetsByCamera.h"

#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(FeatureSetsByCamera)

std::uint8_t FeatureSetsByCamera::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> FeatureSetsByCamera::clone() const
{
  return std::unique_ptr<Serializable>(new FeatureSetsByCamera(*this));
}

} // namespace ov::eod
