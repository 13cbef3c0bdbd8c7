#include "posekit/facetrackers/EyeImageWarp.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/numerics/MatrixOps.h"

#include <array>
#include <cmath>

// The checked expressions keep the spelling that their failure messages carry.
// clang-format off
#define PK_REQUIRE_EYE_IMAGE_SIZE() DEBUG_PRECONDITION(dst.size()==eyeImageSize())
#define PK_REQUIRE_AFFINE_CORNER() DEBUG_PRECONDITION(corner[2]==1)
// clang-format on

namespace EyeTrackerPack {

namespace {

using ov::matrix::dMatrix3x3;
using ov::matrix::fMatrix3x3;
using ov::vector::fVector2;

constexpr float kCornerInset = 0.22f;
constexpr float kCornerHeight = 0.55f;

const ov::vector::iVector2 kEyeImageSize(64, 40);

/// The matrix that sends a to (0, 0) and b to (1, 0): R(b - a) T(-a).
fMatrix3x3 cornerFrameFrom(const fVector2& a, const fVector2& b)
{
  const float dx = b[0] - a[0];
  const float dy = b[1] - a[1];
  const float length2 = dx * dx + dy * dy;
  const float vx = dx / length2;
  const float vy = dy / length2;
  const fMatrix3x3 rotation(vx, vy, 0.0f, -vy, vx, 0.0f, 0.0f, 0.0f, 1.0f);
  const fMatrix3x3 translation(1.0f, 0.0f, -a[0], 0.0f, 1.0f, -a[1], 0.0f, 0.0f, 1.0f);
  return rotation * translation;
}

const fMatrix3x3& eyeImageBaseTransform()
{
  static const fMatrix3x3 base = [] {
    const fVector2 p1(kCornerInset * 64.0f, kCornerHeight * 40.0f);
    const fVector2 p2((1.0f - kCornerInset) * 64.0f, kCornerHeight * 40.0f);
    return ov::matrix::ops::inverse3x3(cornerFrameFrom(p1, p2));
  }();
  return base;
}

// Built at program start, as the base transform.
const fMatrix3x3& kBaseAtStart = eyeImageBaseTransform();

using Corners = std::array<fVector2, 4>;

/// The four eye-image corner pixels (top left, top right, bottom right, bottom left) through
/// the warp.
Corners mappedCorners(const fMatrix3x3& warp)
{
  static const std::array<std::array<float, 3>, 4> eye_image_corners{
      {{0.0f, 0.0f, 1.0f}, {63.0f, 0.0f, 1.0f}, {63.0f, 39.0f, 1.0f}, {0.0f, 39.0f, 1.0f}}};
  Corners mapped;
  for (std::size_t k = 0; k < 4; ++k) {
    std::array<float, 3> corner{};
    for (unsigned r = 0; r < 3; ++r)
      corner[r] = warp(r, 0) * eye_image_corners[k][0] + warp(r, 1) * eye_image_corners[k][1] +
                  warp(r, 2) * eye_image_corners[k][2];
    PK_REQUIRE_AFFINE_CORNER();
    mapped[k] = fVector2(corner[0], corner[1]);
  }
  return mapped;
}

ov::geom::iRect2D boundingRectOf(const Corners& corners)
{
  float min_x = corners[0][0];
  float max_x = corners[0][0];
  float min_y = corners[0][1];
  float max_y = corners[0][1];
  for (const fVector2& c : corners) {
    min_x = std::fmin(min_x, c[0]);
    max_x = std::fmax(max_x, c[0]);
    min_y = std::fmin(min_y, c[1]);
    max_y = std::fmax(max_y, c[1]);
  }
  const auto x = static_cast<std::int32_t>(std::floor(min_x));
  const auto y = static_cast<std::int32_t>(std::floor(min_y));
  return ov::geom::iRect2D(x, y, static_cast<std::int32_t>(std::ceil(max_x)) - x + 1,
                           static_cast<std::int32_t>(std::ceil(max_y)) - y + 1);
}

dMatrix3x3 widened(const fMatrix3x3& m)
{
  dMatrix3x3 d;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      d(r, c) = m(r, c);
  return d;
}

bool finite(const fVector2& p)
{
  return std::isfinite(p[0]) && std::isfinite(p[1]);
}

} // namespace

const ov::vector::iVector2& eyeImageSize() noexcept
{
  return kEyeImageSize;
}

fMatrix3x3 computeEyeImageWarp(const fVector2& a, const fVector2& b)
{
  return ov::matrix::ops::inverse3x3(fMatrix3x3(eyeImageBaseTransform() * cornerFrameFrom(a, b)));
}

bool warpEyeImage(const fVector2& a, const fVector2& b,
                  const ov::image::Image<ov::image::GRAY_8U>& src,
                  ov::image::Image<ov::image::GRAY_8U>& dst,
                  ov::image::ops::Interpolation interpolation)
{
  PK_REQUIRE_EYE_IMAGE_SIZE();
  return ov::image::ops::geom::warpAffineAndChain(src, widened(computeEyeImageWarp(a, b)), dst,
                                                  interpolation);
}

bool warpEyeImage(const fVector2& a, const fVector2& b,
                  const ov::image::Image<ov::image::GRAY_8U>& src,
                  ov::image::Image<ov::image::GRAY_8U>& dst, ov::geom::iRect2D& footprint,
                  ov::image::ops::Interpolation interpolation)
{
  PK_REQUIRE_EYE_IMAGE_SIZE();
  const fMatrix3x3 warp = computeEyeImageWarp(a, b);
  footprint = boundingRectOf(mappedCorners(warp));
  return ov::image::ops::geom::warpAffineAndChain(src, widened(warp), dst, interpolation);
}

bool warpEyeImageBase(const fVector2& a, const fVector2& b, const ov::image::ImageBase& src,
                      ov::image::ImageBase& dst, ov::image::ops::Interpolation interpolation)
{
  PK_REQUIRE_EYE_IMAGE_SIZE();
  const dMatrix3x3 warp = widened(computeEyeImageWarp(a, b));
  // The image operations' whole-image warp records itself in the chain; this form keeps the
  // destination's own.
  const ov::image::coords::ImageTransformChain chain = dst.transformChain();
  const bool warped = ov::image::ops::geom::warpAffineImageBase(src, warp, dst, interpolation);
  dst.setImageTransformChain(chain);
  return warped;
}

bool isEyeImageRectInside(const fVector2& a, const fVector2& b, const ov::image::ImageBase& image)
{
  // Coinciding corners leave the warp undefined (a division by their zero distance), and
  // non-finite ones give no image position: no eye image is taken from them.
  if (!finite(a) || !finite(b) || (a[0] == b[0] && a[1] == b[1]))
    return false;
  const fVector2 d = b - a;
  if (!std::isfinite(d[0] * d[0] + d[1] * d[1]) || d[0] * d[0] + d[1] * d[1] == 0.0f)
    return false;
  const Corners corners = mappedCorners(computeEyeImageWarp(a, b));
  // Beyond a billion pixels no image reaches, and the integer bounds would overflow.
  for (const fVector2& c : corners)
    if (!finite(c) || std::fabs(c[0]) > 1e9f || std::fabs(c[1]) > 1e9f)
      return false;
  const ov::geom::iRect2D footprint = boundingRectOf(corners);
  return footprint.isInside(image.rect());
}

} // namespace EyeTrackerPack
