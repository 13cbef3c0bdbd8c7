/*
 * Maps a status value of the image primitives to an English text, with a fallback that carries the
 * number.
 */
#include "posekit/image/primitives/PrimitiveStatus.h"

namespace ov::image::detail {

using ov::string::String;

String statusText(int status)
{
  using namespace ov::image::primitives;
  // The parameter is a plain int, so a compiler has no enum to check the cases against: a new
  // Status value without a case here ends in the default text.
  switch (status) {
  case kStatusOk:
    return String("No error");
  case kStatusBadArgument:
    return String("Invalid argument");
  case kStatusSizeError:
    return String("Invalid size: a region or image dimension is negative or too large");
  case kStatusNullPointer:
    return String("Null pointer");
  case kStatusScaleRangeError:
    return String(
        "Invalid scale range: the bounds must be finite and the upper one above the lower one");
  case kStatusStepError:
    return String("Invalid row step");
  case kStatusInterpolationError:
    return String("Unsupported interpolation: this operation offers nearest, linear and cubic");
  case kStatusCoefficientError:
    return String("Invalid coefficients: the transformation is singular");
  case kStatusNothingToWarp:
    return String("Nothing to warp: the destination does not meet the source region");
  default:
    // Keeps the value readable for a status without a text: -7 gives "Unknown status -7".
    return String("Unknown status ") + String::number(status);
  }
}

} // namespace ov::image::detail
