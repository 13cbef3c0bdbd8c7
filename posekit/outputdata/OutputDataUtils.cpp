/*
 * Finds the eye-closure record of a frame by way of its eye record, with one shared search behind
 * both the yes-or-no query and the throwing getter.
 */
#include "posekit/outputdata/OutputDataUtils.h"

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"

namespace ov::eod::utils {

namespace {

// Null if either the eye record or its closure record is missing, so callers cannot tell which of
// the two was absent.
std::shared_ptr<EyeClosureOutputData> findEyeClosure(EngineOutputData& data)
{
  const std::shared_ptr<EyeOutputData> eyes = data.eyeOutputData();
  return eyes ? eyes->eyeClosureOutputData() : nullptr;
}

} // namespace

const char* OutputDataUtilsError::errorName() const noexcept
{
  return "OutputDataUtilsError";
}

bool hasEyeClosureOutputData(EngineOutputData& data)
{
  return findEyeClosure(data) != nullptr;
}

std::shared_ptr<EyeClosureOutputData> eyeClosureOutputData(EngineOutputData& data)
{
  std::shared_ptr<EyeClosureOutputData> closure = findEyeClosure(data);
  if (!closure)
    throw OutputDataUtilsError("No eye closure output data attached");
  return closure;
}

} // namespace ov::eod::utils
