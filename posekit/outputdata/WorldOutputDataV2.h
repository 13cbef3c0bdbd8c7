#pragma once
// The second-generation intersection records of a frame:
// HeadIntersectionOutputDataV2 (45), GazeIntersectionOutputDataV3 (44) and any
// number of GazeIntersectionOutputDataV4 (39).
// Object id 43; a container without fields of its own.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>

namespace ov::eod {

class WorldOutputDataV2 : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 43;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
};

} // namespace ov::eod
