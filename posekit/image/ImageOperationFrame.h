#pragma once
// The frame every image operation follows:
//
//   1. preconditions on the arguments (codes, regions inside their images,
//      evenness of the YUV codes), before any pixel is touched;
//   2. the destination sized from a source region (initFromSourceROI) or from
//      a computed size (initDestination), with its transform chain;
//   3. the pixel work through the primitives, at the addresses of IppAdapters.h;
//   4. every non-zero primitive status, warnings included, raised as
//      ImageOperationException 1202 "IPP function call failed: " + its text;
//   5. one event to the image event hook after the work, also for an accepted
//      empty region; none when the operation fails.
//
// A failure leaves the destination as it was at that moment: untouched before
// step 2, resized and re-chained after it. Reentrant.

#include "posekit/foundation/SourceLocation.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageEvent.h"

#include <cstdint>

namespace ov::image::detail {

/// Throws ImageOperationException 1202 "IPP function call failed: " + statusText(status).
[[noreturn]] void throwIppStatus(int status, const ov::exception::SourceLocation& location);

/// Raises a non-zero status at the place where it is written.
#define OV_IMAGE_CHECK_STATUS(...)                                                                 \
  do {                                                                                             \
    if (const int ovImageStatus = (__VA_ARGS__); ovImageStatus != 0) [[unlikely]]                  \
      ::ov::image::detail::throwIppStatus(ovImageStatus, OV_SOURCE_LOCATION());                    \
  } while (false)

/// Throws ImageException 1201 "ROI outside of image bounds" when roi has pixels and does not
/// lie inside src.
void throwIfSourceROIInvalid(const ImageBase& src, const ov::geom::iRect2D& roi);

/// Prepares dst to receive the pixels of src_roi:
/// 1. throwIfSourceROIInvalid (dst is then untouched);
/// 2. dst resized to src_roi's size (also for an empty region; a negative size fails the
///    resize's size rule, as do odd YUV sizes);
/// 3. dst given src's chain;
/// 4. false when src_roi is empty; true when it is src's whole rectangle; otherwise the
///    translation by -(x, y) is appended to dst's chain, merged into a trailing homography,
///    so that dst pixel (0, 0) is src pixel (x, y), and true.
bool initFromSourceROI(const ImageBase& src, const ov::geom::iRect2D& src_roi, ImageBase& dst);

/// Resizes dst to cols x rows (event 2 when that changes it) and gives it chain.
void initDestination(std::int32_t cols, std::int32_t rows, const coords::ImageTransformChain& chain,
                     ImageBase& dst);

/// Region rules that a destination of code C places on a whole-image region; a no-op for
/// every code but I420 and YUY2, which throw ImageException 1201.
template <ImageCode C> struct DestROIValidator
{
  static void throwIfROIInvalid(const ov::geom::iRect2D&) {}
};
template <> struct DestROIValidator<I420>
{
  /// "ROI size for I420 image must be multiple of 2 for both x and y".
  static void throwIfROIInvalid(const ov::geom::iRect2D& roi);
};
template <> struct DestROIValidator<YUY2>
{
  /// "ROI size for YUY2 image must be multiple of 2 for x".
  static void throwIfROIInvalid(const ov::geom::iRect2D& roi);
};

// Notifications of the operations (ImageEvent.h); no-ops while no hook is installed.

/// Event 5: dst resampled from src with the interpolation index (0 to 4) and region sizes.
void notifyImageResize(const ImageBase& src, ImageBase& dst, int interpolation,
                       std::int32_t srcCols, std::int32_t srcRows, std::int32_t dstCols,
                       std::int32_t dstRows);
/// Event 5 with interpolation 5 and the two image sizes.
void notifyImagePyramidStep(const ImageBase& src, ImageBase& dst);
/// Event 6: a block of cols x rows copied into dst from src (null for caller memory).
void notifyImageCopy(ImageBase& dst, std::int32_t cols, std::int32_t rows, const ImageBase* src);
/// Event 7: dst converted from src with a conversion method (0 when the conversion has none).
void notifyImageOperation(const ImageBase& src, ImageBase& dst, int method);
/// Event 8: a region of cols x rows of dst filled with one value.
void notifyImageSet(ImageBase& dst, std::int32_t cols, std::int32_t rows);

} // namespace ov::image::detail
