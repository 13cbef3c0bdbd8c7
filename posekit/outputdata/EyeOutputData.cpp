/*
 * Gives typed access to the eye results of a face by looking each one up by object id among the
 * sub-records at every call. No pointer is cached, so a sub-record added later is found by the
 * next call. Having no fields, the class overrides none of the field functions.
 */
#include "posekit/outputdata/EyeOutputData.h"

#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/GazeOutputData.h"
#include "posekit/outputdata/PupilOutputData.h"
#include "posekit/outputdata/detail/RecordPool.h"

namespace ov::eod {

OV_EOD_DEFINE_POOLED_RECORD(EyeOutputData)

std::uint8_t EyeOutputData::objectID() const
{
  return OBJECT_ID;
}

std::unique_ptr<Serializable> EyeOutputData::clone() const
{
  return std::unique_ptr<Serializable>(new EyeOutputData(*this));
}

std::shared_ptr<EyeClosureOutputData> EyeOutputData::eyeClosureOutputData() const
{
  return subObject<EyeClosureOutputData>(EyeClosureOutputData::OBJECT_ID);
}

std::shared_ptr<GazeOutputData> EyeOutputData::gazeOutputData() const
{
  return subObject<GazeOutputData>(GazeOutputData::OBJECT_ID);
}

std::shared_ptr<PupilOutputData> EyeOutputData::pupilOutputData() const
{
  return subObject<PupilOutputData>(PupilOutputData::OBJECT_ID);
}

} // namespace ov::eod
