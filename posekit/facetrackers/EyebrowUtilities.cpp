/*
 * Supplies the geometric and image steps by which eyebrows are tracked. A face search result
 * yields eye corners and three eyebrow points; the eye corners place a rectangle on a plane above
 * the eye, and the image inside it is rectified so that points can be compared in one flat frame.
 * Template windows can be checked in such an image, and points followed from one to another by
 * block matching. The curve sampler and the robust residual serve the fit of the eyebrow's shape.
 */
#include "posekit/facetrackers/EyebrowUtilities.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/legacy/ImageOpsPack.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/imagetransform/NccMatch.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/PlanarEstimation.h"
#include "posekit/outputdata/FaceOutputDataV2.h"

#include <cmath>
#include <stdexcept>

namespace FaceTrackerPack {

using ov::vector::dVector2;
using ov::vector::dVector3;

// The strict comparisons also reject equal x values and NaN, so P0 and P2 differ and the chord q
// in sampleEyebrowParabola is not zero.
bool isXOrdered(const dVector2& p0, const dVector2& p1, const dVector2& p2)
{
  return p0[0] < p1[0] && p1[0] < p2[0];
}

bool sampleEyebrowParabola(const dVector2& p0, const dVector2& p1, const dVector2& p2, unsigned count,
                           unsigned first, std::vector<dVector2>& points)
{
  if (!isXOrdered(p0, p1, p2))
    return false;
  const dVector2 r = p1 - p0;
  const dVector2 q = p2 - p0;
  const dVector2 n(-q[1], q[0]);
  // c is the parameter at which P1 projects onto the chord q, and k scales the bulge to P1's
  // distance from the chord there. For (0, 0), (2, 1), (4, 0): q = (4, 0), n = (0, 4), c = 8/16 =
  // 0.5, k = 0.25 / −0.25 = −1, and t = 0.5 gives (2, 0) + 0.25 n = (2, 1).
  const double c = ov::vector::ops::dot(r, q) / q.squaredLength();
  const double k = (ov::vector::ops::dot(r, n) / n.squaredLength()) / ((c - 1.0) * c);
  for (unsigned i = 0; i < count; ++i) {
    // Three samples take t = 0, 0.5 and 1. A single one would divide by zero, so it takes t = 0
    // and yields P0.
    const double t = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0.0;
    // The factor t (t − 1) vanishes at both ends, so P0 and P2 are met whatever k is. When at()
    // throws, the samples before the bad index are already written.
    points.at(first + i) = p0 + q * t + n * (t * (t - 1.0) * k);
  }
  return true;
}

// The root lets a least-squares solver, which squares its residuals, sum the Huber loss, while the
// sign keeps the direction of the error. Both branches give r = 0.00125 at |d| = 0.05, so there is
// no jump; d = −0.2 gives r = 0.05 × 0.175 = 0.00875 and a result of about −0.094.
double eyebrowRobustResidual(double d)
{
  const double a = std::abs(d);
  const double r = a <= kEyebrowHuberThreshold ? 0.5 * d * d : kEyebrowHuberThreshold * (a - kEyebrowHuberThreshold / 2.0);
  return (d < 0.0 ? -1.0 : 1.0) * std::sqrt(r);
}

void computeEyebrowRectangle(const dVector3& a, const dVector3& b, const dVector3& offset,
                             const ov::vector::iVector2& size, double shift, double tilt, dVector3& normal,
                             std::vector<dVector3>& corners)
{
  const dVector3 d = a - b;
  const double length = d.length();
  const dVector3 middle = (a + b) * 0.5;
  // s mirrors both the sideways shift and the tilt when the corners come in the opposite order
  // along x, so one pair of settings serves both cases.
  const double s = d[0] < 0.0 ? -1.0 : 1.0;
  const dVector3 centre = middle + offset * length + dVector3(s * shift * length, 0.0, 0.0);
  normal = dVector3(-s * std::sin(tilt), 0.0, std::cos(tilt));
  normal.unify();
  // The normal has no y part, so x_axis is already a unit vector, (cos tilt, 0, s sin tilt), and
  // y_axis comes out as (0, 1, 0): the tilt turns the rectangle about the y axis only.
  const dVector3 x_axis = ov::vector::ops::cross(dVector3(0.0, 1.0, 0.0), normal);
  const dVector3 y_axis = ov::vector::ops::cross(normal, x_axis);
  // Half extents in units of the eye's length: with L = 0.03 and size (2, 1) the rectangle is 0.06
  // wide and 0.03 high.
  const dVector3 hx = x_axis * (size[0] * length / 2.0);
  const dVector3 hy = y_axis * (size[1] * length / 2.0);
  // The order matters: the corners run round the rectangle, so 0 and 2 are opposite.
  // warpEyebrowImage takes the centre from that pair and maps the four in sequence to the corners
  // of its destination.
  corners = {centre + hx + hy, centre - hx + hy, centre - hx - hy, centre + hx - hy};
}

bool eyebrowLandmarksFromSearchResult(const ov::facesearch::FaceSearcherResult& result, int first_corner_id,
                                      int first_eyebrow_id, std::vector<dVector3>& corners,
                                      std::vector<dVector2>& points)
{
  // The lists are resized before they are filled, so a miss midway has to empty both or
  // half-filled entries would remain.
  auto fail = [&] {
    corners.clear();
    points.clear();
    return false;
  };
  corners.resize(2);
  for (int i = 0; i < 2; ++i) {
    float x, y, z;
    if (!result.faceOutputData || !result.faceOutputData->faceCoordinate(first_corner_id + i, x, y, z))
      return fail();
    corners[static_cast<std::size_t>(i)] = dVector3(x, y, z);
  }
  points.resize(3);
  for (int i = 0; i < 3; ++i) {
    const auto found = result.landmarks.find(first_eyebrow_id + i);
    if (found == result.landmarks.end())
      return fail();
    points[static_cast<std::size_t>(i)] = found->second;
  }
  return true;
}

// The destination must have its final size on entry, since the homography is built from its cols
// and rows. A false return before the warp leaves it untouched.
bool warpEyebrowImage(const ov::image::Image<ov::image::GRAY_8U>& source, const ov::projgeom::Euclidean3D<double>& pose,
                      const dVector3& normal, const std::vector<dVector3>& h_rectangle_corners, double max_angle,
                      ov::image::Image<ov::image::GRAY_8U>& destination)
{
  DEBUG_PRECONDITION(h_rectangle_corners.size()==4);
  const auto& chain = source.transformChain();
  std::vector<ov::vector::dVector2> src_corners(4);
  try {
    const dVector3 centre = pose.transformPoint((h_rectangle_corners[0] + h_rectangle_corners[2]) * 0.5);
    dVector3 view = chain.w_dir_p(chain.p_from_w(centre));
    view.unify();
    const dVector3 turned = pose.rotation().rotate(normal);
    // The cosine falls as the angle grows: a limit of 50 degrees gives 0.643, so a plane seen at
    // 60 degrees (0.5) is dropped. The product is a cosine only for a unit normal, which
    // computeEyebrowRectangle delivers.
    if (std::cos(max_angle) > ov::vector::ops::dot(turned, view))
      return false;
    for (std::size_t k = 0; k < 4; ++k)
      src_corners[k] = chain.p_from_w(pose.transformPoint(h_rectangle_corners[k]));
  } catch (const ov::exception::MatrixException&) {
    return false;
  }
  const double w = destination.cols();
  const double h = destination.rows();
  const std::vector<ov::vector::dVector2> dst_corners{{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}};
  ov::matrix::dMatrix3x3 src_A_dst;
  // Solved from destination to source, so that the warp can look up a source position for each
  // destination pixel.
  if (!ov::projgeom::computeHomography2D4Points(dst_corners, src_corners, src_A_dst))
    return false;
  return ov::image::ops::geom::warpPerspective(source, src_A_dst, destination, ov::image::ops::INTERPOLATION_LINEAR);
}

// normalised_src_positions is both input and output: an entry holds the starting guess for its
// point and is replaced by the match. Empty lists return true without looking at the algorithm
// number.
bool computeEyebrowCorrespondances(const ov::image::Image<ov::image::GRAY_8U>& tpl_image,
                                   const ov::image::Image<ov::image::GRAY_8U>& src_image,
                                   const ov::vector::iVector2& template_size, const ov::vector::iVector2& search_size,
                                   const std::vector<ov::vector::fVector2>& normalised_tpl_positions,
                                   const ov::vector::fVector2& offset, int motion_algorithm,
                                   const std::shared_ptr<ov::image::ops::stats::NccWorkspace>& workspace,
                                   std::vector<ov::vector::fVector2>& normalised_src_positions)
{
  DEBUG_PRECONDITION(tpl_image.size()==src_image.size());
  DEBUG_PRECONDITION(normalised_src_positions.size()==normalised_tpl_positions.size());
  const ov::vector::fVector2 size(static_cast<float>(src_image.cols()), static_cast<float>(src_image.rows()));
  for (std::size_t i = 0; i < normalised_tpl_positions.size(); ++i) {
    const ov::vector::fVector2& t = normalised_tpl_positions[i];
    const ov::vector::fVector2& s = normalised_src_positions[i];
    const ov::vector::fVector2 tpl_point(t[0] * size[0] + offset[0], t[1] * size[1] + offset[1]);
    ov::vector::fVector2 src_point(s[0] * size[0] + offset[0], s[1] * size[1] + offset[1]);
    bool found = false;
    if (motion_algorithm == 1) {
      ov::image::ops::stats::NccMatchResult result;
      const int status = ov::image::ops::stats::nccMatch(
          src_image, search_size, tpl_image, template_size, ov::vector::dVector2(src_point[0], src_point[1]),
          ov::vector::dVector2(tpl_point[0], tpl_point[1]), result, false, workspace);
      found = status == 0;
      if (found)
        src_point = ov::vector::fVector2(static_cast<float>(result.position[0]), static_cast<float>(result.position[1]));
    } else if (motion_algorithm == 0) {
      // Here src_point is the start and also receives the match, and a negative return means not
      // found; nccMatch instead reports success as 0 and fills result.
      found = ImageOpsPack::trackPointSad(tpl_image, tpl_point, src_image, src_point, false) >= 0;
    } else {
      throw Debug::FatalProgramError("Fatal Error", "Motion algorithm not implemented", DEBUG_CODE_LOCATION);
    }
    if (!found)
      return false;
    // Undoes the scaling above: with 100 columns and an offset of 2, position 0.25 is pixel 27,
    // and a match at pixel 29 is stored as 0.27.
    normalised_src_positions[i] =
        ov::vector::fVector2((src_point[0] - offset[0]) / size[0], (src_point[1] - offset[1]) / size[1]);
  }
  return true;
}

bool checkTemplateWindows(const ov::image::Image<ov::image::GRAY_8U>& image, const ov::vector::iVector2& template_size,
                          const std::vector<ov::vector::fVector2>& normalised_positions,
                          const ov::vector::fVector2& offset)
{
  std::shared_ptr<ov::image::ops::stats::NccKernel> kernel;
  for (const ov::vector::fVector2& p : normalised_positions) {
    const ov::geom::iRect2D window(
        ov::vector::dVector2(p[0] * image.cols() + offset[0], p[1] * image.rows() + offset[1]), template_size);
    // Tested before the kernel is prepared, because the kernel is computed from the window's
    // pixels.
    if (!window.isInside(image.rect()))
      return false;
    if (ov::image::ops::stats::prepareNccKernel(image, window, kernel) != 0)
      return false;
  }
  return true;
}

} // namespace FaceTrackerPack
