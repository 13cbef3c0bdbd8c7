#pragma once
// The image features of a frame: one FeatureSet per camera (21, 22).
// Object id 20; a container without fields of its own.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>

namespace ov::eod {

class FeatureSetsByCamera : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 20;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
};

} // namespace ov::eod
