#pragma once
// The face landmarks that the version-2 face search and its level-1 search look up as a
// face's reference points, in this order: the four eye corners, the two mouth corners, the
// two nose points and the nose tip. Read-only.

#include <cstdint>
#include <vector>

namespace ov_ks_fsv2::facemodel {

inline const std::vector<std::int32_t>& referencePointLandmarkIds()
{
  static const std::vector<std::int32_t> ids{0, 1, 2, 3, 4, 5, 6, 7, 500};
  return ids;
}

} // namespace ov_ks_fsv2::facemodel
