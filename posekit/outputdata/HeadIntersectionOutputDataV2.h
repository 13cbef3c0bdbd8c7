#pragma once
// Where the head's ray meets the scene items (object id 45), second generation,
// in a WorldOutputDataV2: the items and their points of
// IntersectionOutputBaseV2, nothing of its own.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/IntersectionOutputBaseV2.h"

#include <cstdint>

namespace ov::eod {

class HeadIntersectionOutputDataV2 : public IntersectionOutputBaseV2
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 45;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
};

} // namespace ov::eod
