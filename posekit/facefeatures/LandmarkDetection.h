#pragma once
// What one landmark detector found on one face in one frame: every window its cascade
// accepted, the peaks that survived smoothing (strongest first) and the patch it sampled.
// All positions are source-image pixels.

#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <vector>

namespace ov_ks_fsv2::facialfeaturedetector {

struct LandmarkCandidate
{
  /// Peak of the smoothed response map, 0..255.
  std::uint8_t response = 0;
  ov::vector::dVector2 position;
};

struct LandmarkDetection
{
  std::int32_t landmarkId = 0;
  std::vector<ov::vector::dVector2> rawDetections;
  std::vector<LandmarkCandidate> candidates;
  /// The four corners of the sampled patch.
  std::vector<ov::vector::dVector2> patchCorners;
};

} // namespace ov_ks_fsv2::facialfeaturedetector
