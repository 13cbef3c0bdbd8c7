#pragma once
// Status values of the image primitives (the routines that do the pixel work
// of the image operations) and their texts. 0 is success; negative values are
// errors and positive ones warnings, and the operations raise both alike
// (ImageOperationFrame.h).

#include "posekit/foundation/String.h"

namespace ov::image::primitives {

enum Status : int {
  kStatusOk = 0,
  kStatusBadArgument = -5,
  kStatusSizeError = -6,
  kStatusNullPointer = -8,
  /// Scale bounds that are not finite, or whose range is not positive.
  kStatusScaleRangeError = -13,
  kStatusStepError = -14,
  /// An interpolation the routine does not offer.
  kStatusInterpolationError = -22,
  kStatusCoefficientError = -56,
  /// A warp whose destination quadrangle misses the source: nothing was written.
  kStatusNothingToWarp = 30,
};

} // namespace ov::image::primitives

namespace ov::image::detail {

/// The text of a status; "Unknown status " + the value for one without a text.
ov::string::String statusText(int status);

} // namespace ov::image::detail
