#pragma once
// The features of one frame that agree with a single rigid head pose: RANSAC
// over three-point samples of (model vertex, located position) pairs on the
// device, giving the largest consensus set.
//
// One thread uses a kernel at a time; an update's blocks must stay alive until
// its operation completes, and a second update waits for the first one's
// operation to complete (else it fails a check condition).

#include "posekit/gpu/Kernel.h"
#include "posekit/numerics/Matrix.h"

#include <cstdint>
#include <memory>

namespace ov::cuda {

namespace detail {
class ResultStorage;
}

class RansacKernel : public Kernel
{
public:
  static constexpr std::uint32_t MAX_FEATURES = 256;

  explicit RansacKernel(const DevicePtr& device);
  ~RansacKernel() override;

  /// The sample count of later updates (128 at construction).
  void setSamples(int samples);
  /// Features scoring below it take no part (0.00001 at construction).
  void setCorrelationThreshold(float threshold);
  /// The inlier distance in lens-image pixels (0.5 at construction).
  void setDistanceThreshold(float threshold);

  /// On `operation`: the inlier count goes to *count (when not null) and the
  /// inliers' indices to inlierList() when it completes. K maps camera points
  /// to the lens image; H maps image pixels to the lens image.
  /// requires: "feature_count <= MAX_FEATURES" and the blocks' sizes.
  void update(const std::shared_ptr<AsyncOperation>& operation, const ov::matrix::dMatrix3x3& K,
              const ov::matrix::dMatrix3x3& H, std::uint32_t feature_count,
              const MemoryBlock& model_indices, const MemoryBlock& model_vertices,
              const MemoryBlock& feature_scores, const MemoryBlock& feature_projected, int* count);
  /// On the kernel's own operation; waits and returns the inlier count.
  int update(const ov::matrix::dMatrix3x3& K, const ov::matrix::dMatrix3x3& H,
             std::uint32_t feature_count, const MemoryBlock& model_indices,
             const MemoryBlock& model_vertices, const MemoryBlock& feature_scores,
             const MemoryBlock& feature_projected);

  /// The inliers' indices, -1 after the last (32-bit words), of the last update.
  std::shared_ptr<MemoryBlock> inlierList() const;
  /// Every feature's distance in the winning pose (float, -1 where none).
  std::shared_ptr<MemoryBlock> distanceList() const;

  struct Data;

private:
  std::shared_ptr<Data> _data;
};

} // namespace ov::cuda
