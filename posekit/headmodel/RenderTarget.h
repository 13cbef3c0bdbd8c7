#pragma once
// HeadTrackerPack::RenderTarget: what the GPU tracker keeps for one image size: the
// renderer's colour and depth textures, the device images of that size, the host images
// its debug views show with their "updated" flags, and the chain of the last job. The
// tracker makes one per size on first request; its worker thread fills it, holding `mutex`.
//
// Copies take the flag, the numbers, the "updated" flags and the debug images with their
// pixels; the handles stay empty, the chain is new and the lock is a new, unlocked one.

#include "posekit/foundation/Mutex.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"

#include <cstdint>
#include <memory>

namespace RenderPack {
class Renderer;
class Texture;
} // namespace RenderPack
namespace ov::cuda {
class MemoryBlock;
}

namespace HeadTrackerPack {

struct RenderTarget
{
  /// Empty handles and images, every flag true, the numbers 0.
  RenderTarget();
  RenderTarget(const RenderTarget& other);
  RenderTarget& operator=(const RenderTarget&) = delete;
  ~RenderTarget();

  std::shared_ptr<RenderPack::Renderer> renderer;
  /// True until the worker has bound the textures of a job.
  bool unbound = true;
  std::int32_t cols = 0;
  std::int32_t rows = 0;
  /// The pyramid level of the last job.
  std::int32_t pyramid_level = 0;
  std::int32_t spare = 0;

  /// What the renderer draws into: RGB_24U colour and GRAY_16U (texture buffers) or
  /// GRAY_32F (texture objects) depth.
  std::shared_ptr<RenderPack::Texture> colour_texture;
  std::shared_ptr<RenderPack::Texture> depth_texture;
  /// Device images of the target's size.
  std::shared_ptr<ov::cuda::MemoryBlock> depth_copy;
  std::shared_ptr<ov::cuda::MemoryBlock> rendered_image;
  std::shared_ptr<ov::cuda::MemoryBlock> feature_image;
  std::shared_ptr<ov::cuda::MemoryBlock> template_image;
  std::shared_ptr<ov::cuda::MemoryBlock> work_images;
  /// The worker's GRAY_32F background estimate of the target's size.
  std::shared_ptr<ov::cuda::MemoryBlock> background_estimate;

  /// The debug views.
  ov::image::Image<ov::image::GRAY_8U> rendered;
  bool rendered_updated = true;
  ov::image::Image<ov::image::GRAY_8U> background;
  bool background_updated = true;
  ov::image::Image<ov::image::GRAY_16U> template_depth;
  ov::image::Image<ov::image::GRAY_32F> template_values;
  bool template_updated = true;
  ov::image::Image<ov::image::GRAY_32F> feature_values;
  ov::image::Image<ov::image::GRAY_8U> feature_mask;
  bool feature_updated = true;

  /// The chain of the last job.
  ov::image::coords::ImageTransformChain chain;
  ov::thread::Mutex mutex;
};

} // namespace HeadTrackerPack
