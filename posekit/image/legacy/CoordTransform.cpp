/*
 * Supplies the base defaults: names are dropped, and combining is refused by an exception that
 * ChainedTransform::add catches.
 */
#include "posekit/image/legacy/CoordTransform.h"

namespace imageLib {

void CoordTransform::setName(const std::string&) {}

std::string CoordTransform::name() const
{
  return {};
}

void CoordTransform::add(const CoordTransform&)
{
  throw CoordTransformError("CoordTransform::add() - combination not possible");
}

} // namespace imageLib
