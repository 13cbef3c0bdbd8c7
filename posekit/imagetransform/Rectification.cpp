/*
 * Turns an image into the view of a pinhole camera with square pixels by an affine warp, a resize
 * or copy, a radial undistortion, or a remap through a per-pixel table. rectify picks the route
 * from the source's transform chain. The warp and the table both build on
 * computeRectifyingHomography, so the warp can fall back on the table. That table is a
 * RectificationMap, filled under its mutex but read without it, so build has to return before its
 * tables are used.
 */
#include "posekit/imagetransform/Rectification.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ChainedTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/imagetransform/Remap.h"
#include "posekit/imagetransform/UndistortRadial.h"
#include "posekit/numerics/HomogeneousCoordinates.h"
#include "posekit/numerics/IsEqual.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/RoundHalfEven.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ov::image::ops::geom {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;

namespace detail {

namespace {

// A chain of chain's name and 3-D list with the projection K, without distortion or 2-D list.
coords::ImageTransformChain chainWithProjection(const coords::ImageTransformChain& chain,
                                                const dMatrix3x3& K)
{
  coords::ImageTransformChain result;
  coords::LinearProjectionTransform projection(K);
  if (const coords::ProjectionTransform* old = chain.projectionTransform())
    projection.setName(old->name());
  result.setProjectionTransform(&projection);
  result.setName(chain.name());
  // Prepending from the camera end keeps the order and merges each rigid run.
  const auto transforms = chain.chainedTransform3D().transforms();
  for (auto it = transforms.end(); it != transforms.begin();) {
    --it;
    result.prependTransform3D(*it, true);
  }
  return result;
}

// Zero counts as positive, so the result is never 0 and cannot wipe out a focal length in Knew.
double signOf(double v) noexcept
{
  return v < 0.0 ? -1.0 : 1.0;
}

bool isAffine(const dMatrix3x3& A)
{
  return ov::math::isEqual(0.0, A(2, 0)) && ov::math::isEqual(0.0, A(2, 1)) &&
         ov::math::isEqual(1.0, A(2, 2));
}

} // namespace

// Takes the rays one pixel left of and one pixel above the principal point. The principal point's
// own ray dehomogenises to (0, 0), so each neighbour's value is already the step. With focal
// lengths 500 and 1000, no skew and no 2-D list, the steps are 1/500 and 1/1000 long and the ratio
// is 2.
double pixelAspectRatio(const ImageBase& src)
{
  const coords::ImageTransformChain& chain = src.transformChain();
  // The lens points are passed on as undistorted points: the distortion plays no part.
  const dVector2 pc = chain.p_from_l(chain.u_proj_c(dVector3(0.0, 0.0, 1.0)));
  const dVector2 dx =
      ov::projgeom::dehomogenise(chain.c_dir_u(chain.l_from_p(pc + dVector2(-1.0, 0.0))));
  const dVector2 dy =
      ov::projgeom::dehomogenise(chain.c_dir_u(chain.l_from_p(pc + dVector2(0.0, -1.0))));
  // The sine keeps the part of the column step perpendicular to the row, so skew does not count as
  // pixel height.
  const double theta = dx.angle(dy);
  return dx.length() / std::fabs(std::sin(theta) * dy.length());
}

// One axis shrinks and neither grows: 640 x 480 becomes 640 x 240 at ratio 2 and 320 x 480 at
// ratio 0.5. A ratio near 1 can round back to the old size: 0.9995 gives 639.68 and so 640
// columns.
iVector2 squarePixelSize(const iVector2& size, double ratio)
{
  iVector2 result = size;
  if (ratio > 1.0)
    result[1] = static_cast<std::int32_t>(ov::math::roundHalfEven(size[1] / ratio));
  else
    result[0] = static_cast<std::int32_t>(ov::math::roundHalfEven(ratio * size[0]));
  return result;
}

RectifyingHomography computeRectifyingHomography(const ImageBase& src)
{
  const coords::ImageTransformChain& chain = src.transformChain();
  const iVector2 size = squarePixelSize(src.size(), pixelAspectRatio(src));
  const dMatrix3x3 K = chain.u_K_c();
  const dMatrix3x3 Kp = chain.l_H_p().forwardHomography() * K;
  const double f = std::max(std::fabs(Kp(0, 0)), std::fabs(Kp(1, 1)));
  const double ox = Kp(0, 2) * (double(size[0]) / src.cols());
  const double oy = Kp(1, 2) * (double(size[1]) / src.rows());
  const dMatrix3x3 Knew(signOf(Kp(0, 0)) * f, 0.0, ox, //
                        0.0, signOf(Kp(1, 1)) * f, oy, //
                        0.0, 0.0, 1.0);
  dMatrix3x3 KnewInverse;
  ov::matrix::ops::inverse3x3(Knew, KnewInverse);
  // H starts from K, not Kp, so it stops short of the 2-D list. Its users apply the rest
  // themselves: build through p_from_u, rectifyByWarp through l_H_p.
  return {size, chainWithProjection(chain, Knew), K * KnewInverse};
}

coords::ImageTransformChain foldTransformsIntoProjection(const coords::ImageTransformChain& chain)
{
  return chainWithProjection(chain, chain.l_H_p().forwardHomography() * chain.u_K_c());
}

} // namespace detail

RectificationMap::RectificationMap()
    : _xMap(std::make_unique<Image<GRAY_32F>>()), _yMap(std::make_unique<Image<GRAY_32F>>())
{
}

RectificationMap::RectificationMap(const ImageBase& src) : RectificationMap()
{
  build(src);
}

RectificationMap::~RectificationMap() = default;

// Later calls return at once whatever src they bring, so one map must serve only sources with the
// chain and size of the first. Threads that arrive during a build wait for it to end.
void RectificationMap::build(const ImageBase& src)
{
  const std::lock_guard<std::mutex> lock(_mutex);
  if (_xMap->cols() != 0 || _xMap->rows() != 0)
    return;
  detail::RectifyingHomography r = detail::computeRectifyingHomography(src);
  auto xMap = std::make_unique<Image<GRAY_32F>>(r.size);
  auto yMap = std::make_unique<Image<GRAY_32F>>(r.size);
  const coords::ImageTransformChain& chain = src.transformChain();
  const float maxX = static_cast<float>(src.cols()) - 1.0f;
  const float maxY = static_cast<float>(src.rows()) - 1.0f;
  const dMatrix3x3& H = r.H;
  for (std::int32_t y = 0; y < r.size[1]; ++y) {
    auto* xs = reinterpret_cast<float*>(xMap->rowPointer(y));
    auto* ys = reinterpret_cast<float*>(yMap->rowPointer(y));
    for (std::int32_t x = 0; x < r.size[0]; ++x) {
      // H's last row is (0, 0, 1): the point needs no division.
      const dVector2 u(H(0, 0) * x + H(0, 1) * y + H(0, 2), H(1, 0) * x + H(1, 1) * y + H(1, 2));
      const dVector2 p = chain.p_from_u(u);
      // Positions outside the source repeat its border pixel: with 640 columns maxX is 639, so
      // 641.3 is stored as 639 and -2 as 0.
      xs[x] = std::min(std::max(static_cast<float>(p.x()), 0.0f), maxX);
      ys[x] = std::min(std::max(static_cast<float>(p.y()), 0.0f), maxY);
    }
  }
  // Only a complete map counts as built.
  _chain = r.chain;
  // The moves cannot throw but the chain copy may, so they come last: the table size is what marks
  // the map as built. They replace the Image objects, so references taken from xMap() or yMap()
  // earlier no longer hold.
  _xMap = std::move(xMap);
  _yMap = std::move(yMap);
}

bool RectificationMap::isEmpty() const
{
  const std::lock_guard<std::mutex> lock(_mutex);
  return _xMap->cols() == 0 && _xMap->rows() == 0;
}

iVector2 RectificationMap::size() const
{
  const std::lock_guard<std::mutex> lock(_mutex);
  return _xMap->size();
}

namespace {

void remapWithMap(const ImageBase& src, ImageBase& dst, const RectificationMap& map)
{
  dst.resize(map.xMap().size());
  remapImageBase(src, src.rect(), map.xMap(), map.yMap(), dst, dst.rect(), INTERPOLATION_LINEAR);
  dst.setImageTransformChain(map.transformChain());
}

void rectifyWithMap(const ImageBase& src, ImageBase& dst, RectificationMap* map)
{
  if (map != nullptr) {
    map->build(src);
    remapWithMap(src, dst, *map);
    return;
  }
  const RectificationMap local(src);
  remapWithMap(src, dst, local);
}

void rectifyByWarp(const ImageBase& src, ImageBase& dst, RectificationMap* map)
{
  const detail::RectifyingHomography r = detail::computeRectifyingHomography(src);
  // Leads from destination pixel to undistorted point to source pixel. The 2-D list is all that
  // follows H, because rectify sends only chains without distortion here.
  const dMatrix3x3 src_A_dst = src.transformChain().l_H_p().forwardHomography() * r.H;
  // A projective 2-D list has no affine warp; the map samples it exactly.
  if (!detail::isAffine(src_A_dst)) {
    rectifyWithMap(src, dst, map);
    return;
  }
  dst.resize(r.size);
  // Gives pixels that the warp may leave unwritten a defined value. As dst is resized and cleared
  // before src is read, the two must be different images.
  create::clear(dst);
  warpAffineImageBase(src, src_A_dst, dst, INTERPOLATION_LINEAR);
  dst.setImageTransformChain(r.chain);
}

// Coefficients {1, 0, -0.2} and {1, 0, -0.2, 0, 0.01} qualify; {1, 0, -0.2, 0} has four entries
// and does not. The size tests come before the element reads and keep them in range.
bool takesRadialPath(const coords::ImageTransformChain& chain, const std::vector<double>& c,
                     bool skew, bool square)
{
  return c.size() >= 3 && ov::math::isEqual(c[0], 1.0) && ov::math::isEqual(c[1], 0.0) &&
         (c.size() == 3 || (c.size() == 5 && ov::math::isEqual(c[3], 0.0))) &&
         chain.chainedTransform2D().isEmpty() && !skew && square;
}

} // namespace

void rectify(const ImageBase& src_base, ImageBase& dst_base, RectificationMap* map)
{
  OV_PRECONDITION(src_base.imageCode() == dst_base.imageCode());
  const coords::ImageTransformChain& chain = src_base.transformChain();
  const bool distortion = chain.hasLensDistortion();
  const bool skew = chain.hasSkew();
  const bool square = chain.hasSquarePixels();
  if (!distortion) {
    if (skew)
      rectifyByWarp(src_base, dst_base, map);
    else
      rectifySquare(src_base, dst_base);
    return;
  }
  const auto* distortion_transform =
      dynamic_cast<const coords::GenericDistortionTransform*>(chain.distortionTransform());
  OV_PRECONDITION(distortion_transform);
  const std::vector<double> coeffs = distortion_transform->polynomial().polynomial().coeffs();
  if (takesRadialPath(chain, coeffs, skew, square)) {
    // Square pixels keep the size. No chain is set here, unlike on the other routes; that is left
    // to undistortRadialImageBase.
    dst_base.resize(src_base.size());
    undistortRadialImageBase(src_base, dst_base, nullptr);
    return;
  }
  rectifyWithMap(src_base, dst_base, map);
}

// Nothing here tests for distortion or skew. The fold drops a distortion from the chain without
// removing it from the pixels, so callers must rule it out first, as rectify does.
void rectifySquare(const ImageBase& src_base, ImageBase& dst_base)
{
  OV_PRECONDITION(src_base.imageCode() == dst_base.imageCode());
  const iVector2 size = detail::squarePixelSize(src_base.size(), detail::pixelAspectRatio(src_base));
  if (size != src_base.size()) {
    dst_base.resize(size);
    resize(src_base, dst_base, InterpolationMode::lanczos());
  } else {
    create::copyImageBase(src_base, dst_base);
  }
  // The chain is read back from dst, not src, so that the scaling of a resize is part of what gets
  // folded.
  dst_base.setImageTransformChain(detail::foldTransformsIntoProjection(dst_base.transformChain()));
}

} // namespace ov::image::ops::geom
