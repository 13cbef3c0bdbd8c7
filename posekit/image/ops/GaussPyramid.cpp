/*
 * Halves or doubles a whole image with a 5 x 5 Gauss filter. The two public steps check pixel code
 * and size, then share one path that differs only in a direction flag: it derives the new
 * transform chain, picks the primitive for the pixel type, runs it with the caller's work buffer,
 * and finally stores the chain and raises the event. Callers size the destination beforehand with
 * the size functions here, since the steps never resize it.
 */
#include "posekit/image/ops/GaussPyramid.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/detail/RecordedChain.h"
#include "posekit/image/primitives/GaussPyramid.h"

#include <cstdint>

namespace ov::image::ops::cv {

using ov::string::String;
using ov::vector::dVector2;
using ov::vector::iVector2;

namespace {

using primitives::PyramidDataType;

template <class T>
using StepFunction = int (*)(const T*, std::int32_t, T*, std::int32_t, std::int32_t,
                             std::int32_t, int, std::uint8_t*) noexcept;
using BufferQuery = int (*)(std::int32_t, PyramidDataType, int, std::int32_t*) noexcept;

template <class T>
void runStep(const ImageBase& src, ImageBase& dst, ov::memory::IppWorkBuffer& buffer,
             PyramidDataType type, int channels, BufferQuery query, StepFunction<T> step)
{
  // The query must succeed before its size is used, and the buffer must be reserved before
  // buffer.data is read. Only the source width enters the query, so images of equal width, type
  // and channel count ask for the same size.
  std::int32_t size = 0;
  OV_IMAGE_CHECK_STATUS(query(src.cols(), type, channels, &size));
  buffer.reserve(static_cast<unsigned int>(size));
  OV_IMAGE_CHECK_STATUS(step(reinterpret_cast<const T*>(src.rowPointer(0)), src.stepBytes(),
                             reinterpret_cast<T*>(dst.rowPointer(0)), dst.stepBytes(), src.cols(),
                             src.rows(), channels, buffer.data));
}

// The pixel step of the source's code; false for a code without one.
bool doPyramidGauss5x5(bool down, const ImageBase& src, ImageBase& dst,
                       ov::memory::IppWorkBuffer& buffer)
{
  const BufferQuery query =
      down ? &primitives::pyrDownGauss5x5BufferSize : &primitives::pyrUpGauss5x5BufferSize;
  switch (src.imageCode()) {
  case GRAY_8U:
  case RGB_24U:
  case BGR_24U:
    // RGB and BGR share this branch because the filter gets only a channel count of 3, not the
    // channel order.
    runStep<std::uint8_t>(src, dst, buffer, PyramidDataType::k8u,
                          src.imageCode() == GRAY_8U ? 1 : 3, query,
                          down ? &primitives::pyrDownGauss5x5_8u : &primitives::pyrUpGauss5x5_8u);
    return true;
  case GRAY_8S:
    runStep<std::int8_t>(src, dst, buffer, PyramidDataType::k8s, 1, query,
                         down ? &primitives::pyrDownGauss5x5_8s : &primitives::pyrUpGauss5x5_8s);
    return true;
  case GRAY_32F:
    runStep<float>(src, dst, buffer, PyramidDataType::k32f, 1, query,
                   down ? &primitives::pyrDownGauss5x5_32f : &primitives::pyrUpGauss5x5_32f);
    return true;
  default:
    return false;
  }
}

void pyramidStep(bool down, const ImageBase& src, ImageBase& dst,
                 ov::memory::IppWorkBuffer& buffer)
{
  // The chain is built before the pixel work but stored only after it, so an exception in between
  // leaves the destination's old chain in place.
  coords::ImageTransformChain chain =
      image::detail::chainWithStep(src, pyramidGauss5x5Homography(down));
  if (!doPyramidGauss5x5(down, src, dst, buffer))
    throw ov::exception::ImageException(down ? String("pyramidDownGaussian not implemented for "
                                                      "that imagecode")
                                             : String("pyramidUpGaussian not implemented for "
                                                      "that imagecode"),
                                        OV_SOURCE_LOCATION());
  dst.setImageTransformChain(chain);
  image::detail::notifyImagePyramidStep(src, dst);
}

} // namespace

coords::HomographyTransform pyramidGauss5x5Homography(bool down)
{
  // With no translation, pixel (0, 0) stays at (0, 0); going down, source pixel (6, 4) maps to (3,
  // 2).
  const double scale = down ? 0.5 : 2.0;
  return coords::HomographyTransform(dVector2(scale, scale), dVector2(0.0, 0.0));
}

iVector2 scaleSize2i(const iVector2& size, int k)
{
  return iVector2(size[0] * k, size[1] * k);
}

iVector2 pyramidDownSize(const iVector2& size)
{
  // A 7 x 5 image gives 4 x 3, and an extent of 1 stays 1. Doubling 4 x 3 gives 8 x 6, so a down
  // step followed by an up step does not restore odd extents.
  return iVector2((size[0] + 1) / 2, (size[1] + 1) / 2);
}

iVector2 pyramidUpSize(const iVector2& size)
{
  return scaleSize2i(size, 2);
}

void pyramidDownGauss5x5(const ImageBase& source_image_base, ImageBase& dest_image_base,
                         ov::memory::IppWorkBuffer& buffer)
{
  // The pixel type is later chosen from the source alone and the destination's rows are cast to
  // it, so the codes have to agree here.
  OV_PRECONDITION(source_image_base.imageCode() == dest_image_base.imageCode());
  OV_PRECONDITION(dest_image_base.size() == pyramidDownSize(source_image_base.size()));
  pyramidStep(true, source_image_base, dest_image_base, buffer);
}

void pyramidUpGauss5x5(const ImageBase& source_image_base, ImageBase& dest_image_base,
                       ov::memory::IppWorkBuffer& buffer)
{
  OV_PRECONDITION(source_image_base.imageCode() == dest_image_base.imageCode());
  OV_PRECONDITION(dest_image_base.size() == pyramidUpSize(source_image_base.size()));
  pyramidStep(false, source_image_base, dest_image_base, buffer);
}

} // namespace ov::image::ops::cv
