#pragma once
// The candidate vertices of a rendering of the head model that can serve as
// tracking features: those in the valid region, visible in the rendered depth
// image and, where their normal is tested, facing the view. The kernel keeps
// the rendering's transform chain and the render and current poses.
//
// One thread uses a kernel at a time; the search waits for its operation.

#include "posekit/gpu/Kernel.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov::cuda {

class TrackerKernel : public Kernel
{
public:
  /// Both determinism modes (off at construction); the search is deterministic in both.
  explicit TrackerKernel(const DevicePtr& device);
  ~TrackerKernel() override;

  /// Stores the chain and takes its distortion, 2D list, K and world-to-camera
  /// mapping, in that order; a distortion or 2D-list member that is no homography
  /// throws TransformException "ImageTransformChain::chainedTransform2D contains
  /// unexpected transform", the later values kept.
  void setTransformChain(const ov::image::coords::ImageTransformChain& chain);
  /// The pose the model was rendered at (model to world).
  void setRenderPose(const ov::projgeom::dEuclidean3D& pose);
  /// The estimate pose, for the good_current positions; leaves the combined pose as it is.
  void setCurrentPose(const ov::projgeom::dEuclidean3D& pose);
  /// The vertices whose normal is tested (the others skip that test).
  void setNormalTestedVertices(const std::vector<std::uint32_t>& vertices);
  /// Whether the combined pose (world-to-camera after the render pose) waits
  /// to be refreshed by the next search.
  bool combinedPoseDirty() const noexcept;

  /// The kept candidates' vertex indices into good_indices and their pixels at
  /// the render pose into good_projected (and at the current pose into
  /// good_current when given), in candidate order; returns their count. A
  /// candidate is kept when its projection lies in `region` (clipped to the
  /// depth image), its camera depth agrees within `tolerance` with the depth
  /// image (GRAY_16U, GRAY_32U or GRAY_32F, linearised with the clip
  /// distances), and, when its normal is tested, the normal's cosine with the
  /// view is at least `normal_threshold`.
  /// requires: "index_count < 65536" and the blocks' sizes.
  std::uint32_t findCandidateVertices(
      float tolerance, float normal_threshold, const ov::vector::iVector2& depth_size,
      ov::image::ImageCode depth_code, const MemoryBlock& depth, const ov::geom::iRect2D& region,
      float near_clip, float far_clip, std::uint32_t index_count, const MemoryBlock& indices,
      std::uint32_t vertex_count, const MemoryBlock& vertices, const MemoryBlock& normals,
      MemoryBlock& good_indices, MemoryBlock& good_projected, MemoryBlock* good_current = nullptr);
  /// As above, with the depth image in a CUDA array (one channel of the code's
  /// element), read through a texture object made for the call with clamped
  /// addressing and point sampling; the entry follows the determinism mode.
  std::uint32_t findCandidateVertices(
      float tolerance, float normal_threshold, const ov::vector::iVector2& depth_size,
      ov::image::ImageCode depth_code, ::platform::gpu::CUarray depth,
      const ov::geom::iRect2D& region, float near_clip, float far_clip, std::uint32_t index_count,
      const MemoryBlock& indices, std::uint32_t vertex_count, const MemoryBlock& vertices,
      const MemoryBlock& normals, MemoryBlock& good_indices, MemoryBlock& good_projected,
      MemoryBlock* good_current = nullptr);

  struct Data;

private:
  /// Both forms: depth_block for linear memory, else depth_array.
  std::uint32_t search(float tolerance, float normal_threshold,
                       const ov::vector::iVector2& depth_size, ov::image::ImageCode depth_code,
                       const MemoryBlock* depth_block, ::platform::gpu::CUarray depth_array,
                       const ov::geom::iRect2D& region, float near_clip, float far_clip,
                       std::uint32_t index_count, const MemoryBlock& indices,
                       std::uint32_t vertex_count, const MemoryBlock& vertices,
                       const MemoryBlock& normals, MemoryBlock& good_indices,
                       MemoryBlock& good_projected, MemoryBlock* good_current);

  std::unique_ptr<Data> _data;
};

} // namespace ov::cuda
