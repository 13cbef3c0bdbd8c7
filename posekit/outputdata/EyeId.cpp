/*
 * Turns an eye id into its display text; the default branch throws, so an unknown id cannot run
 * off the end without a result.
 */
#include "posekit/outputdata/EyeId.h"

#include "posekit/outputdata/detail/ArgumentCheck.h"

namespace ov::eod {

std::string eyeIdName(int eye_id)
{
  switch (eye_id) {
  case RIGHT_EYE:
    return "RIGHT EYE";
  case LEFT_EYE:
    return "LEFT EYE";
  case BOTH_EYES:
    return "BOTH EYES";
  default:
    detail::throwInvalidArgument("eod\\engineoutputbase", __LINE__,
                                 "eye_id should be either LEFT_EYE, RIGHT_EYE or BOTH_EYES");
  }
}

} // namespace ov::eod
