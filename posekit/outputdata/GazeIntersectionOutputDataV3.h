#pragma once
// Where the gaze ray meets the scene items (object id 44), second generation,
// in a WorldOutputDataV2: the items and their points of
// IntersectionOutputBaseV2, nothing of its own.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/IntersectionOutputBaseV2.h"

#include <cstdint>

namespace ov::eod {

class GazeIntersectionOutputDataV3 : public IntersectionOutputBaseV2
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 44;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
};

} // namespace ov::eod
