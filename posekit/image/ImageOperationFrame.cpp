/*
 * Shared opening and closing steps of image operations: checking regions, giving the destination
 * its size and transform chain, and raising the event for the finished kind of work. The init
 * functions resize first and then replace the chain, so whatever chain the destination had is
 * lost.
 */
#include "posekit/image/ImageOperationFrame.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

namespace ov::image::detail {

using ov::geom::iRect2D;
using ov::string::String;

void throwIppStatus(int status, const ov::exception::SourceLocation& location)
{
  throw ov::exception::ImageOperationException(statusText(status), location);
}

// A region without columns or rows passes wherever it lies, since it touches no pixel.
void throwIfSourceROIInvalid(const ImageBase& src, const iRect2D& roi)
{
  if (roi.cols() > 0 && roi.rows() > 0 && !roi.isInside(src.rect()))
    throw ov::exception::ImageException(String("ROI outside of image bounds"), OV_SOURCE_LOCATION());
}

bool initFromSourceROI(const ImageBase& src, const iRect2D& src_roi, ImageBase& dst)
{
  // Checked before dst is touched, so a region outside the source leaves dst unchanged.
  throwIfSourceROIInvalid(src, src_roi);
  dst.resize(src_roi.size());
  dst.setImageTransformChain(src.transformChain());
  // False tells the caller there are no pixels to process; dst then has the empty size and the
  // source's chain without an offset.
  if (src_roi.isEmpty())
    return false;
  if (src_roi == src.rect())
    return true;
  // Moves the origin to the region's corner: for a region at (10, 20), source pixel (12, 25)
  // becomes (2, 5). This has to follow the chain copy, which would otherwise overwrite it.
  dst.appendTransform(coords::HomographyTransform(ov::vector::dVector2(1.0, 1.0),
                                                  ov::vector::dVector2(-src_roi.x(), -src_roi.y())),
                      true);
  return true;
}

void initDestination(std::int32_t cols, std::int32_t rows, const coords::ImageTransformChain& chain,
                     ImageBase& dst)
{
  dst.resize(ov::vector::iVector2(cols, rows));
  dst.setImageTransformChain(chain);
}

void DestROIValidator<I420>::throwIfROIInvalid(const iRect2D& roi)
{
  // Tests the size alone, not the position. Comparing with 0 also catches negative odd sizes,
  // whose remainder is -1.
  if (roi.cols() % 2 != 0 || roi.rows() % 2 != 0)
    throw ov::exception::ImageException(
        String("ROI size for I420 image must be multiple of 2 for both x and y"),
        OV_SOURCE_LOCATION());
}

void DestROIValidator<YUY2>::throwIfROIInvalid(const iRect2D& roi)
{
  // Pixels share U and V in horizontal pairs only, so rows may be odd: 4 x 3 passes and 3 x 4
  // throws.
  if (roi.cols() % 2 != 0)
    throw ov::exception::ImageException(String("ROI size for YUY2 image must be multiple of 2 for x"),
                                        OV_SOURCE_LOCATION());
}

namespace {

std::intptr_t address(const ImageBase* image)
{
  return reinterpret_cast<std::intptr_t>(image);
}

} // namespace

void notifyImageResize(const ImageBase& src, ImageBase& dst, int interpolation,
                       std::int32_t srcCols, std::int32_t srcRows, std::int32_t dstCols,
                       std::int32_t dstRows)
{
  raiseImageEvent(5, dst, address(&src), interpolation, srcCols, srcRows, dstCols, dstRows);
}

void notifyImagePyramidStep(const ImageBase& src, ImageBase& dst)
{
  // The 5 goes in the interpolation field and marks the Gauss step; the event number is also 5,
  // set in notifyImageResize.
  notifyImageResize(src, dst, 5, src.cols(), src.rows(), dst.cols(), dst.rows());
}

void notifyImageCopy(ImageBase& dst, std::int32_t cols, std::int32_t rows, const ImageBase* src)
{
  raiseImageEvent(6, dst, address(src), cols, rows);
}

void notifyImageOperation(const ImageBase& src, ImageBase& dst, int method)
{
  raiseImageEvent(7, dst, address(&src), src.imageCode(), method);
}

void notifyImageSet(ImageBase& dst, std::int32_t cols, std::int32_t rows)
{
  raiseImageEvent(8, dst, cols, rows);
}

} // namespace ov::image::detail
