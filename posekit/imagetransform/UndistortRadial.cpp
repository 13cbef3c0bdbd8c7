/*
 * Undistorts an image by inverse mapping: each destination pixel is run through the lens model to
 * find where it lies in the distorted source, and is sampled there. The whole-image entry reads
 * the lens from the source's transform chain, sizes the destination and dispatches on the image
 * code to the typed region form, which runs either a primitive or the generic resampler. The lens
 * travels as plain arguments, so calls share no state here. The new chain is attached last, once
 * the pixels are written.
 */
#include "posekit/imagetransform/UndistortRadial.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/primitives/Remap.h"
#include "posekit/imagetransform/detail/PointSampling.h"
#include "posekit/imagetransform/detail/ResamplingChecks.h"
#include "posekit/numerics/IsEqual.h"

#include <vector>

namespace ov::image::ops::geom {

using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;

namespace detail {

void extractRadialDistortionParameters(const ImageBase& src, dVector2& f, dVector2& c, double& k1,
                                       double& k2)
{
  const coords::ImageTransformChain& itc = src.transformChain();
  // The cast gives null both for a missing projection and for one of another kind, so the single
  // check below covers both.
  const auto* lpt = dynamic_cast<const coords::LinearProjectionTransform*>(itc.projectionTransform());
  OV_PRECONDITION(lpt);
  // K describes the source's pixel grid directly only while no 2D transform follows the
  // projection.
  OV_PRECONDITION(itc.chainedTransform2D().isEmpty());
  const auto* distortion_transform =
      dynamic_cast<const coords::GenericDistortionTransform*>(itc.distortionTransform());
  OV_PRECONDITION(distortion_transform);
  const std::vector<double>& coeffs = distortion_transform->polynomial().polynomial().coeffs();
  // Coefficients are indexed by the power of r: {1, 0, -0.2, 0, 0.05} gives k1 = -0.2 and k2 =
  // 0.05.
  OV_PRECONDITION(coeffs.size() >= 3 && ov::math::isEqual(coeffs[0], 1.0) &&
                  ov::math::isEqual(coeffs[1], 0.0));
  // Four coefficients are refused even when the last is zero; only lengths 3 and 5 pass.
  OV_PRECONDITION(coeffs.size() == 3 || (coeffs.size() == 5 && ov::math::isEqual(coeffs[3], 0.0)));
  const ov::matrix::dMatrix3x3& K = lpt->K();
  f = dVector2(K(0, 0), K(1, 1));
  c = dVector2(K(0, 2), K(1, 2));
  k1 = coeffs[2];
  k2 = coeffs.size() == 5 ? coeffs[4] : 0.0;
}

template <ImageCode C>
void undistortRadialRegion(const Image<C>& src, const iVector2& src_offset, Image<C>& dst,
                           const iRect2D& dst_roi, const dVector2& f, const dVector2& c, double k1,
                           double k2)
{
  const iRect2D src_roi(src_offset, dst_roi.size());
  const primitives::RadialLens lens{f[0], f[1], c[0], c[1], k1, k2};
  if constexpr (hasUndistortPrimitive(C)) {
    // Both pointers already address the first pixel of their region, so the region handed to the
    // primitive starts at (0, 0) and c is measured from the region's corner, not the image's.
    const auto* in = ippadapters::constIppImageBytePointer(src, src_roi);
    auto* out = ippadapters::ippImageBytePointer(dst, dst_roi);
    const primitives::WarpRegion r{0, 0, dst_roi.cols(), dst_roi.rows()};
    if constexpr (C == GRAY_16U)
      OV_IMAGE_CHECK_STATUS(primitives::undistortRadial16u(
          reinterpret_cast<const std::uint16_t*>(in), src.stepBytes(), r,
          reinterpret_cast<std::uint16_t*>(out), dst.stepBytes(), r, lens));
    else if constexpr (C == GRAY_32F)
      OV_IMAGE_CHECK_STATUS(primitives::undistortRadial32f(
          reinterpret_cast<const float*>(in), src.stepBytes(), r, reinterpret_cast<float*>(out),
          dst.stepBytes(), r, lens));
    else
      OV_IMAGE_CHECK_STATUS(primitives::undistortRadial8u(in, src.stepBytes(), r, out,
                                                          dst.stepBytes(), r, lens,
                                                          src.plane(0u).channels()));
  } else {
    // The pointer checks of the primitive path, on every code.
    ippadapters::constIppImageBytePointer(src, src_roi);
    ippadapters::ippImageBytePointer(dst, dst_roi);
    // With dst_roi at (10, 20) and src_offset (100, 50), destination pixel (10, 20) enters the
    // lens model as (0, 0), and a result of (3, 4) becomes source position (103, 54). This gives c
    // the same meaning as on the primitive path.
    const auto position = [&](std::int32_t x, std::int32_t y, double& u, double& v) {
      primitives::radialSourcePosition(lens, x - dst_roi.x(), y - dst_roi.y(), u, v);
      u += src_offset[0];
      v += src_offset[1];
    };
    resampleReference<C, INTERPOLATION_LINEAR>(src, src_roi, dst, dst_roi, position);
  }
}

} // namespace detail

void undistortRadialImageBase(const ImageBase& src_base, ImageBase& dst_base,
                              ov::memory::IppWorkBuffer* /*working_buffer*/)
{
  OV_PRECONDITION(src_base.imageCode() == dst_base.imageCode());
  if (!isKnownImageCode(src_base.imageCode()))
    detail::throwResamplingFailure("Unsupported image code.", OV_SOURCE_LOCATION());
  dVector2 f;
  dVector2 c;
  double k1 = 0.0;
  double k2 = 0.0;
  // Runs before the resize, so a chain that breaks a rule leaves the destination untouched.
  detail::extractRadialDistortionParameters(src_base, f, c, k1, k2);
  coords::ImageTransformChain chain(src_base.transformChain());
  chain.setDistortionTransform(nullptr);
  dst_base.resize(src_base.size());
  visitImageCode(src_base.imageCode(), [&](auto code) {
    constexpr ImageCode C = decltype(code)::value;
    // The casts hold because both images were found to have this one code.
    detail::undistortRadialRegion<C>(static_cast<const Image<C>&>(src_base), iVector2(0, 0),
                                     static_cast<Image<C>&>(dst_base), dst_base.rect(), f, c, k1,
                                     k2);
  });
  dst_base.setImageTransformChain(chain);
}

// Instances of every code.
#define OV_DETAIL_UNDISTORT_INSTANCE(C)                                                            \
  template void detail::undistortRadialRegion<C>(const Image<C>&, const iVector2&, Image<C>&,     \
                                                 const iRect2D&, const dVector2&, const dVector2&, \
                                                 double, double);
// The template's body is in this file alone, so other translation units can link only against the
// codes instantiated here.
OV_DETAIL_UNDISTORT_INSTANCE(BIT)
OV_DETAIL_UNDISTORT_INSTANCE(BGRA_32U)
OV_DETAIL_UNDISTORT_INSTANCE(ARGB_32U)
OV_DETAIL_UNDISTORT_INSTANCE(BGR_24U)
OV_DETAIL_UNDISTORT_INSTANCE(RGB_24U)
OV_DETAIL_UNDISTORT_INSTANCE(GRAY_16U)
OV_DETAIL_UNDISTORT_INSTANCE(GRAY_32U)
OV_DETAIL_UNDISTORT_INSTANCE(GRAY_64U)
OV_DETAIL_UNDISTORT_INSTANCE(GRAY_32F)
OV_DETAIL_UNDISTORT_INSTANCE(GRAY_64F)
OV_DETAIL_UNDISTORT_INSTANCE(GRAY_8S)
OV_DETAIL_UNDISTORT_INSTANCE(GRAY_16S)
OV_DETAIL_UNDISTORT_INSTANCE(GRAY_32S)
OV_DETAIL_UNDISTORT_INSTANCE(GRAY_8U)
OV_DETAIL_UNDISTORT_INSTANCE(I420)
OV_DETAIL_UNDISTORT_INSTANCE(YUY2)
#undef OV_DETAIL_UNDISTORT_INSTANCE

} // namespace ov::image::ops::geom
