/*
 * Builds oriented derivative kernels, convolves images with them, and turns the two resulting
 * gradient images into magnitudes and orientation bins. The functions check sizes and aliasing
 * here and leave the pixel loops to the shared gradient passes, whose status they check.
 */
#include "posekit/image/ops/Gradients.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/detail/GradientPasses.h"

#include <cmath>

namespace ov::image::ops {

namespace create {

void sobelKernel(const ov::vector::iVector2& kernel_size, double theta,
                 const ov::vector::dVector2& sigma, Image<GRAY_32F>& kernel)
{
  OV_PRECONDITION(kernel_size[0] > 0);
  OV_PRECONDITION(kernel_size[1] > 0);
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const double cx = (kernel_size[0] - 1) / 2.0;
  const double cy = (kernel_size[1] - 1) / 2.0;
  const double two_su2 = 2.0 * sigma[0] * sigma[0];
  const double two_sv2 = 2.0 * sigma[1] * sigma[1];
  OV_IMAGE_CHECK_STATUS(
      image::detail::makeMirroredKernel(kernel_size, kernel, [&](std::int32_t j, std::int32_t i) {
        // Offsets are taken from the kernel centre and rotated by theta into u along the
        // derivative and v across it. In a 3 x 3 kernel with theta = 0 and both sigmas 1, j = 2
        // and i = 1 give u = 1, v = 0 and the value exp(-0.5), about 0.607; the centre gives 0.
        const double ex = j - cx;
        const double ey = i - cy;
        const double u = ex * c + ey * s;
        const double v = ey * c - ex * s;
        return static_cast<float>((2.0 * u / two_su2) * std::exp(-u * u / two_su2) *
                                  std::exp(-v * v / two_sv2));
      }));
}

} // namespace create

namespace filter {

void convolveValidPadded(const Image<GRAY_32F>& src, const Image<GRAY_32F>& kernel,
                         Image<GRAY_32F>& dst)
{
  OV_PRECONDITION(src.cols() >= kernel.cols());
  OV_PRECONDITION(src.rows() >= kernel.rows());
  OV_PRECONDITION(&src != &dst);
  OV_PRECONDITION(&kernel != &dst);
  OV_IMAGE_CHECK_STATUS(image::detail::convolveValidPadded(src, kernel, dst));
}

} // namespace filter

namespace arithmetic {

void gradientMagnitude(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                       Image<GRAY_32F>& magnitude)
{
  OV_PRECONDITION(dx.size() == dy.size());
  // The inputs may be one and the same image as long as the result goes elsewhere; only the
  // in-place form needs them distinct.
  if (&magnitude == &dx || &magnitude == &dy)
    OV_PRECONDITION(&dx != &dy);
  OV_IMAGE_CHECK_STATUS(image::detail::gradientMagnitude(dx, dy, magnitude));
}

} // namespace arithmetic

namespace ovhog {

void discretizeGradientOrientation(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                                   Image<GRAY_8U>& bins)
{
  // The size check is left to the forwarded function, so both entry points enforce it.
  detail::discretizeGradientOrientationSSE(dx, dy, bins);
}

void detail::discretizeGradientOrientationSSE(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                                              Image<GRAY_8U>& bins)
{
  OV_PRECONDITION(dx.size() == dy.size());
  OV_IMAGE_CHECK_STATUS(image::detail::gradientOrientationBins(dx, dy, bins));
}

} // namespace ovhog

} // namespace ov::image::ops
