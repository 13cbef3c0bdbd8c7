#pragma once
// The records of one tracked face (object id 94): its head, face and eye
// records as sub-records. A root record holds one face set per face, the
// first face at index 0 (isUniqueSubObject is false). No fields of its own.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>

namespace ov::eod {

class FaceSetOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 94;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  bool isUniqueSubObject() const override;
};

} // namespace ov::eod
