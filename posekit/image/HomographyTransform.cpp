/*
 * Maps 2-D points through a 3 x 3 matrix and back through its stored inverse, so that the
 * inversion is paid once per setter call and not per point. The constructors and setters fill the
 * matrix pair, and each mapping picks one of the two and shares the same division by w. Singular
 * matrices are refused when set, points without a finite image when mapped.
 */
#include "posekit/image/HomographyTransform.h"

#include "posekit/foundation/InternalException.h"
#include "posekit/image/detail/TransformErrors.h"
#include "posekit/numerics/MatrixOps.h"

#include <cmath>
#include <cstdint>

namespace ov::image::coords {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;

namespace {

// A point whose homogeneous w is this small lies on the line at infinity.
constexpr double kInfinityThreshold = 2.220446049250313e-16;

// The inverse of H, or a TransformException located at the caller's setter (its line and
// signature), whose location is made only then: the setters run for every transform made.
dMatrix3x3 invertedOrThrow(const dMatrix3x3& H, std::int32_t line, const char* setter_signature)
{
  dMatrix3x3 inverse;
  try {
    ov::matrix::ops::inverse3x3(H, inverse);
  } catch (const ov::exception::InternalException& e) {
    detail::rethrowAsTransformError(
        e, ov::exception::SourceLocation::fromSignature(line, __FILE__, setter_signature));
  }
  return inverse;
}

// H (x, y, 1) dehomogenised into out; false when w vanishes.
bool mapThrough(const dMatrix3x3& H, const dVector2& p, dVector2& out) noexcept
{
  // For a bottom row (0.5, 0, 1) the point (2, 4) has w = 2, while (-2, 4) has w = 0 and leaves
  // out untouched.
  const double w = H(2, 0) * p.x() + H(2, 1) * p.y() + H(2, 2);
  if (std::fabs(w) < kInfinityThreshold)
    return false;
  out = dVector2((H(0, 0) * p.x() + H(0, 1) * p.y() + H(0, 2)) / w,
                 (H(1, 0) * p.x() + H(1, 1) * p.y() + H(1, 2)) / w);
  return true;
}

} // namespace

HomographyTransform::HomographyTransform()
    : _forward(ov::matrix::ops::identityMatrix<dMatrix3x3>()),
      _backward(ov::matrix::ops::identityMatrix<dMatrix3x3>())
{
}

HomographyTransform::HomographyTransform(const dMatrix3x3& H) : HomographyTransform()
{
  setForwardHomography(H);
}

HomographyTransform::HomographyTransform(const dVector2& scaling, const dVector2& translation)
    : HomographyTransform()
{
  setScalingAndTranslation(scaling, translation);
}

void HomographyTransform::setForwardHomography(const dMatrix3x3& H)
{
  // Inverted before either member is assigned, so a throw keeps the old pair. The line and
  // signature macros must expand here for the error to name this setter.
  const dMatrix3x3 inverse = invertedOrThrow(H, __LINE__, __PRETTY_FUNCTION__);
  _forward = H;
  _backward = inverse;
}

void HomographyTransform::setBackwardHomography(const dMatrix3x3& H)
{
  const dMatrix3x3 inverse = invertedOrThrow(H, __LINE__, __PRETTY_FUNCTION__);
  _backward = H;
  _forward = inverse;
}

void HomographyTransform::setScalingAndTranslation(const dVector2& scaling,
                                                   const dVector2& translation)
{
  // Scaling (2, 2) with translation (3, 5) sends (1, 1) to (5, 7); the inverse takes it back by (5
  // - 3) / 2 and (7 - 5) / 2.
  const dMatrix3x3 H(scaling.x(), 0.0, translation.x(), //
                     0.0, scaling.y(), translation.y(), //
                     0.0, 0.0, 1.0);
  const dMatrix3x3 inverse = invertedOrThrow(H, __LINE__, __PRETTY_FUNCTION__);
  _forward = H;
  _backward = inverse;
}

dVector2 HomographyTransform::doFwd(const dVector2& point) const
{
  dVector2 mapped;
  if (!mapThrough(_forward, point, mapped)) [[unlikely]]
    detail::throwTransformError("HomographyTransform::doFwd() - point at infinity",
                                OV_SOURCE_LOCATION());
  return mapped;
}

dVector2 HomographyTransform::doBwd(const dVector2& point) const
{
  dVector2 mapped;
  if (!mapThrough(_backward, point, mapped)) [[unlikely]]
    detail::throwTransformError("HomographyTransform::doBwd() - point at infinity",
                                OV_SOURCE_LOCATION());
  return mapped;
}

bool HomographyTransform::equalContent(const HomographyTransform& other) const noexcept
{
  // Both are compared because rounding can make the pairs differ although one matrix agrees,
  // depending on which setter was used.
  return _forward == other._forward && _backward == other._backward;
}

} // namespace ov::image::coords
