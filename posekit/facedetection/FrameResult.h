#pragma once
// The level-0 face detector's record of one searched frame: its time, its
// transform chain and every raw response found in it. Plain value; copies are
// deep.

#include "posekit/facedetection/RawResult.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/image/ImageTransformChain.h"

#include <array>
#include <vector>

namespace ov_ks_fsv2::facedetector {

struct FrameResult
{
  /// The frame's up time; also its key in the frame-result cache.
  ov::timer::PreciseTimeValue time;
  /// The transform chain of the frame's source image.
  ov::image::coords::ImageTransformChain transform_chain;
  /// Every raw response of the frame, job by job.
  std::vector<RawResult> raw_results;
  /// For every searched window region, its four corners in frame image coordinates.
  std::vector<std::array<ov::vector::dVector2, 4>> search_areas;
  /// The connected response regions of the frame (the sum of its scans' label counts).
  int number_of_groups = 0;
};

} // namespace ov_ks_fsv2::facedetector
