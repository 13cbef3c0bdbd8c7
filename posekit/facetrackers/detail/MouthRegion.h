#pragma once
// Folder-private: the rectangles of the fitting cost's appearance measure.

#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace FaceTrackerPack::detail {

/// The bounding rectangle of the points; one lower than 4 rows grows to 4 about its middle
/// (the top moves up by 4 − height / 2, truncated).
ov::geom::iRect2D lipBoundingRegion(const std::vector<ov::vector::dVector2>& points);
/// The fast method's inner-lip region: lipBoundingRegion with x and y raised to at least 1
/// (the integral lookups read the row and column before it), clipped to the mouth image;
/// empty for a lip wholly outside the mouth image.
ov::geom::iRect2D innerLipRegion(const std::vector<ov::vector::dVector2>& inner_lip,
                                 const ov::geom::iRect2D& mouth_rect);

} // namespace FaceTrackerPack::detail
