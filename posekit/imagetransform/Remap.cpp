/*
 * Fills a region of one image by sampling another at the positions held in two float tables, one
 * for x and one for y. remapImageBase makes the checks, then sends image codes that have a
 * primitive to it and the rest to a templated reference sampler. The helpers cast pixel pointers
 * and image types unchecked, so they rely on those checks having run.
 */
#include "posekit/imagetransform/Remap.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/primitives/Remap.h"
#include "posekit/imagetransform/detail/PointSampling.h"
#include "posekit/imagetransform/detail/ResamplingChecks.h"

namespace ov::image::ops::geom {

using ov::geom::iRect2D;

namespace {

primitives::WarpRegion regionOf(const iRect2D& r) noexcept
{
  return {r.x(), r.y(), r.cols(), r.rows()};
}

// Every pointer is that of row 0 of a whole image or table, and the regions carry the offsets.
// Passing a pointer already moved to the region's corner would count the offset twice. Steps are
// in bytes, not pixels.
void remapThroughPrimitive(const ImageBase& src, const iRect2D& src_roi,
                           const Image<GRAY_32F>& x_map, const Image<GRAY_32F>& y_map,
                           ImageBase& dst, const iRect2D& dst_roi, primitives::Resampling mode)
{
  const primitives::RemapTables maps{reinterpret_cast<const float*>(x_map.rowPointer(0)),
                                     x_map.stepBytes(),
                                     reinterpret_cast<const float*>(y_map.rowPointer(0)),
                                     y_map.stepBytes()};
  const primitives::WarpRegion sr = regionOf(src_roi);
  const primitives::WarpRegion dr = regionOf(dst_roi);
  const std::int32_t ss = src.stepBytes();
  const std::int32_t ds = dst.stepBytes();
  switch (src.imageCode()) {
  case GRAY_16U:
    OV_IMAGE_CHECK_STATUS(primitives::remap16u(
        reinterpret_cast<const std::uint16_t*>(src.rowPointer(0)), ss, sr, maps,
        reinterpret_cast<std::uint16_t*>(dst.plane(0u).rowPointer(0)), ds, dr, mode));
    break;
  case GRAY_32F:
    OV_IMAGE_CHECK_STATUS(primitives::remap32f(
        reinterpret_cast<const float*>(src.rowPointer(0)), ss, sr, maps,
        reinterpret_cast<float*>(dst.plane(0u).rowPointer(0)), ds, dr, mode));
    break;
  // Whatever reaches this case is read as 8-bit data with the channel count of plane 0. A code of
  // another depth that gains a primitive needs its own case above.
  default:
    OV_IMAGE_CHECK_STATUS(primitives::remap8u(src.rowPointer(0), ss, sr, maps,
                                              dst.plane(0u).rowPointer(0), ds, dr,
                                              src.plane(0u).channels(), mode));
    break;
  }
}

// C must be the code of both images, since the casts below are static. The visitor supplies src's
// code, and the equality check in remapImageBase extends it to dst.
template <ImageCode C, Interpolation I>
void remapPixels(const ImageBase& src, const iRect2D& src_roi, const Image<GRAY_32F>& x_map,
                 const Image<GRAY_32F>& y_map, ImageBase& dst, const iRect2D& dst_roi)
{
  const auto position = [&](std::int32_t x, std::int32_t y, double& u, double& v) {
    u = reinterpret_cast<const float*>(x_map.rowPointer(y))[x];
    v = reinterpret_cast<const float*>(y_map.rowPointer(y))[x];
  };
  detail::resampleReference<C, I>(static_cast<const Image<C>&>(src), src_roi,
                                  static_cast<Image<C>&>(dst), dst_roi, position);
}

} // namespace

void remapImageBase(const ImageBase& src_base, const iRect2D& src_roi,
                    const Image<GRAY_32F>& x_map, const Image<GRAY_32F>& y_map,
                    ImageBase& dst_base, const iRect2D& dst_roi, Interpolation interpolation)
{
  OV_PRECONDITION(src_base.imageCode() == dst_base.imageCode());
  const ImageBase& src = src_base;
  ImageBase& dst = dst_base;
  if (!isKnownImageCode(src.imageCode()))
    detail::throwResamplingFailure("Unsupported image code.", OV_SOURCE_LOCATION());
  // The tables span the whole destination, not just dst_roi: a 100 x 100 region of a 640 x 480
  // image still needs 640 x 480 tables.
  OV_PRECONDITION(x_map.size() == y_map.size() && x_map.size() == dst.size());
  detail::checkResamplingRegions(src, src_roi, dst, dst_roi);
  if (hasRemapPrimitive(src.imageCode())) {
    const primitives::Resampling mode = detail::primitiveResampling(interpolation);
    remapThroughPrimitive(src, src_roi, x_map, y_map, dst, dst_roi, mode);
    return;
  }
  // The branch below runs everything but INTERPOLATION_NN as linear, so other modes have to be
  // turned away here.
  detail::checkReferenceInterpolation(interpolation);
  visitImageCode(src.imageCode(), [&](auto code) {
    constexpr ImageCode C = decltype(code)::value;
    // Codes with a primitive have already returned above; the compile-time test also spares them
    // an instantiation of the reference sampler.
    if constexpr (!hasRemapPrimitive(C)) {
      if (interpolation == INTERPOLATION_NN)
        remapPixels<C, INTERPOLATION_NN>(src, src_roi, x_map, y_map, dst, dst_roi);
      else
        remapPixels<C, INTERPOLATION_LINEAR>(src, src_roi, x_map, y_map, dst, dst_roi);
    }
  });
}

} // namespace ov::image::ops::geom
