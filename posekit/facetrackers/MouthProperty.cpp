/*
 * Measures how a candidate lip contour looks in the mouth image. The inner lip is turned into a
 * wide and a narrow pair of parabolas, and a row kernel then adds up brightness, gradient and
 * pixel counts between the curves of each pair. The two steps are joined by the four parabolas
 * alone, which must be in the same absolute pixel coordinates as the region of interest.
 */
#include "posekit/facetrackers/MouthProperty.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facetrackers/detail/MouthPropertyKernels.h"

// The checked expressions keep the spelling that their failure messages carry.
// clang-format off
#define PK_REQUIRE_EQUAL_IMAGE_SIZES() DEBUG_PRECONDITION(brightness_img.size()==gradient_img.size())
// clang-format on

namespace FaceTrackerPack {

using ov::vector::dVector2;

Parabola parabolaThrough(const dVector2& p1, const dVector2& p2, const dVector2& p3)
{
  const double x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1], x3 = p3[0], y3 = p3[1];
  // | x² x 1 | (a b c)ᵀ = y for the three points.
  const double d = x1 * x1 * (x2 - x3) - x1 * (x2 * x2 - x3 * x3) + (x2 * x2 * x3 - x3 * x3 * x2);
  // Each of da, db and dc is the determinant d with the column of its unknown replaced by the y
  // values. For (0, 1), (1, 0), (2, 1): d = -2, da = -2, db = 4, dc = -2, so y = x² - 2x + 1.
  const double da = y1 * (x2 - x3) - x1 * (y2 - y3) + (y2 * x3 - y3 * x2);
  const double db = x1 * x1 * (y2 - y3) - y1 * (x2 * x2 - x3 * x3) + (x2 * x2 * y3 - x3 * x3 * y2);
  const double dc = x1 * x1 * (x2 * y3 - x3 * y2) - x1 * (x2 * x2 * y3 - x3 * x3 * y2) +
                    y1 * (x2 * x2 * x3 - x3 * x3 * x2);
  return Parabola{static_cast<float>(da / d), static_cast<float>(db / d), static_cast<float>(dc / d)};
}

void computeParabolas(const std::vector<dVector2>& outer_lip, const std::vector<dVector2>& inner_lip,
                      Parabola& upper_wide, Parabola& upper_narrow, Parabola& lower_narrow,
                      Parabola& lower_wide)
{
  DEBUG_PRECONDITION(outer_lip.size() == 8);
  DEBUG_PRECONDITION(inner_lip.size() == 8);
  // The margins widen the mouth sideways: in the mouth image corner 0 (the head's -x side)
  // lies at the larger column, so the corners are taken by their columns, not their numbers.
  const bool corner0_left = inner_lip[0][0] <= inner_lip[4][0];
  const dVector2& p0 = corner0_left ? inner_lip[0] : inner_lip[4];
  const dVector2& p4 = corner0_left ? inner_lip[4] : inner_lip[0];
  const dVector2& p2 = inner_lip[2];
  const dVector2& p6 = inner_lip[6];
  const auto around = [&](double side, double up, double down, Parabola& upper, Parabola& lower) {
    // Upper and lower curve share both end points, so the region between them closes there. The
    // column order chosen above makes the margins widen the mouth; swapped corners would narrow
    // it.
    const dVector2 left = p0 - dVector2(side, 0.0);
    const dVector2 right = p4 + dVector2(side, 0.0);
    upper = parabolaThrough(left, p2 - dVector2(0.0, up), right);
    lower = parabolaThrough(left, p6 + dVector2(0.0, down), right);
  };
  // With corners (40, 50) and (80, 50), p2 = (60, 44) and p6 = (60, 58), the wide pair runs from
  // (25, 50) to (95, 50) through (60, 34) and (60, 68). The narrow pair runs from (35, 50) to (85,
  // 50) through (60, 39) and (60, 63).
  around(15.0, 10.0, 10.0, upper_wide, lower_wide);
  around(5.0, 5.0, 5.0, upper_narrow, lower_narrow);
}

MouthPropertySums evaluateMouthProperty(const ov::image::Image<ov::image::GRAY_32F>& brightness_img,
                                        const ov::image::Image<ov::image::GRAY_32F>& gradient_img,
                                        const Parabola& upper_wide, const Parabola& upper_narrow,
                                        const Parabola& lower_narrow, const Parabola& lower_wide,
                                        const ov::geom::iRect2D& roi)
{
  PK_REQUIRE_EQUAL_IMAGE_SIZES();
  // One bounds check serves both images, because their sizes were just found equal.
  DEBUG_PRECONDITION(roi.isInside(brightness_img.rect()));
  const detail::RowParabolas parabolas{upper_wide, upper_narrow, lower_narrow, lower_wide};
  detail::PartialSums partial;
  for (int y = roi.y(); y < roi.y() + roi.rows(); ++y) {
    // The pointers start at the region's first column, while the kernel also gets the absolute
    // column and row at which to evaluate the parabolas.
    const float* b = reinterpret_cast<const float*>(brightness_img.rowPointer(y)) + roi.x();
    const float* g = reinterpret_cast<const float*>(gradient_img.rowPointer(y)) + roi.x();
    detail::accumulateRowSse2(b, g, roi.x(), roi.cols(), static_cast<float>(y), parabolas, partial);
  }
  double total[6];
  for (unsigned q = 0; q < 6; ++q) {
    const auto& lane = partial.lanes[q];
    // The four lanes are separate partial sums; adding them in double avoids further
    // single-precision rounding.
    total[q] = static_cast<double>(lane[0]) + static_cast<double>(lane[1]) +
               static_cast<double>(lane[2]) + static_cast<double>(lane[3]);
  }
  MouthPropertySums sums;
  sums.brightnessA = static_cast<float>(total[0]);
  sums.brightnessB = static_cast<float>(total[1]);
  sums.gradientA = static_cast<float>(total[2]);
  sums.gradientB = static_cast<float>(total[3]);
  // The counts are gathered in lanes like the other sums, in the fixed order of the quantities,
  // and become integers here.
  sums.countA = static_cast<int>(total[4]);
  sums.countB = static_cast<int>(total[5]);
  return sums;
}

} // namespace FaceTrackerPack
