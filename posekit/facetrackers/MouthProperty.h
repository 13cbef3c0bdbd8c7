#pragma once
// The appearance measure of a candidate lip contour in the normalised mouth image: four
// parabolas around its inner lip, and the brightness and gradient sums over the pixels
// between them. Region A lies strictly between the upper and the lower wide parabola,
// region B strictly between the upper and the lower narrow one (a pixel may be in both).
//
// Pure functions; reentrant.

#include "posekit/image/Image.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace FaceTrackerPack {

/// y = a x² + b x + c in mouth-image pixels (x the column, y the row, rows downwards).
struct Parabola
{
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;

  float operator()(float x) const noexcept { return a * x * x + b * x + c; }
};

/// The interpolating parabola of three points (Cramer's rule in double); points sharing an x
/// give no finite coefficients.
Parabola parabolaThrough(const ov::vector::dVector2& p1, const ov::vector::dVector2& p2,
                         const ov::vector::dVector2& p3);

/// The four parabolas of the inner lip p (0 and 4 the corners, 2 and 6 the middles of the
/// upper and lower inner lip): wide through left − (15, 0), p2 − (0, 10) or p6 + (0, 10),
/// right + (15, 0), where left and right are the corners by column (corner 0 lies at the
/// larger column in the mouth image); narrow the same with 5 and 5. Of the outer lip only the
/// count is used.
/// - requires (fatal): "outer_lip.size() == 8", "inner_lip.size() == 8".
void computeParabolas(const std::vector<ov::vector::dVector2>& outer_lip,
                      const std::vector<ov::vector::dVector2>& inner_lip, Parabola& upper_wide,
                      Parabola& upper_narrow, Parabola& lower_narrow, Parabola& lower_wide);

/// What evaluateMouthProperty sums.
struct MouthPropertySums
{
  float brightnessA = 0.0f;
  float brightnessB = 0.0f;
  float gradientA = 0.0f;
  float gradientB = 0.0f;
  int countA = 0;
  int countB = 0;
};

/// Sums brightness and gradient over the pixels of regions A and B inside the ROI (absolute
/// pixel coordinates). Single-precision sums four columns at a time, the partial sums added
/// in double at the end.
/// - requires (fatal): "brightness_img.size()==gradient_img.size()",
///   "roi.isInside(brightness_img.rect())".
MouthPropertySums evaluateMouthProperty(const ov::image::Image<ov::image::GRAY_32F>& brightness_img,
                                        const ov::image::Image<ov::image::GRAY_32F>& gradient_img,
                                        const Parabola& upper_wide, const Parabola& upper_narrow,
                                        const Parabola& lower_narrow, const Parabola& lower_wide,
                                        const ov::geom::iRect2D& roi);

} // namespace FaceTrackerPack
