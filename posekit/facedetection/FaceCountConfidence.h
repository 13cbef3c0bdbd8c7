#pragma once
// The level-0 confidence of a face from the number of its raw responses in its
// latest frame: a fitted cubic, clamped to [0, 1]. Counts up to 7 give 0, 8
// about 0.022, 20 about 0.408, 99 and more about 0.978. Immutable after
// construction; reentrant.

#include "posekit/numerics/Polynomial.h"

#include <cstdint>

namespace ov_ks_fsv2::facedetector {

class FaceCountConfidence
{
public:
  FaceCountConfidence();

  /// The cubic at x_span / (max_count − min_count + 1) · (count clamped to [min_count,
  /// max_count] − min_count), clamped to [0, 1].
  double confidence(std::uint32_t count) const;

private:
  std::uint32_t _min_count = 0;
  std::uint32_t _max_count = 99;
  std::uint32_t _x_span = 20;
  ov::numerics::Polynomial _polynomial;
};

} // namespace ov_ks_fsv2::facedetector
