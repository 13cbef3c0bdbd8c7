#pragma once
// The eye results of one face in one frame (object id 15): a container
// without fields of its own for at most one eye-closure (12), gaze (13) and
// pupil (14) record.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>
#include <memory>

namespace ov::eod {

class EyeClosureOutputData;
class GazeOutputData;
class PupilOutputData;

class EyeOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 15;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;

  /// The sub-records, empty when absent; one of the id but another class
  /// throws SerializableError.
  std::shared_ptr<EyeClosureOutputData> eyeClosureOutputData() const;
  std::shared_ptr<GazeOutputData> gazeOutputData() const;
  std::shared_ptr<PupilOutputData> pupilOutputData() const;
};

} // namespace ov::eod
