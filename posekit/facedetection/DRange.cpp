/*
 * Construction refuses reversed bounds; equal bounds pass as a single-value range.
 */
#include "posekit/facedetection/DRange.h"

#include "posekit/foundation/ContractCheck.h"

namespace ov::facesearch {

dRange::dRange(double min, double max) : min(min), max(max)
{
  OV_PRECONDITION(min <= max);
}

} // namespace ov::facesearch
