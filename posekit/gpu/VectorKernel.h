#pragma once
// Vertex arrays on the device: transforms by a pose, projection to pixels
// through an image transform chain, and the choice of a well-spread subset of
// 2D points.
//
// Vertices are four floats each (x, y, z, w), 2D points two floats each,
// indices unsigned 32-bit words. One thread uses a kernel at a time; the blocks
// an asynchronous call uses must stay alive until its operation completes.

#include "posekit/gpu/Kernel.h"
#include "posekit/numerics/Matrix.h"

#include <cstdint>
#include <memory>

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov::cuda {

namespace detail {
class ResultStorage;
}

class VectorKernel : public Kernel
{
public:
  /// Both determinism modes; off at construction.
  explicit VectorKernel(const DevicePtr& device);
  ~VectorKernel() override;

  /// The n vertices replaced in place by the matrix applied to them as points.
  /// requires: "vertices.size() >= vertex_count * sizeof(ov::vector::fVector4)".
  void transformV4(const std::shared_ptr<AsyncOperation>& operation, std::uint32_t vertex_count,
                   const ov::matrix::dMatrix3x4& matrix, MemoryBlock& vertices);
  /// The pixels of the n vertices as world points of the chain, into `results`.
  /// The chain's distortion (if any) and the members of its 2D list must be
  /// homographies, else TransformException "ImageTransformChain::chainedTransform2D
  /// contains unexpected transform"; it needs a linear projection (as u_K_c).
  /// requires: the vertices' and the results' sizes.
  void transformITC_l_proj_w(const std::shared_ptr<AsyncOperation>& operation,
                             const ov::image::coords::ImageTransformChain& chain,
                             std::uint32_t vertex_count, const MemoryBlock& vertices,
                             MemoryBlock& results);
  /// Of the first *vertex_count points (a device word), passes with spacings b,
  /// b - 1, ... down to a take, in point order, each point farther than the
  /// spacing from every point taken, until n are taken; their indices go to
  /// `output` in picking order, their count into *selected (when not null) at
  /// the operation's next completion. Throws NotImplementedException for n above
  /// 8192.
  void selectSparseVertices2D(const std::shared_ptr<AsyncOperation>& operation, float a, float b,
                              const MemoryBlock& vertices, const MemoryBlock& vertex_count,
                              MemoryBlock& output, std::uint32_t n, std::uint32_t* selected);
  /// As above on the kernel's own operation; waits and returns the count.
  std::uint32_t selectSparseVertices2D(float a, float b, const MemoryBlock& vertices,
                                       const MemoryBlock& vertex_count, MemoryBlock& output,
                                       std::uint32_t n);

private:
  std::unique_ptr<detail::ResultStorage> _result;
};

} // namespace ov::cuda
