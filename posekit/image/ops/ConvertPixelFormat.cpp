// The pixel-format conversions: the colour codes among themselves and into
// GRAY_8U, YUV, GRAY_8U and BIT into and out of one another, each one pass of a
// colour primitive over the region (or two conversions through an intermediate
// image where the pair has no primitive of its own).

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/ConvertRoutines.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/primitives/ColorConversion.h"
#include "posekit/image/primitives/CopySet.h"
#include "posekit/image/primitives/SimdLevel.h"

#include <cstdint>

namespace ov::image::ops::convert {

namespace detail {

namespace {

using ov::geom::iRect2D;
using primitives::ChannelLayout;
using primitives::YuvPlanes;

// Callers must first establish isColourCode(C): the last branch does not test for ARGB_32U, so a
// code such as GRAY_8U would compile and quietly get the ARGB layout.
template <ImageCode C> constexpr ChannelLayout layoutOf() noexcept
{
  if constexpr (C == BGR_24U)
    return primitives::kLayoutBgr;
  else if constexpr (C == RGB_24U)
    return primitives::kLayoutRgb;
  else if constexpr (C == BGRA_32U)
    return primitives::kLayoutBgra;
  else
    return primitives::kLayoutArgb;
}

/// The intermediate code of the pairs converted in two steps; the pair's own code otherwise.
template <ImageCode S, ImageCode D> constexpr ImageCode intermediateCode() noexcept
{
  // Returning S means "one step", which is unambiguous because none of the pairs listed here
  // starts from its own intermediate. I420 to ARGB_32U, for example, runs as I420 to RGB_24U and
  // then RGB_24U to ARGB_32U. Both halves of a new entry must be convertible pairs themselves.
  if constexpr ((S == ARGB_32U && D == GRAY_8U) || (S == GRAY_8U && D == ARGB_32U) ||
                (S == I420 && (D == BGRA_32U || D == ARGB_32U)))
    return RGB_24U;
  else if constexpr (S == GRAY_8U && D == YUY2)
    return I420;
  else
    return S;
}

const std::uint8_t* regionBytes(const ImageBase& image, const iRect2D& roi)
{
  return ippadapters::constIppImageBytePointer(image, roi);
}

// The first row of a YUY2 region from its column 0, so that every pixel finds its own pair.
const std::uint8_t* yuy2Rows(const ImageBase& image, const iRect2D& roi)
{
  // YUY2 takes 2 bytes a pixel and shares chroma across 4 bytes. For x 5 the region starts at byte
  // 10, in the middle of the pair that begins at byte 8; going back 10 bytes reaches the row
  // start. The kernels therefore get roi.x() as a separate argument and must not be given an
  // already shifted pointer.
  return regionBytes(image, roi) - std::ptrdiff_t{2} * roi.x();
}

YuvPlanes<std::uint8_t> planesOf(ImageBase& image)
{
  ImagePlane& y = image.plane(0u);
  ImagePlane& u = image.plane(1u);
  ImagePlane& v = image.plane(2u);
  // No region offset is applied: dst has been sized to the region, so its planes are written from
  // their first rows.
  return {y.scanline0(), y.stepBytes(), u.scanline0(), u.stepBytes(), v.scanline0(), v.stepBytes()};
}

// The region's addresses in the three planes of an I420 source; its chroma must not be split.
YuvPlanes<const std::uint8_t> i420Region(const ImageBase& src, const iRect2D& roi)
{
  // One U and one V sample serve a block of 2 x 2 luma pixels, so an odd start or size would cut
  // through a block. Comparing with 0 also catches negative odd values, for which % gives -1.
  if (roi.x() % 2 != 0 || roi.y() % 2 != 0)
    throw ov::exception::ImageException(
        ov::string::String("ROI position for I420 image must be multiple of 2 for both x and y"),
        OV_SOURCE_LOCATION());
  if (roi.cols() % 2 != 0 || roi.rows() % 2 != 0)
    throw ov::exception::ImageException(
        ov::string::String("ROI size for I420 image must be multiple of 2 for both x and y"),
        OV_SOURCE_LOCATION());
  const ImagePlane& y = src.plane(0u);
  const ImagePlane& u = src.plane(1u);
  const ImagePlane& v = src.plane(2u);
  // Luma is addressed in full and chroma in halved coordinates: a region at (4, 6) starts at byte
  // 4 of luma row 6 and at byte 2 of chroma row 3. The halving is exact only because of the checks
  // above.
  return {y.rowPointer(roi.y()) + roi.x(),         y.stepBytes(),
          u.rowPointer(roi.y() / 2) + roi.x() / 2, u.stepBytes(),
          v.rowPointer(roi.y() / 2) + roi.x() / 2, v.stepBytes()};
}

bool aligned16(const ImageBase& image)
{
  // Row n starts at the first row's address plus n steps, so when both are multiples of 16 every
  // row start is one as well.
  return reinterpret_cast<std::uintptr_t>(image.rowPointer(0)) % 16 == 0 &&
         image.stepBytes() % 16 == 0;
}

// The pixel work of a one-step pair over a region with pixels.
template <ImageCode S, ImageCode D>
void convertPixels(const ImageBase& src, const iRect2D& roi, ImageBase& dst)
{
  // dst must already have the region's size, since output starts at its row 0 and no bounds are
  // checked here. The comparisons rely on SimdLevel being ordered from weaker to stronger, so that
  // a higher level also enables the kernels of the lower ones. Only some branches use the two
  // flags, hence maybe_unused.
  const primitives::SimdLevel simd = primitives::simdLevel();
  [[maybe_unused]] const bool sse2 = simd >= primitives::SimdLevel::kSse2;
  [[maybe_unused]] const bool ssse3 = simd >= primitives::SimdLevel::kSsse3;
  const std::int32_t cols = roi.cols();
  const std::int32_t rows = roi.rows();
  std::uint8_t* out = dst.rowPointer(0);
  const std::int32_t outStep = dst.stepBytes();
  if constexpr (isColourCode(S) && isColourCode(D)) {
    OV_IMAGE_CHECK_STATUS(primitives::reorderChannels(regionBytes(src, roi), src.stepBytes(),
                                                      layoutOf<S>(), out, outStep, layoutOf<D>(),
                                                      cols, rows));
  } else if constexpr (isColourCode(S) && D == GRAY_8U) {
    // Both candidates must keep the same signature, because the conditional expression yields one
    // function pointer; the same holds for the other kernel choices below.
    const auto kernel = ssse3 ? primitives::ssse3::colorToGray : primitives::colorToGray;
    OV_IMAGE_CHECK_STATUS(
        kernel(regionBytes(src, roi), src.stepBytes(), layoutOf<S>(), out, outStep, cols, rows));
  } else if constexpr (isColourCode(S) && D == YUY2) {
    OV_IMAGE_CHECK_STATUS(primitives::colorToYuy2(regionBytes(src, roi), src.stepBytes(),
                                                  layoutOf<S>(), out, outStep, cols, rows));
  } else if constexpr (isColourCode(S) && D == I420) {
    OV_IMAGE_CHECK_STATUS(primitives::colorToI420(regionBytes(src, roi), src.stepBytes(),
                                                  layoutOf<S>(), planesOf(dst), cols, rows));
  } else if constexpr (S == GRAY_8U && isColourCode(D)) {
    const auto kernel = ssse3 ? primitives::ssse3::grayToColor : primitives::grayToColor;
    OV_IMAGE_CHECK_STATUS(
        kernel(regionBytes(src, roi), src.stepBytes(), out, outStep, layoutOf<D>(), cols, rows));
  } else if constexpr (S == GRAY_8U && D == I420) {
    // Gray values become the Y plane unchanged; out points at row 0 of plane 0, which for I420 is
    // luma.
    OV_IMAGE_CHECK_STATUS(
        primitives::copyRows(regionBytes(src, roi), src.stepBytes(), out, outStep, cols, rows));
    // U and V at 128 mean no colour. The fill takes its size from each chroma plane, as cols and
    // rows count luma pixels.
    const std::uint8_t neutral = 128;
    for (unsigned p = 1; p < 3; ++p) {
      ImagePlane& chroma = dst.plane(p);
      OV_IMAGE_CHECK_STATUS(primitives::fillRows(&neutral, 1, chroma.scanline0(),
                                                 chroma.stepBytes(), chroma.cols(), chroma.rows()));
    }
  } else if constexpr (S == BIT && D == GRAY_8U) {
    // A BIT region can start inside a byte: column 11 is bit 3 of byte 1. The pointer alone cannot
    // express that, so the call also sets bit, which the kernel needs to find the first pixel.
    int bit = 0;
    const std::uint8_t* in = ippadapters::constIppImagePointer(src, roi, bit);
    OV_IMAGE_CHECK_STATUS(
        primitives::bitsToBytes(in, src.stepBytes(), bit, out, outStep, cols, rows));
  } else if constexpr (S == I420 && D == GRAY_8U) {
    // The Y plane alone: any position and size.
    const ImagePlane& y = src.plane(0u);
    OV_IMAGE_CHECK_STATUS(primitives::copyRows(y.rowPointer(roi.y()) + roi.x(), y.stepBytes(), out,
                                               outStep, cols, rows));
  } else if constexpr (S == I420 && isColourCode(D)) {
    // i420Region throws for an odd position or size while the arguments are being evaluated, so
    // the kernel does not start on a region that splits chroma.
    OV_IMAGE_CHECK_STATUS(
        primitives::i420ToColor(i420Region(src, roi), out, outStep, layoutOf<D>(), cols, rows));
  } else if constexpr (S == I420 && D == YUY2) {
    OV_IMAGE_CHECK_STATUS(primitives::i420ToYuy2(i420Region(src, roi), out, outStep, cols, rows));
  } else if constexpr (S == YUY2 && D == GRAY_8U) {
    const auto kernel = sse2 ? primitives::sse2::yuy2ToGray : primitives::yuy2ToGray;
    OV_IMAGE_CHECK_STATUS(
        kernel(yuy2Rows(src, roi), src.stepBytes(), roi.x(), out, outStep, cols, rows));
  } else if constexpr (S == YUY2 && D == BGRA_32U) {
    // The rows start at column 0 whatever roi.x() is, so aligned16(src), which looks at row 0 and
    // the step, also holds for in.
    const std::uint8_t* in = yuy2Rows(src, roi);
    // With SSE2 present, alignment decides only between the two Fixed kernels. They have to stay
    // exact counterparts, otherwise the same picture could convert differently depending on where
    // its memory lies.
    if (!sse2)
      OV_IMAGE_CHECK_STATUS(primitives::yuy2ToColor(in, src.stepBytes(), roi.x(), out, outStep,
                                                    primitives::kLayoutBgra, cols, rows));
    else if (aligned16(src) && aligned16(dst))
      OV_IMAGE_CHECK_STATUS(primitives::sse2::yuy2ToBgraFixed(in, src.stepBytes(), roi.x(), out,
                                                              outStep, cols, rows));
    else // Rows of shared memory that the vector path is not given: its exact scalar twin.
      OV_IMAGE_CHECK_STATUS(
          primitives::yuy2ToBgraFixed(in, src.stepBytes(), roi.x(), out, outStep, cols, rows));
  } else if constexpr (S == YUY2 && isColourCode(D)) {
    // This branch has to follow the BGRA_32U one, which it would otherwise swallow; it serves
    // BGR_24U and RGB_24U.
    OV_IMAGE_CHECK_STATUS(primitives::yuy2ToColor(yuy2Rows(src, roi), src.stepBytes(), roi.x(), out,
                                                  outStep, layoutOf<D>(), cols, rows));
  } else if constexpr (S == YUY2 && D == I420) {
    OV_IMAGE_CHECK_STATUS(primitives::yuy2ToI420(yuy2Rows(src, roi), src.stepBytes(), roi.x(),
                                                 planesOf(dst), cols, rows));
  } else {
    // The condition depends on S, so it fails only when a pair without a branch is instantiated.
    // GRAY_8U to BIT and GRAY_8U to YUY2 would land here, but convertPixelFormat diverts both
    // beforehand.
    static_assert(S != S, "not a one-step pixel-format pair");
  }
}

} // namespace

template <ImageCode S, ImageCode D>
bool convertPixelFormat(const ImageBase& src, const iRect2D& roi, ImageBase& dst)
{
  // S and D must be the codes src and dst really hold; the images arrive as ImageBase and nothing
  // here compares them.
  static_assert(hasPixelFormatConversion(S, D));
  if constexpr (S == GRAY_8U && D == BIT) {
    return convertGrayToBit(src, roi, dst, 127);
  } else if constexpr (constexpr ImageCode X = intermediateCode<S, D>(); X != S) {
    // Each step raises its own event; the intermediate goes, also when a step throws.
    Image<X> intermediate;
    // The first step cuts out the region, so the intermediate has the region's size and the second
    // step takes all of it from (0, 0). Passing roi again would apply its offset twice.
    convertPixelFormat<S, X>(src, roi, intermediate);
    convertPixelFormat<X, D>(intermediate, intermediate.rect(), dst);
    // The answer describes the whole pair S to D, so the results of the two steps are dropped.
    return isLosslessConversion(S, D);
  } else {
    // dst is prepared first because convertPixels takes its row address and step from it. A false
    // result means there are no pixels to convert; the notification still follows. An exception
    // from the pixel work leaves before the notification, so a failed conversion raises no event.
    if (ov::image::detail::initFromSourceROI(src, roi, dst))
      convertPixels<S, D>(src, roi, dst);
    ov::image::detail::notifyImageOperation(src, dst, 0);
    return isLosslessConversion(S, D);
  }
}

bool convertGrayToBit(const ImageBase& src, const iRect2D& roi, ImageBase& dst,
                      std::uint8_t threshold)
{
  // The 0 after dst's step is the bit offset: dst was just sized to the region, so its first pixel
  // is the first bit of a row. Only the source needs the region's position.
  if (ov::image::detail::initFromSourceROI(src, roi, dst))
    OV_IMAGE_CHECK_STATUS(primitives::bytesToBits(regionBytes(src, roi), src.stepBytes(),
                                                  dst.rowPointer(0), dst.stepBytes(), 0, roi.cols(),
                                                  roi.rows(), threshold));
  ov::image::detail::notifyImageOperation(src, dst, 0);
  return isLosslessConversion(GRAY_8U, BIT);
}

} // namespace detail

template <ImageCode S, ImageCode D>
requires(hasPixelFormatConversion(S, D)) bool convert(const Image<S>& src,
                                                      const ov::geom::iRect2D& roi, Image<D>& dst)
{
  // The image types fix both codes at compile time, which is what convertPixelFormat needs to be
  // true of its arguments.
  return detail::convertPixelFormat<S, D>(src, roi, dst);
}

bool convert(const Image<GRAY_8U>& src, const ov::geom::iRect2D& roi, Image<BIT>& dst,
             std::uint8_t threshold)
{
  return detail::convertGrayToBit(src, roi, dst, threshold);
}

// The template bodies are visible only in this source file, so a pair missing from the list below
// would compile for callers and then fail to link. Each entry emits the untyped worker and the
// typed entry point together.
#define OV_PIXEL_FORMAT_PAIR(S, D)                                                                 \
  template bool detail::convertPixelFormat<S, D>(const ImageBase&, const ov::geom::iRect2D&,       \
                                                 ImageBase&);                                      \
  template bool convert<S, D>(const Image<S>&, const ov::geom::iRect2D&, Image<D>&);

// A, B and C are the three colour codes other than S; with GRAY_8U added, one line stands for four
// pairs and the four lines below for sixteen.
#define OV_COLOUR_PAIRS(S, A, B, C)                                                                \
  OV_PIXEL_FORMAT_PAIR(S, A)                                                                       \
  OV_PIXEL_FORMAT_PAIR(S, B)                                                                       \
  OV_PIXEL_FORMAT_PAIR(S, C)                                                                       \
  OV_PIXEL_FORMAT_PAIR(S, GRAY_8U)

// Among the colour codes only BGR_24U and RGB_24U have pairs into I420 and YUY2, and YUY2 has none
// into ARGB_32U. Two-step pairs are listed by their ends, like the others.
OV_COLOUR_PAIRS(BGRA_32U, ARGB_32U, BGR_24U, RGB_24U)
OV_COLOUR_PAIRS(ARGB_32U, BGRA_32U, BGR_24U, RGB_24U)
OV_COLOUR_PAIRS(BGR_24U, BGRA_32U, ARGB_32U, RGB_24U)
OV_COLOUR_PAIRS(RGB_24U, BGRA_32U, ARGB_32U, BGR_24U)
OV_PIXEL_FORMAT_PAIR(BGR_24U, I420)
OV_PIXEL_FORMAT_PAIR(BGR_24U, YUY2)
OV_PIXEL_FORMAT_PAIR(RGB_24U, I420)
OV_PIXEL_FORMAT_PAIR(RGB_24U, YUY2)
OV_PIXEL_FORMAT_PAIR(GRAY_8U, BGRA_32U)
OV_PIXEL_FORMAT_PAIR(GRAY_8U, ARGB_32U)
OV_PIXEL_FORMAT_PAIR(GRAY_8U, BGR_24U)
OV_PIXEL_FORMAT_PAIR(GRAY_8U, RGB_24U)
OV_PIXEL_FORMAT_PAIR(GRAY_8U, I420)
OV_PIXEL_FORMAT_PAIR(GRAY_8U, YUY2)
OV_PIXEL_FORMAT_PAIR(GRAY_8U, BIT)
OV_PIXEL_FORMAT_PAIR(BIT, GRAY_8U)
OV_PIXEL_FORMAT_PAIR(I420, BGRA_32U)
OV_PIXEL_FORMAT_PAIR(I420, ARGB_32U)
OV_PIXEL_FORMAT_PAIR(I420, BGR_24U)
OV_PIXEL_FORMAT_PAIR(I420, RGB_24U)
OV_PIXEL_FORMAT_PAIR(I420, GRAY_8U)
OV_PIXEL_FORMAT_PAIR(I420, YUY2)
OV_PIXEL_FORMAT_PAIR(YUY2, BGRA_32U)
OV_PIXEL_FORMAT_PAIR(YUY2, BGR_24U)
OV_PIXEL_FORMAT_PAIR(YUY2, RGB_24U)
OV_PIXEL_FORMAT_PAIR(YUY2, GRAY_8U)
OV_PIXEL_FORMAT_PAIR(YUY2, I420)

#undef OV_COLOUR_PAIRS
#undef OV_PIXEL_FORMAT_PAIR

} // namespace ov::image::ops::convert
