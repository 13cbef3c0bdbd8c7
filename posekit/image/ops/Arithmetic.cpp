/*
 * Applies one arithmetic operation per pixel to regions of float images. The public functions only
 * choose an ArithmeticOp and hand over to one of three helpers: a constant in place, a constant
 * from source to destination, or one image into another in place. The helpers check the arguments,
 * turn regions into pointers and call a primitive whose status is then checked. They take
 * ImageBase and read its pixels as float without testing the code, relying on the GRAY_32F
 * parameters of the public functions.
 */
#include "posekit/image/ops/Arithmetic.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/primitives/Arithmetic.h"

namespace ov::image::ops::arithmetic {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;
using ov::vector::iVector2;
using primitives::ArithmeticOp;

namespace {

// The text is the historic one, without spaces.
void requireNoScaling(int scale_factor)
{
  OV_IMAGE_PRECONDITION_TEXT(scale_factor == 0, "scale_factor==0");
}

void inPlaceWithConstant(ArithmeticOp op, float value, ImageBase& src_dst, const iRect2D& roi,
                         int scale_factor)
{
  requireNoScaling(scale_factor);
  float* data = ippImagePointer<float>(src_dst, roi);
  // The same pointer serves as source and destination, so each pixel is replaced by its own
  // result; the steps count bytes although the pointers are to float.
  OV_IMAGE_CHECK_STATUS(primitives::arithmeticC32f(op, data, src_dst.stepBytes(), value, data,
                                                   src_dst.stepBytes(), roi.cols(), roi.rows()));
}

void withConstant(ArithmeticOp op, const ImageBase& src, const iVector2& src_pos, float value,
                  ImageBase& dst, const iRect2D& dst_roi, int scale_factor)
{
  requireNoScaling(scale_factor);
  // The source block takes its size from dst_roi, and its pointer is fetched first so that a bad
  // source region is reported before a bad destination.
  const float* s = constIppImagePointer<float>(src, src_pos, dst_roi.size());
  float* d = ippImagePointer<float>(dst, dst_roi);
  OV_IMAGE_CHECK_STATUS(primitives::arithmeticC32f(
      op, s, src.stepBytes(), value, d, dst.stepBytes(), dst_roi.cols(), dst_roi.rows()));
}

void inPlace(ArithmeticOp op, const ImageBase& src, const iVector2& src_pos, ImageBase& src_dst,
             const iRect2D& src_dst_roi)
{
  // With src_pos (2, 3) and a region 4 wide and 5 high, the source must cover columns 2 to 5 and
  // rows 3 to 7.
  OV_IMAGE_PRECONDITION_TEXT(src.rect().contains(iRect2D(src_pos, src_dst_roi.size())),
                             "src.rect().contains( Rect( src_pos, src_dst_roi.size()))");
  OV_PRECONDITION(src_dst.rect().contains(src_dst_roi));
  const float* s = constIppImagePointer<float>(src, src_pos, src_dst_roi.size());
  float* d = ippImagePointer<float>(src_dst, src_dst_roi);
  OV_IMAGE_CHECK_STATUS(primitives::arithmeticI32f(op, s, src.stepBytes(), d, src_dst.stepBytes(),
                                                   src_dst_roi.cols(), src_dst_roi.rows()));
}

} // namespace

void mulC(float value, Image<GRAY_32F>& src_dst, const iRect2D& roi, int scale_factor)
{
  inPlaceWithConstant(ArithmeticOp::kMul, value, src_dst, roi, scale_factor);
}

void mulC(const Image<GRAY_32F>& src, const iVector2& src_pos, float value, Image<GRAY_32F>& dst,
          const iRect2D& dst_roi, int scale_factor)
{
  withConstant(ArithmeticOp::kMul, src, src_pos, value, dst, dst_roi, scale_factor);
}

void addC(float value, Image<GRAY_32F>& src_dst, const iRect2D& roi, int scale_factor)
{
  inPlaceWithConstant(ArithmeticOp::kAdd, value, src_dst, roi, scale_factor);
}

void addC(const Image<GRAY_32F>& src, const iVector2& src_pos, float value, Image<GRAY_32F>& dst,
          const iRect2D& dst_roi, int scale_factor)
{
  withConstant(ArithmeticOp::kAdd, src, src_pos, value, dst, dst_roi, scale_factor);
}

void subC(float value, Image<GRAY_32F>& src_dst, const iRect2D& roi, int scale_factor)
{
  inPlaceWithConstant(ArithmeticOp::kSub, value, src_dst, roi, scale_factor);
}

void add(const Image<GRAY_32F>& src, const iVector2& src_pos, Image<GRAY_32F>& src_dst,
         const iRect2D& src_dst_roi)
{
  inPlace(ArithmeticOp::kAdd, src, src_pos, src_dst, src_dst_roi);
}

void sub(const Image<GRAY_32F>& src, const iVector2& src_pos, Image<GRAY_32F>& src_dst,
         const iRect2D& src_dst_roi)
{
  // The source block is what gets subtracted: a destination pixel of 5 and a source pixel of 2
  // leave 3.
  inPlace(ArithmeticOp::kSub, src, src_pos, src_dst, src_dst_roi);
}

} // namespace ov::image::ops::arithmetic
