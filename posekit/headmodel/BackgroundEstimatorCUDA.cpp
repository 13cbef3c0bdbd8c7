/*
 * Maintains a running background average in device memory. The first image, or one of a different
 * size, allocates a float block, is copied into it and blurred in place; later images are blended
 * into that block at the caller's rate. Float storage keeps the small fractional steps that 8-bit
 * pixels would lose.
 */
#include "posekit/headmodel/BackgroundEstimatorCUDA.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/gpu/ConvolutionKernel.h"
#include "posekit/gpu/ImageKernel.h"
#include "posekit/gpu/MemoryBlock.h"

namespace HeadTrackerPack {

using ov::geom::iRect2D;
using ov::vector::iVector2;

BackgroundEstimatorCUDA::BackgroundEstimatorCUDA(const ov::cuda::DevicePtr& device)
    : _device(device),
      _image_kernel(std::make_unique<ov::cuda::ImageKernel>(device)),
      _convolution(std::make_unique<ov::cuda::ConvolutionKernel>(device))
{
}

BackgroundEstimatorCUDA::~BackgroundEstimatorCUDA() = default;

void BackgroundEstimatorCUDA::accumulate(const iVector2& size, ov::image::ImageCode image_code,
                                         const ov::cuda::MemoryBlock& image, double rate)
{
  DEBUG_PRECONDITION(image_code == ov::image::GRAY_8U);
  const iRect2D whole(iVector2(0, 0), size);
  // An empty size returns before the device is locked and leaves the current estimate and size as
  // they were.
  if (whole.isEmpty())
    return;
  const ov::cuda::Device::Lock lock(_device);
  if (!_estimate || size != _size) {
    // Four bytes per pixel, for GRAY_32F. A copied handle to the previous estimate stays valid, as
    // a new block is made.
    _estimate = std::make_shared<ov::cuda::MemoryBlock>(
        _device, static_cast<std::size_t>(size[0]) * 4, static_cast<std::size_t>(size[1]), 4u);
    _size = size;
    _image_kernel->copy(size, ov::image::GRAY_8U, image, whole, size, ov::image::GRAY_32F,
                        *_estimate, iVector2(0, 0), 0.0, 1.0);
    // At 640 by 480 the radii are 32 and 24. The rate plays no part in this first step.
    _convolution->filterBoxInPlace(size, ov::image::GRAY_32F, *_estimate, whole,
                                   iVector2(size[0] / 20, size[1] / 20));
    return;
  }
  _image_kernel->addWeighted(size, ov::image::GRAY_8U, image, whole, size, ov::image::GRAY_32F,
                             *_estimate, iVector2(0, 0), static_cast<float>(rate));
}

} // namespace HeadTrackerPack
