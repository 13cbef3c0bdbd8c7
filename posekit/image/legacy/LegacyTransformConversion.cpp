/*
 * Rebuilds a legacy transform list as a newer chain, one element at a time: the runtime class of
 * an element is tested, its matrix is copied into a new homography, and that is appended to the
 * emptied destination.
 */
#include "posekit/image/legacy/LegacyTransformConversion.h"

#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/legacy/ChainedTransform.h"
#include "posekit/image/legacy/HomographyCoordTransform.h"

namespace imageLib {

std::unique_ptr<ov::image::coords::CoordTransform2D>
CoordTransformToCoordTransform2DConverter::newTransform(const CoordTransform& t) const
{
  const auto* h = dynamic_cast<const HomographyCoordTransform*>(&t);
  if (h == nullptr)
    throw CoordTransformError("CoordTransformToCoordTransform2DConverter::newTransform() - "
                              "conversion from transform argument not yet supported");
  ov::matrix::dMatrix3x3 H;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      H(r, c) = h->H()(r, c);
  return std::make_unique<ov::image::coords::HomographyTransform>(H);
}

void convertToImageTransformChain(const ChainedTransform& src,
                                  ov::image::coords::ImageTransformChain& dst)
{
  dst.clear();
  const CoordTransformToCoordTransform2DConverter converter;
  // The converted transform is a temporary that dies at the end of the statement, and the order of
  // src is the order of appending.
  for (const auto& element : src.elements())
    dst.appendTransform(*converter.newTransform(*element), true);
}

} // namespace imageLib
