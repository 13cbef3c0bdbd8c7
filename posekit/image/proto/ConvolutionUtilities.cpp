/*
 * Checks the arguments of the older float and 8-bit image operations, then leaves the pixel loops
 * to shared filters and primitives, whose failing status OV_OLDER_IMAGE_CHECK_STATUS turns into an
 * exception. Where a primitive takes raw pointers and steps, the destination is sized here first.
 * Only the formula of the oriented kernel is computed in this code.
 */
#include "posekit/image/proto/ConvolutionUtilities.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/GradientPasses.h"
#include "posekit/image/detail/OlderFailures.h"
#include "posekit/image/ops/Arithmetic.h"
#include "posekit/image/ops/Filter.h"
#include "posekit/image/ops/Morph.h"
#include "posekit/image/ops/Stats.h"
#include "posekit/image/primitives/DepthConversion.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/primitives/ReplicateBorder.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace ov::image::proto {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;
using ov::string::String;

namespace {

[[noreturn]] void throwInvalidArgument(const char* text)
{
  throw ov::exception::ImageOperationException(String(text), OV_SOURCE_LOCATION());
}

} // namespace

void convolveWithColumn(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
                        Image<GRAY_32F>& result)
{
  // Both sides are widened to 64 bits so that row count and kernel length compare by value. The
  // text is written out because the failure message quotes it and it differs from the test.
  OV_OLDER_IMAGE_PRECONDITION_TEXT(kernel.dim() > 0 && image.cols() > 0 &&
                                       std::int64_t{image.rows()} >= std::int64_t{kernel.dim()},
                                   "kernel.dim() > 0 && static_cast<int>(image.cols() > 0) && "
                                   "static_cast<int>(image.rows()) >= kernel.dim()");
  DEBUG_PRECONDITION(&image != &result);
  OV_OLDER_IMAGE_CHECK_STATUS(ops::filter::detail::filterColumnBand(image, kernel, result));
}

void convolveWithRow(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
                     Image<GRAY_32F>& result)
{
  // Only the filtered direction must hold the whole kernel; one row is enough. With 5 taps, 4
  // columns are refused and 5 columns leave a single filtered column, x = 2.
  OV_OLDER_IMAGE_PRECONDITION_TEXT(kernel.dim() > 0 && image.rows() > 0 &&
                                       std::int64_t{image.cols()} >= std::int64_t{kernel.dim()},
                                   "kernel.dim() > 0 && static_cast<int>(image.rows()) > 0 && "
                                   "static_cast<int>(image.cols()) >= kernel.dim()");
  DEBUG_PRECONDITION(&image != &result);
  OV_OLDER_IMAGE_CHECK_STATUS(ops::filter::detail::filterRowBand(image, kernel, result));
}

void convolveValidPadded(const Image<GRAY_32F>& image, const Image<GRAY_32F>& kernel,
                         Image<GRAY_32F>& result)
{
  if (image.cols() < kernel.cols() || image.rows() < kernel.rows())
    throwInvalidArgument("Invalid src size");
  DEBUG_PRECONDITION(&image != &result);
  DEBUG_PRECONDITION(&kernel != &result);
  OV_OLDER_IMAGE_CHECK_STATUS(image::detail::convolveValidPadded(image, kernel, result));
}

void buildSobelKernel(const ov::vector::iVector2& size, float angle,
                      const ov::vector::fVector2& sigmas, Image<GRAY_32F>& kernel)
{
  // Either empty dimension: a kernel without taps would make the convolutions read outside
  // their images.
  if (size[0] < 1 || size[1] < 1)
    throwInvalidArgument("Invalid kernel size");
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  // Offsets count from the kernel's centre, which falls between pixels for an even size: 5 columns
  // give x from -2 to 2, 4 columns -1.5 to 1.5.
  const float half_cols = static_cast<float>(size[0] - 1) * 0.5f;
  const float half_rows = static_cast<float>(size[1] - 1) * 0.5f;
  const double s1 = sigmas[0];
  const double s2 = sigmas[1];
  OV_OLDER_IMAGE_CHECK_STATUS(
      image::detail::makeMirroredKernel(size, kernel, [&](std::int32_t i, std::int32_t e) {
        const float x = static_cast<float>(i) - half_cols;
        const float y = static_cast<float>(e) - half_rows;
        // Rotates the offset so that u runs along angle and v across it. The sums are formed in
        // double but rounded to float before the exponentials, so dropping the casts would change
        // the kernel's bits.
        const auto u = static_cast<float>(double(x) * c + double(y) * s);
        const auto v = static_cast<float>(double(y) * c - double(x) * s);
        const double du = u;
        const double dv = v;
        // A Gaussian derivative along u times a plain Gaussian along v. With angle 0 and both
        // sigmas 1, a 3 x 3 kernel has about 0.607 at (x, y) = (1, 0), -0.607 at (-1, 0) and 0 in
        // the centre column, before mirroring.
        return static_cast<float>((du / (s1 * s1)) * std::exp(-du * du / (2.0 * s1 * s1)) *
                                  std::exp(-dv * dv / (2.0 * s2 * s2)));
      }));
}

void erode3x3(Image<GRAY_32F>& image)
{
  OV_OLDER_IMAGE_CHECK_STATUS(ops::morph::detail::erode3x3(image));
}

void copyReplicateBorder(const Image<GRAY_32F>& image, Image<GRAY_32F>& result, unsigned border)
{
  DEBUG_PRECONDITION(&image != &result);
  // Computed in 64 bits, where no unsigned border can overflow the sum: 100 columns with a border
  // of 2000000000 give 4000000100, which the limit below refuses before the result is resized.
  const std::int64_t cols = std::int64_t{image.cols()} + 2 * std::int64_t{border};
  const std::int64_t rows = std::int64_t{image.rows()} + 2 * std::int64_t{border};
  if (image.rect().isEmpty() || cols > std::numeric_limits<std::int32_t>::max() ||
      rows > std::numeric_limits<std::int32_t>::max())
    image::detail::throwOlderIppStatus(primitives::kStatusSizeError, DEBUG_CODE_LOCATION);
  const auto b = static_cast<std::int32_t>(border);
  result.resize(
      ov::vector::iVector2(static_cast<std::int32_t>(cols), static_cast<std::int32_t>(rows)));
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::copyReplicateBorder32f(
      constIppImagePointer<float>(image, image.rect()), image.stepBytes(), image.cols(),
      image.rows(), ippImagePointer<float>(result, result.rect()), result.stepBytes(),
      result.cols(), result.rows(), b, b));
  // The image's chain goes in first and the shift after it, since the shift starts from the
  // image's own pixel coordinates: with a border of 2, image pixel (0, 0) is result pixel (2, 2).
  result.setImageTransformChain(image.transformChain());
  result.appendTransform(
      coords::HomographyTransform(ov::vector::dVector2(1.0, 1.0), ov::vector::dVector2(b, b)),
      true);
}

void meanStdDev(const Image<GRAY_8U>& image, double& mean, double& std_dev)
{
  if (image.rect().isEmpty())
    image::detail::throwOlderIppStatus(primitives::kStatusSizeError, DEBUG_CODE_LOCATION);
  const auto [m, s] = ops::stats::meanStdDev(image, image.rect());
  mean = m;
  std_dev = s;
}

void convert(const Image<GRAY_8U>& image, Image<GRAY_32F>& result)
{
  // Runs before the empty test, so an image without pixels has already set up the result when the
  // exception is raised. The row pointers below need at least one row.
  image::detail::initDestination(image.cols(), image.rows(), image.transformChain(), result);
  if (image.rect().isEmpty())
    image::detail::throwOlderIppStatus(primitives::kStatusSizeError, DEBUG_CODE_LOCATION);
  OV_OLDER_IMAGE_CHECK_STATUS(primitives::saturateRows<std::uint8_t, float>(
      image.rowPointer(0), image.stepBytes(), result.rowPointer(0), result.stepBytes(),
      image.cols(), image.rows()));
}

void normalizeStdDev(const Image<GRAY_8U>& image, Image<GRAY_32F>& result)
{
  double mean = 0.0;
  double std_dev = 0.0;
  meanStdDev(image, mean, std_dev);
  convert(image, result);
  // A zero deviation would give an infinite factor. Otherwise the spread becomes 1 and the mean
  // scales along: half 10s and half 30s have deviation 10 and become about 1 and 3.
  if (std_dev != 0.0)
    ops::arithmetic::mulC(static_cast<float>(1.0 / std_dev), result, result.rect(), 0);
}

void gradientMagnitude(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                       Image<GRAY_32F>& result)
{
  // Sizes first: a smaller dy would be read past its end.
  DEBUG_PRECONDITION(dx.size() == dy.size());
  OV_OLDER_IMAGE_CHECK_STATUS(image::detail::gradientMagnitude(dx, dy, result));
}

void detail::discretizeGradientOrientationSSE(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                                              Image<GRAY_8U>& result)
{
  DEBUG_PRECONDITION(dx.size() == dy.size());
  // By the header's bin rule a gradient along +x (0 degrees) gets code 4 and one along +y (90
  // degrees) code 2.
  OV_OLDER_IMAGE_CHECK_STATUS(image::detail::gradientOrientationBins(dx, dy, result));
}

} // namespace ov::image::proto
