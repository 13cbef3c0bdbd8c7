/*
 * Runs small vertex jobs on the GPU: an in-place 3x4 transform, a projection through an image
 * transform chain, and a sparse selection of 2D points. The first two launch on the caller's
 * operation and return at once, so the caller waits before using the results. The selection waits
 * on the operation itself, since it fills module globals first, and hands its count back through a
 * 4-byte result slot shared by all selections of the kernel.
 */
#include "posekit/gpu/VectorKernel.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/detail/ChainMatrices.h"
#include "posekit/gpu/detail/ResultStorage.h"
#include "posekit/gpu/kernels/VectorKernelElements.h"
#include "posekit/numerics/Vector.h"

#include <algorithm>

namespace ov::cuda {

using namespace ov::cuda::kernels;
using ov::string::String;

namespace {

// Thread count for the jobs launched as a single block: 100 vertices get 100 threads, 5000 get
// 256. The grid stays at one block, so beyond 256 each thread has to serve several vertices, which
// is why the entries are given n.
unsigned blockOf(std::uint32_t n)
{
  return std::clamp<std::uint32_t>(n, 1, 256);
}

} // namespace

VectorKernel::VectorKernel(const DevicePtr& device)
    : Kernel(moduleFileName(String("Vector.cubin"), device), device, true),
      _result(std::make_unique<detail::ResultStorage>(device, 4))
{
  setDeterminismSupport(false, false);
}

VectorKernel::~VectorKernel()
{
  // An exception leaving a destructor would end the program, so a failed wait is logged instead.
  // The result slot is released after the wait, when pending work no longer needs it.
  try {
    wait();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
  _result.reset();
}

// The one block is both input and output, so a second call applies the matrix on top of the first.
void VectorKernel::transformV4(const std::shared_ptr<AsyncOperation>& operation,
                               std::uint32_t vertex_count, const ov::matrix::dMatrix3x4& matrix,
                               MemoryBlock& vertices)
{
  OV_PRECONDITION(vertices.size() >= vertex_count * sizeof(ov::vector::fVector4));
  if (vertex_count == 0)
    return;
  const Device::Lock lock(device());
  TransformVerticesParams p{};
  // Narrows to float in row-major order: element (1, 2) lands at index 1 * 4 + 2 = 6.
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 4; ++c)
      p.matrix[r * 4 + c] = static_cast<float>(matrix(r, c));
  p.n = static_cast<std::int32_t>(vertex_count);
  p.vertices = deviceAddressOf(vertices);
  void* arguments[] = {&p};
  launchAsync(getFunction("transform_vertices4_3x4"), blockOf(vertex_count), 1, 1, 1, *operation,
              arguments);
}

// Reads 16 bytes and writes 8 per vertex. The chain is converted before the empty check, so a
// chain the helpers reject throws even for zero vertices.
void VectorKernel::transformITC_l_proj_w(const std::shared_ptr<AsyncOperation>& operation,
                                         const ov::image::coords::ImageTransformChain& chain,
                                         std::uint32_t vertex_count, const MemoryBlock& vertices,
                                         MemoryBlock& results)
{
  OV_PRECONDITION(vertices.size() >= vertex_count * sizeof(ov::vector::fVector4));
  OV_PRECONDITION(results.size() >= vertex_count * sizeof(ov::vector::fVector2));
  ProjectVerticesParams p{};
  detail::distortionRows(chain, p.distortion);
  detail::list2dRows(chain, p.list2d);
  detail::cameraRows(chain, p.camera);
  detail::worldToCameraRows(chain, p.world_to_camera);
  if (vertex_count == 0)
    return;
  p.n = static_cast<std::int32_t>(vertex_count);
  p.vertices = deviceAddressOf(vertices);
  p.results = deviceAddressOf(results);
  const Device::Lock lock(device());
  void* arguments[] = {&p};
  launchAsync(getFunction("transform_vertices42_itc_l_proj_w"), blockOf(vertex_count), 1, 1, 1,
              *operation, arguments);
}

// `selected` is filled by a delivery queued on the operation: it must stay alive, and be read only
// after the operation has been waited for again.
void VectorKernel::selectSparseVertices2D(const std::shared_ptr<AsyncOperation>& operation, float a,
                                          float b, const MemoryBlock& vertices,
                                          const MemoryBlock& vertex_count, MemoryBlock& output,
                                          std::uint32_t n, std::uint32_t* selected)
{
  if (n > static_cast<std::uint32_t>(kSparseSelectionCapacity))
    throw ov::exception::NotImplementedException(
        String("selectSparseVertices2D supports at most 8192 points"), OV_SOURCE_LOCATION());
  const Device::Lock lock(device());
  // The copies below are synchronous and not ordered by the operation. Without this wait they
  // could read vertices still being produced, or overwrite globals that an earlier selection on it
  // is using.
  operation->wait();
  MemoryBlock const_vertices = getGlobalMemoryBlock("const_vertices");
  MemoryBlock const_vertex_count = getGlobalMemoryBlock("const_vertex_count");
  // The whole vertex block is copied, not just n points, so its full size must fit the global; the
  // count block has to match exactly.
  OV_CHECKCONDITION(const_vertices.size() >= vertices.size());
  OV_CHECKCONDITION(const_vertex_count.size() == vertex_count.size());
  Runtime::copy(const_vertices, vertices, vertices.size());
  Runtime::copy(const_vertex_count, vertex_count, vertex_count.size());
  SelectSparseParams p{a,
                       b,
                       deviceAddressOf(output),
                       static_cast<std::int32_t>(n),
                       _result->address(),
                       deviceAddressOf(const_vertices),
                       deviceAddressOf(const_vertex_count)};
  void* arguments[] = {&p};
  // Always 256 threads in one block. The shared memory grows with n and is the larger of two
  // bounds; the first gives 100 * 10 + 1024 = 2024 bytes for 100 points.
  launchAsync(getFunction("select_sparse_vertices_deterministic_c10"), 256, 1, 1, 1, *operation,
              arguments,
              std::max(n * 10 + 1024, vector::sparseSelectionSharedBytes(static_cast<int>(n))));
  operation->wait();
  _result->deliver(*operation, {{selected, 0}}, 4);
}

// Blocking form on the kernel's own stream; the wait() completes the delivery into the local
// before it is returned.
std::uint32_t VectorKernel::selectSparseVertices2D(float a, float b, const MemoryBlock& vertices,
                                                   const MemoryBlock& vertex_count,
                                                   MemoryBlock& output, std::uint32_t n)
{
  std::uint32_t selected = 0;
  selectSparseVertices2D(stream(), a, b, vertices, vertex_count, output, n, &selected);
  wait();
  return selected;
}

} // namespace ov::cuda
