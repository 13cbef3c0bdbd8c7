#pragma once
// HeadTrackerPack::SearchHints: what tracking hands to the pose search when
// it loses the head: its last reported pose, and whether that pose was
// reported as tracked during the run that just failed (and so may seed the
// search). A plain value.

#include "posekit/numerics/Euclidean3D.h"

namespace HeadTrackerPack {

struct SearchHints
{
  /// Head to world; the identity until set.
  ov::projgeom::dEuclidean3D w_RT_h;
  bool poseValid = false;
};

} // namespace HeadTrackerPack
