/*
 * Cuts a face-on patch out of an image pyramid by projecting a rectangle of the head-model plane
 * into the camera. sampleFacePatch builds the plane's axes from the normal, projects the four
 * corners into source pixels, picks a pyramid level from the size ratio, and warps that level into
 * the patch through a four-point homography. The homography pairs corners by index, so
 * patchPixelCorners and the projection loop must both walk kUnitSquareCorners in the same order.
 * The tests that can return false come before the first write to the patch.
 */
#include "posekit/facefeatures/FacePatchSampler.h"

#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/numerics/PlanarEstimation.h"
#include "posekit/numerics/PointStatistics.h"
#include "posekit/numerics/SpatialEstimation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace ov_ks_fsv2::facialfeaturedetector {

using ov::image::GRAY_8U;
using ov::image::Image;
using ov::image::coords::ImageTransformChain;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;

namespace {

/// The square root of the summed x and y variances of the points.
double spread(const std::vector<dVector2>& points)
{
  const dVector2 v = ov::stats::variance(points, ov::stats::mean(points));
  return std::sqrt(v.x() + v.y());
}

} // namespace

std::vector<dVector2> patchPixelCorners(const iVector2& size)
{
  // The last pixel's index is one less than the size, so a 64-column patch has its right corners
  // at x = 63.
  const double right = size.x() - 1.0;
  const double bottom = size.y() - 1.0;
  std::vector<dVector2> corners;
  for (const auto& [u, v] : kUnitSquareCorners)
    corners.emplace_back(u * right, v * bottom);
  return corners;
}

bool sampleFacePatch(const ov::image::ImagePyramid& pyramid,
                     const ov::projgeom::dEuclidean3D& c_Rt_h, const dVector3& head_point,
                     const dVector3& normal, bool mirrored, const FacePatchGeometry& geometry,
                     Image<GRAY_8U>& patch)
{
  const double length = normal.length();
  // Written as a negated comparison so that a NaN length is refused together with zero.
  if (!(length > 0.0))
    return false;
  const dVector3 n = normal * (1.0 / length);
  const dVector3 across = ov::vector::ops::cross(dVector3(0.0, 1.0, 0.0), n);
  // A normal along the y axis has a zero cross product with it, which leaves the patch's column
  // direction undefined.
  if (!(across.length() > 0.0))
    return false;
  const dVector3 x_axis = ov::vector::ops::unitVector(across);
  const dVector3 y_axis = ov::vector::ops::unitVector(ov::vector::ops::cross(n, x_axis));
  // Through a unit quaternion, so that the axes are orthonormal to the last bit.
  const ov::matrix::dMatrix3x3 frame(x_axis[0], y_axis[0], n[0], x_axis[1], y_axis[1], n[1],
                                     x_axis[2], y_axis[2], n[2]);
  const ov::matrix::dMatrix3x3 R = ov::projgeom::ops::toRotationQuaternion(frame).rotationMatrix();
  dVector3 x_hat(R(0, 0), R(1, 0), R(2, 0));
  dVector3 y_hat(R(0, 1), R(1, 1), R(2, 1));
  if (mirrored) {
    // Negating x in both axes after the quaternion step turns the frame into a reflection, which a
    // rotation quaternion could not hold.
    x_hat[0] = -x_hat[0];
    y_hat[0] = -y_hat[0];
  }

  const double W = geometry.extent.x();
  const double H = geometry.extent.y();
  // The head-model position of the patch's first pixel. The axes run against the patch's columns
  // and rows, so it is reached by adding: with origin 0.5 and extent 40 it lies 20 units along
  // x_hat, and the far corner at u = 1 lies 20 units the other way.
  const dVector3 first =
      head_point + x_hat * (geometry.origin.x() * W) + y_hat * (geometry.origin.y() * H);
  const std::shared_ptr<const ov::image::ImageBase> source = pyramid.sourceImage();
  const ImageTransformChain& source_chain = source->transformChain();
  std::vector<dVector2> image_corners;
  for (const auto& [u, v] : kUnitSquareCorners) {
    const dVector3 corner = first - x_hat * (u * W) - y_hat * (v * H);
    const dVector2 p = source_chain.p_from_c(c_Rt_h.transformPoint(corner));
    // A corner in the camera's plane projects to no finite pixel.
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
      return false;
    image_corners.push_back(p);
  }

  const iVector2 size(static_cast<std::int32_t>(std::lround(W * geometry.resolution.x())),
                      static_cast<std::int32_t>(std::lround(H * geometry.resolution.y())));
  const std::vector<dVector2> patch_corners = patchPixelCorners(size);

  // The finest level whose pixels are still no finer than the patch's.
  const double ratio = spread(patch_corners) / spread(image_corners);
  std::int32_t level = 0;
  // Enlarging patches stay on level 0, as does a NaN or infinite ratio from image corners that
  // coincide, since the comparison is then false.
  if (ratio < 1.0) {
    const iVector2 max_level = pyramid.maxLevel();
    const double coarsest = std::min(max_level.x(), max_level.y());
    // An image quadrilateral three times the patch's size gives ratio 1/3, a log2 of about -1.58
    // and so level 1. Taking the minimum before the cast also bounds the infinite logarithm of a
    // zero ratio, which a one-pixel patch would give.
    level = static_cast<std::int32_t>(std::floor(std::min(std::abs(std::log2(ratio)), coarsest)));
  }
  const ov::image::ConstImagePtr<GRAY_8U> level_image =
      pyramid.imageY800(iVector2(level, level), 1);
  const ImageTransformChain& level_chain = level_image->transformChain();
  std::vector<dVector2> level_corners;
  // Source pixels reach level pixels through the l coordinates that both chains share.
  for (const dVector2& p : image_corners)
    level_corners.push_back(level_chain.p_from_l(source_chain.l_from_p(p)));

  ov::matrix::dMatrix3x3 level_A_patch;
  // Patch corners come first, so the matrix takes patch pixels to level pixels, the direction in
  // which the warp looks up its samples.
  if (!ov::projgeom::computeHomography2D4Points(patch_corners, level_corners, level_A_patch))
    return false;
  patch.resize(size);
  ov::image::ops::create::set<GRAY_8U>(0, patch);
  // The whole-image warp gives the patch the level's chain followed by the warp's homography.
  ov::image::ops::geom::warpPerspective(*level_image, level_A_patch, patch,
                                        ov::image::ops::INTERPOLATION_LINEAR);
  return true;
}

} // namespace ov_ks_fsv2::facialfeaturedetector
