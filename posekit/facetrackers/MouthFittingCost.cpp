/*
 * Scores candidate lip contours against one video frame. Setting the surfaces caches their peak
 * values, and preparing the mouth images warps the frame's mouth region into a small fixed-size
 * picture with brightness and edge images. Cost calls then read that per-frame state and overwrite
 * shared scratch point lists, so calls on one object must not overlap. The appearance part follows
 * a setting sampled once per frame: the fast path sums rectangles through integral images, the
 * accurate path sums regions bounded by parabolas computed from the lip points.
 */
#include "posekit/facetrackers/MouthFittingCost.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/facetrackers/MouthProperty.h"
#include "posekit/facetrackers/MouthTrackingSettings.h"
#include "posekit/facetrackers/detail/MouthRegion.h"
#include "posekit/image/ops/CastAndScale.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/image/proto/ProtoFilter.h"
#include "posekit/imagetransform/MinMax.h"
#include "posekit/numerics/HomographyUtils.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace FaceTrackerPack {

using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::dVector3;

namespace {

constexpr double kMaxFittingCost = std::numeric_limits<double>::max();
constexpr int kMouthCols = 75;
constexpr int kMouthRows = 60;
// 85 degrees.
constexpr double kLargestVisibilityAngle = 1.4835298641951802;
constexpr int kSmallestRegionHeight = 4;
// Points 0 and 4 also belong to the outer lip (points 0 to 7); 8 to 13 are the inner lip's own.
// The highest entry, 13, is why a contour needs 14 points.
constexpr int kInnerLipPoints[8] = {0, 8, 9, 10, 4, 11, 12, 13};

// Callers cast int indices to size_t first, so a negative index becomes a huge value and throws
// here too.
template <class T> const T& checkedAt(const std::vector<T>& sequence, std::size_t index)
{
  if (index >= sequence.size())
    throw std::out_of_range("invalid vector<T> subscript");
  return sequence[index];
}

// The 32-bit sum is read as unsigned. For the mouth image it stays small: 75 × 60 pixels of at
// most 255 add up to 1,147,500.
double integralSum(const ov::image::Image<ov::image::GRAY_32S>& integral, const iRect2D& r)
{
  return static_cast<double>(static_cast<std::uint32_t>(ov::image::ops::integral::sumIntegral(integral, r)));
}

} // namespace

namespace detail {

// A nearly closed lip gives an almost flat box. Anything lower than four rows is replaced by a box
// of exactly four rows with the same x and width, so a small height alone cannot empty the region.
iRect2D lipBoundingRegion(const std::vector<dVector2>& points)
{
  iRect2D r;
  r.boundingRect(points);
  if (r.rows() < kSmallestRegionHeight) {
    const auto y = static_cast<std::int32_t>(r.y() - (kSmallestRegionHeight - r.rows() * 0.5));
    r = iRect2D(r.x(), y, r.cols(), kSmallestRegionHeight);
  }
  return r;
}

iRect2D innerLipRegion(const std::vector<dVector2>& inner_lip, const iRect2D& mouth_rect)
{
  const iRect2D r = lipBoundingRegion(inner_lip);
  // Raising x and y to 1 must not pull a lip that lies wholly beside the image into it.
  if (!r.intersects(mouth_rect))
    return iRect2D();
  // The size is kept when the corner is raised, so the far edge moves too: x = -3 with 10 columns
  // becomes columns 1 to 10, not 1 to 6. The intersection then cuts off what passes the image
  // border.
  iRect2D raised(std::max(r.x(), 1), std::max(r.y(), 1), r.cols(), r.rows());
  if (!raised.intersect(mouth_rect))
    return iRect2D();
  return raised;
}

} // namespace detail

MouthFittingCost::MouthFittingCost(const std::vector<int>& template_point_indices)
    : _mouth_image(ov::vector::iVector2(kMouthCols, kMouthRows)),
      _template_points(template_point_indices.size()), _template_point_indices(template_point_indices),
      _inner_lip(8), _outer_lip(8)
{
}

void MouthFittingCost::setCostSurfaces(const std::vector<SurfacePtr>& surfaces)
{
  // The shared pointers keep the surfaces alive until the next call. Their pixels must not change
  // meanwhile, because the maxima are taken only here.
  _cost_surfaces = surfaces;
  _surface_maxima.assign(surfaces.size(), 0.0f);
  for (std::size_t i = 0; i < surfaces.size(); ++i)
    if (surfaces[i] && !surfaces[i]->rect().isEmpty())
      _surface_maxima[i] = ov::image::ops::stats::max(*surfaces[i], surfaces[i]->rect());
}

void MouthFittingCost::prepareMouthImages(const ov::image::Image<ov::image::GRAY_8U>& image,
                                          const Pose& head_pose)
{
  // Sampled once so that the whole frame uses one method. The integrals are built only for the
  // fast one, so a switch between two cost calls would otherwise read integrals left from an
  // earlier frame.
  _accurate = accurateFittingCost().value();
  const dVector3 top_left(0.07, -0.04, -0.02);
  const dVector3 head_corners[4] = {top_left, top_left - dVector3(0.14, 0.0, 0.0),
                                    top_left - dVector3(0.0, 0.10, 0.0),
                                    top_left - dVector3(0.14, 0.10, 0.0)};
  // Listed in the same order as the head corners, since the fit pairs them by index. One column
  // covers 0.14 m / 75, about 1.9 mm, and one row 0.10 m / 60, about 1.7 mm.
  const dVector3 mouth_corners[4] = {{0.0, 0.0, 1.0},
                                     {double(kMouthCols), 0.0, 1.0},
                                     {0.0, double(kMouthRows), 1.0},
                                     {double(kMouthCols), double(kMouthRows), 1.0}};
  std::vector<dVector3> from, to;
  for (unsigned k = 0; k < 4; ++k) {
    const dVector2 p = image.p_from_w(head_pose.transformPoint(head_corners[k]));
    from.push_back(mouth_corners[k]);
    to.push_back(dVector3(p[0], p[1], 1.0));
  }
  // The map runs from mouth pixels to frame pixels. Four point pairs give eight equations for the
  // six affine unknowns, so perspective within the region is only approximated.
  ov::matrix::dMatrix3x3 mouth_to_image;
  // A mouth region seen edge-on has no affine map; the frame's appearance costs then stay at
  // the maximum.
  _mouth_valid = ProjGeom::fitAffine(from, to, mouth_to_image);
  if (!_mouth_valid)
    return;
  ov::image::ops::geom::warpAffineAndChain(image, mouth_to_image, _mouth_image,
                                           ov::image::ops::INTERPOLATION_LINEAR);
  ov::image::ops::convert::detail::scale(_mouth_image, _mouth_image.rect(), _brightness_image, 0.0f, 255.0f);
  ov::image::ops::filter::proto::sobelMag(_brightness_image, ov::image::ops::proto::Border{1, 0.0},
                                          ov::image::ops::proto::MaskSize::mskSize3x3(), _gradient_image);
  if (_accurate)
    return;
  // The integrals are built from 8-bit images, so the float gradient is first converted with its
  // own minimum and maximum as limits.
  const auto [minimum, maximum] = ov::image::ops::stats::minmax(_gradient_image, _gradient_image.rect());
  ov::image::ops::convert::detail::scale(_gradient_image, _gradient_image.rect(), _scaled_gradient_image,
                                         minimum, maximum);
  ov::image::ops::integral::integral(_scaled_gradient_image, _gradient_integral);
  ov::image::ops::integral::integral(_mouth_image, _brightness_integral);
}

double MouthFittingCost::cost(const std::vector<dVector2>& points, const std::vector<double>& angles)
{
  double gradient_cost = kMaxFittingCost;
  double brightness_cost = kMaxFittingCost;
  const double surface_cost = surfaceCost(points, angles);
  appearanceCosts(points, gradient_cost, brightness_cost);
  // An uncomputable part enters as the largest double, so the sum may overflow to infinity; that
  // still loses to any finite total. Example: surface 0.2, gradient 0.5 and brightness 0.6 give
  // 0.4 + 0.5 + 0.6 = 1.5.
  return 2.0 * surface_cost + gradient_cost + brightness_cost;
}

double MouthFittingCost::surfaceCost(const std::vector<dVector2>& points, const std::vector<double>& angles)
{
  // All indices are checked here, before any surface is looked at, so a bad index throws even when
  // no point faces the camera.
  for (std::size_t j = 0; j < _template_point_indices.size(); ++j)
    _template_points[j] = checkedAt(points, static_cast<std::size_t>(_template_point_indices[j]));
  double sum = 0.0;
  int counted = 0;
  const int n = surfaceSampleSize().value();
  for (std::size_t i = 0; i < _cost_surfaces.size(); ++i) {
    // Surfaces follow the order of the template indices, while angles are numbered by contour
    // point: with indices {0, 4}, surface 1 uses angles[4]. The check also guarantees that
    // _template_points[i] exists below.
    const auto index = static_cast<std::size_t>(checkedAt(_template_point_indices, i));
    // The negated comparison also skips a NaN angle.
    if (!(checkedAt(angles, index) < kLargestVisibilityAngle))
      continue;
    const Surface* surface = _cost_surfaces[i].get();
    // Stays in force for a null or empty surface and for a window wholly outside it, so such a
    // point is still counted and pays this cost.
    double term = outsideSurfaceCost().value();
    if (surface && !surface->rect().isEmpty()) {
      iRect2D window(surface->p_from_l(_template_points[i]), ov::vector::iVector2(n, n));
      // The clipped window lies inside the surface, so the term is not negative and is 0 when the
      // window holds the peak. A peak of 0.9 with 0.7 as the best value in the window costs 0.2.
      if (window.intersect(surface->rect()) && !window.isEmpty())
        term = static_cast<double>(_surface_maxima[i]) -
               static_cast<double>(ov::image::ops::stats::max(*surface, window));
    }
    sum += term;
    ++counted;
  }
  // The mean keeps contours with different numbers of visible points comparable; the test avoids 0
  // / 0.
  return counted == 0 ? kMaxFittingCost : sum / counted;
}

void MouthFittingCost::appearanceCosts(const std::vector<dVector2>& points, double& gradient_cost,
                                       double& brightness_cost)
{
  gradient_cost = kMaxFittingCost;
  brightness_cost = kMaxFittingCost;
  // Done before the validity test, so a contour that is too short throws in every frame. Both
  // methods rely on _inner_lip being filled here.
  for (unsigned k = 0; k < 8; ++k)
    _inner_lip[k] = _mouth_image.p_from_l(checkedAt(points, static_cast<std::size_t>(kInnerLipPoints[k])));
  if (!_mouth_valid)
    return;
  if (_accurate)
    accurateAppearanceCosts(points, gradient_cost, brightness_cost);
  else
    fastAppearanceCosts(gradient_cost, brightness_cost);
}

// Compares the inner-lip box R with the band left when R is cut out of a larger box E of the same
// centre. The gradient cost is band over inside, the brightness cost inside over band, so strong
// edges and darkness inside both lower the total.
void MouthFittingCost::fastAppearanceCosts(double& gradient_cost, double& brightness_cost)
{
  const iRect2D image_rect = _mouth_image.rect();
  const iRect2D R = detail::innerLipRegion(_inner_lip, image_rect);
  const bool r_has_pixels = !R.isEmpty();

  const double border_x = enlargedMouthRectBorder().value();
  const double border_y = enlargedMouthRectBorder().value();
  const dVector2 centre(R.x() + R.cols() * 0.5, R.y() + R.rows() * 0.5);
  iRect2D E(centre, ov::vector::iVector2(static_cast<std::int32_t>(R.cols() + 2 * border_x),
                                         static_cast<std::int32_t>(R.rows() + 2 * border_y)));
  E = iRect2D(std::max(E.x(), 1), std::max(E.y(), 1), E.cols(), E.rows());
  const bool e_has_pixels = E.intersect(image_rect) && !E.isEmpty();
  if (!r_has_pixels || !e_has_pixels)
    return;

  const double gR = integralSum(_gradient_integral, R);
  const double gE = integralSum(_gradient_integral, E);
  const double bR = integralSum(_brightness_integral, R);
  const double bE = integralSum(_brightness_integral, E);
  const auto aR = static_cast<double>(R.area());
  const auto aE = static_cast<double>(E.area());
  // Example with a border of 5: R of 20 × 4 has 80 pixels, an unclipped E of 30 × 14 has 420, so
  // the band divisor is 341. Brightness sums of 4000 and 38100 give means of 50 and 100, hence a
  // cost of 0.5. The added 1 prevents a division by zero when clipping makes E equal to R.
  const double inner_gradient = gR / aR;
  if (inner_gradient != 0.0)
    gradient_cost = ((gE - gR) / (aE - aR + 1.0)) / inner_gradient;
  const double band_brightness = (bE - bR) / (aE - aR + 1.0);
  if (band_brightness != 0.0)
    brightness_cost = (bR / aR) / band_brightness;
}

void MouthFittingCost::accurateAppearanceCosts(const std::vector<dVector2>& points, double& gradient_cost,
                                               double& brightness_cost)
{
  // The unchecked access relies on appearanceCosts, which has already read point 13.
  for (unsigned k = 0; k < 8; ++k)
    _outer_lip[k] = _mouth_image.p_from_l(points[k]);
  Parabola upper_wide, upper_narrow, lower_narrow, lower_wide;
  computeParabolas(_outer_lip, _inner_lip, upper_wide, upper_narrow, lower_narrow, lower_wide);
  iRect2D roi = detail::lipBoundingRegion(_outer_lip);
  if (!roi.intersect(_mouth_image.rect()) || roi.isEmpty())
    return;
  const MouthPropertySums s = evaluateMouthProperty(_brightness_image, _gradient_image, upper_wide,
                                                    upper_narrow, lower_narrow, lower_wide, roi);
  // Equal counts leave the band without pixels of its own: no contrast can be measured.
  if (s.countA == 0 || s.countB == 0 || s.countA == s.countB)
    return;
  // A's sums include B's, so the differences describe the band alone. With counts 300 and 100 and
  // gradient sums 50 and 30, the band mean is 20 / 200 = 0.1, the inner mean 0.3 and the cost
  // about 0.33. No 1 is added as in the fast method, because equal counts have already returned.
  const double band_pixels = static_cast<double>(s.countA - s.countB);
  const float inner_gradient = s.gradientB / static_cast<float>(s.countB);
  if (inner_gradient != 0.0f)
    gradient_cost = ((double(s.gradientA) - double(s.gradientB)) / band_pixels) / inner_gradient;
  const double band_brightness = (double(s.brightnessA) - double(s.brightnessB)) / band_pixels;
  if (band_brightness != 0.0)
    brightness_cost = (double(s.brightnessB) / s.countB) / band_brightness;
}

} // namespace FaceTrackerPack
