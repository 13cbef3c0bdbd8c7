#pragma once
// HeadTrackerPack::BackgroundEstimatorCUDA: the GPU tracker's picture of the scene behind
// the head, one float image on the device. The first image, and the first of every new
// size, replaces it with a box-blurred copy (radius columns / 20, rows / 20); every later
// image of that size moves it by the given rate towards the image.
//
// No lock: the GPU tracker's worker owns it and calls it from its thread, with the
// device's lock taken by the calls.

#include "posekit/gpu/Device.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <memory>

namespace ov::cuda {
class ConvolutionKernel;
class ImageKernel;
class MemoryBlock;
} // namespace ov::cuda

namespace HeadTrackerPack {

class BackgroundEstimatorCUDA
{
public:
  /// Makes its kernels on the device; no estimate.
  explicit BackgroundEstimatorCUDA(const ov::cuda::DevicePtr& device);
  ~BackgroundEstimatorCUDA();
  BackgroundEstimatorCUDA(const BackgroundEstimatorCUDA&) = delete;
  BackgroundEstimatorCUDA& operator=(const BackgroundEstimatorCUDA&) = delete;

  /// Takes a GRAY_8U device image of the size (a pitched block or rows packed).
  /// - requires (fatal): "image_code == ov::image::GRAY_8U".
  void accumulate(const ov::vector::iVector2& size, ov::image::ImageCode image_code,
                  const ov::cuda::MemoryBlock& image, double rate);

  /// The GRAY_32F estimate (a pitched block of size()), null before the first image.
  const std::shared_ptr<ov::cuda::MemoryBlock>& estimate() const noexcept { return _estimate; }
  const ov::vector::iVector2& size() const noexcept { return _size; }

private:
  ov::cuda::DevicePtr _device;
  std::unique_ptr<ov::cuda::ImageKernel> _image_kernel;
  std::unique_ptr<ov::cuda::ConvolutionKernel> _convolution;
  std::shared_ptr<ov::cuda::MemoryBlock> _estimate;
  ov::vector::iVector2 _size{0, 0};
};

} // namespace HeadTrackerPack
