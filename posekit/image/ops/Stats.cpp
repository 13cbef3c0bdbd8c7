/*
 * Checks the regions, hands raw row pointers and byte steps to the pixel primitives, and turns the
 * integer sums they return into doubles. The means divide such a sum by a pixel count, while the
 * deviation goes through detail::meanStdDevFromSums, which works from the sums alone. The
 * correlation first sizes its destination and writes its coordinate chain, then obtains a work
 * buffer, then fills the pixels, and that order matters because the pixel step uses the
 * destination's size and step. No state is kept between calls.
 */
#include "posekit/image/ops/Stats.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/primitives/CrossCorrelation.h"
#include "posekit/image/primitives/Statistics.h"

#include <cmath>
#include <cstdint>

namespace ov::image::ops::stats {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;

namespace {

double pixelCount(const iRect2D& roi)
{
  return static_cast<double>(roi.area());
}

} // namespace

double mean(const Image<GRAY_8U>& src, const iRect2D& src_roi)
{
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  std::uint64_t sum = 0;
  OV_IMAGE_CHECK_STATUS(primitives::sums8u(constIppImagePointer<std::uint8_t>(src, src_roi),
                                           src.stepBytes(), src_roi.cols(), src_roi.rows(), sum,
                                           nullptr));
  return static_cast<double>(sum) / pixelCount(src_roi);
}

double mean(const Image<GRAY_8U>& src, const iRect2D& src_roi, const Image<GRAY_8U>& mask,
            const iRect2D& mask_roi)
{
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  OV_PRECONDITION(mask_roi.isInside(mask.rect()));
  // The primitive below gets one width and height, those of src_roi, for both images. This check
  // is what keeps its reads of the mask inside mask_roi.
  OV_PRECONDITION(src_roi.size() == mask_roi.size());
  std::uint64_t sum = 0;
  std::uint64_t count = 0;
  OV_IMAGE_CHECK_STATUS(
      primitives::maskedSum8u(constIppImagePointer<std::uint8_t>(src, src_roi), src.stepBytes(),
                              constIppImagePointer<std::uint8_t>(mask, mask_roi), mask.stepBytes(),
                              src_roi.cols(), src_roi.rows(), sum, count));
  // An all-zero mask would otherwise divide 0 by 0 and return NaN.
  return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
}

ov::vector::dVector3 mean(const Image<RGB_24U>& src, const iRect2D& src_roi)
{
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  std::uint64_t sums[3] = {0, 0, 0};
  // The address is found in whole 3-byte pixels and then viewed as bytes, so sums[k] adds up byte
  // k of each pixel.
  OV_IMAGE_CHECK_STATUS(
      primitives::channelSums8uC3(reinterpret_cast<const std::uint8_t*>(
                                      constIppImagePointer<ippadapters::Pixel24>(src, src_roi)),
                                  src.stepBytes(), src_roi.cols(), src_roi.rows(), sums));
  const double n = pixelCount(src_roi);
  return ov::vector::dVector3(static_cast<double>(sums[0]) / n, static_cast<double>(sums[1]) / n,
                              static_cast<double>(sums[2]) / n);
}

std::pair<double, double> meanStdDev(const Image<GRAY_8U>& src, const iRect2D& src_roi)
{
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  std::uint64_t sum = 0;
  std::uint64_t sum_sq = 0;
  OV_IMAGE_CHECK_STATUS(primitives::sums8u(constIppImagePointer<std::uint8_t>(src, src_roi),
                                           src.stepBytes(), src_roi.cols(), src_roi.rows(), sum,
                                           &sum_sq));
  return detail::meanStdDevFromSums(static_cast<std::uint64_t>(src_roi.area()), sum, sum_sq);
}

namespace detail {

std::pair<double, double> meanStdDevFromSums(std::uint64_t n, std::uint64_t sum,
                                             std::uint64_t sum_sq)
{
  // n * sum (v - mean)^2 = n * sum v^2 - (sum v)^2, exact and never negative; 128 bits hold
  // it for any region an image can have.
  using u128 = unsigned __int128;
  // For the values 1, 2, 3, 4: n = 4, sum = 10, sum_sq = 30, so scaled = 120 - 100 = 20. In 64
  // bits the products could wrap: 2^25 pixels of 255 give n * sum_sq = 65025 * 2^50, beyond 2^64.
  const u128 scaled = u128{n} * sum_sq - u128{sum} * sum;
  const double dn = static_cast<double>(n);
  // The root is divided by n because scaled is n^2 times the variance. In the example above this
  // gives (2.5, sqrt(20) / 4 = 1.118).
  return {static_cast<double>(sum) / dn, std::sqrt(static_cast<double>(scaled)) / dn};
}

void setCrossCorrValidNormLevelDstSizeAndTransformChain(const ImageBase& src,
                                                        const iRect2D& src_roi,
                                                        const ImageBase& tpl,
                                                        const iRect2D& tpl_roi, ImageBase& dst)
{
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  OV_PRECONDITION(tpl_roi.isInside(tpl.rect()));
  OV_PRECONDITION(tpl_roi.cols() <= src_roi.cols());
  OV_PRECONDITION(tpl_roi.rows() <= src_roi.rows());
  // A 20-wide template in a 100-wide region has 100 - 20 + 1 = 81 placements. The checks above
  // keep both sizes at least 1, and as they run first, a refused call leaves dst as it was.
  image::detail::initDestination(src_roi.cols() - tpl_roi.cols() + 1,
                                 src_roi.rows() - tpl_roi.rows() + 1, src.transformChain(), dst);
  // Dividing by 2.0 keeps the half pixel of an even size: with src_roi.x() = 10, a 4-wide template
  // has its centre at 11.5 and a 5-wide one at 12.
  const ov::vector::dVector2 centre(src_roi.x() + (tpl_roi.cols() - 1) / 2.0,
                                    src_roi.y() + (tpl_roi.rows() - 1) / 2.0);
  // Appended after initDestination, which is given src's chain for dst, so the translation follows
  // src's own steps.
  dst.appendTransform(coords::HomographyTransform(ov::vector::dVector2(1.0, 1.0), -centre), true);
}

} // namespace detail

void crossCorrValidNormLevel(const Image<GRAY_8U>& src, const iRect2D& src_roi,
                             const Image<GRAY_8U>& tpl, const iRect2D& tpl_roi,
                             Image<GRAY_32F>& dst)
{
  // Must come first: dst.rect() and dst.stepBytes() below have to describe the resized image.
  detail::setCrossCorrValidNormLevelDstSizeAndTransformChain(src, src_roi, tpl, tpl_roi, dst);
  int bytes = 0;
  OV_IMAGE_CHECK_STATUS(primitives::crossCorrValidNormLevelBufferSize(
      src_roi.cols(), tpl_roi.cols(), tpl_roi.rows(), bytes));
  // The work buffer has to outlive the primitive call below, which writes into it through
  // buffer.data.
  ov::memory::IppWorkBuffer buffer(static_cast<unsigned>(bytes));
  OV_IMAGE_CHECK_STATUS(primitives::crossCorrValidNormLevel8u32f(
      constIppImagePointer<std::uint8_t>(src, src_roi), src.stepBytes(), src_roi.cols(),
      src_roi.rows(), constIppImagePointer<std::uint8_t>(tpl, tpl_roi), tpl.stepBytes(),
      tpl_roi.cols(), tpl_roi.rows(), ippImagePointer<float>(dst, dst.rect()), dst.stepBytes(),
      buffer.data));
}

} // namespace ov::image::ops::stats
