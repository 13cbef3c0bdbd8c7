#pragma once
// Look-ups across a frame's records for the trackers.

#include "posekit/outputdata/EODError.h"

#include <memory>

namespace ov::eod {
class EngineOutputData;
class EyeClosureOutputData;
} // namespace ov::eod

namespace ov::eod::utils {

/// A record that a look-up needs is missing.
class OutputDataUtilsError : public EODError
{
public:
  explicit OutputDataUtilsError(const std::string& message) : EODError(message) {}
  const char* errorName() const noexcept override;
};

/// Whether the frame's eye record (EngineOutputData::eyeOutputData) holds an
/// eye-closure record.
bool hasEyeClosureOutputData(EngineOutputData& data);
/// That eye-closure record; OutputDataUtilsError "No eye closure output data
/// attached" when there is none.
std::shared_ptr<EyeClosureOutputData> eyeClosureOutputData(EngineOutputData& data);

} // namespace ov::eod::utils
