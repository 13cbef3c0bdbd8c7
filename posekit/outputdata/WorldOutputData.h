#pragma once
// The first-generation intersection records of a frame:
// HeadIntersectionOutputDataV1 (17), GazeIntersectionOutputDataV1 (18) and
// GazeIntersectionOutputDataV2 (29).
// Object id 19; a container without fields of its own.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>

namespace ov::eod {

class WorldOutputData : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 19;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
};

} // namespace ov::eod
