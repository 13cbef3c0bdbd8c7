/*
 * Finds the largest set of features that agree with one rigid pose by launching a RANSAC function
 * on the device. An update checks the input sizes, fills a parameter block with device addresses
 * and float matrices, launches on the caller's operation and has the inlier count delivered when
 * that completes. The two thresholds live in module globals and are cached on the host, while the
 * sample count travels with each launch. A shared flag bars a second update until the first has
 * completed, because both would write the same output blocks.
 */
#include "posekit/gpu/RansacKernel.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/detail/ResultStorage.h"
#include "posekit/gpu/kernels/RansacKernelParams.h"
#include "posekit/numerics/MatrixOps.h"

#include <cmath>

namespace ov::cuda {

using namespace ov::cuda::kernels;
using ov::matrix::dMatrix3x3;
using ov::string::String;

namespace {

// Flattens row by row and narrows to float, so m(1, 2) lands in out[5].
void store(const dMatrix3x3& m, float (&out)[9])
{
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      out[r * 3 + c] = static_cast<float>(m(r, c));
}

// Runtime::copy locks the same device again inside this lock, so Device::Lock has to nest within
// one thread.
void writeGlobal(const Kernel& kernel, const char* name, float value)
{
  const Device::Lock lock(kernel.device());
  MemoryBlock global = kernel.getGlobalMemoryBlock(name);
  Runtime::copy(global, &value, sizeof value);
}

} // namespace

struct RansacKernel::Data
{
  int samples = 128;
  float corr_threshold = 0.00001f;
  float distance_threshold = 0.5f;
  std::uint32_t capacity = 0;
  std::shared_ptr<MemoryBlock> inliers, distances;
  std::unique_ptr<detail::ResultStorage> count;
  // Shared so that the completion callback holds its own reference and never touches Data itself.
  std::shared_ptr<bool> pending = std::make_shared<bool>(false);
};

RansacKernel::RansacKernel(const DevicePtr& device)
    : Kernel(moduleFileName(String("ransac.cubin"), device), device, true),
      _data(std::make_shared<Data>())
{
  _data->count = std::make_unique<detail::ResultStorage>(device, 4);
  // The module's thresholds start at the cached values whatever loaded it.
  writeGlobal(*this, "corr_threshold", _data->corr_threshold);
  writeGlobal(*this, "ransac_threshold", _data->distance_threshold);
}

RansacKernel::~RansacKernel()
{
  try {
    wait();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

void RansacKernel::setSamples(int samples)
{
  _data->samples = samples;
}

void RansacKernel::setCorrelationThreshold(float threshold)
{
  if (threshold == _data->corr_threshold)
    return;
  // The device is written before the cache: if the write throws, the cache still holds the old
  // value and the same call can be tried again.
  writeGlobal(*this, "corr_threshold", threshold);
  _data->corr_threshold = threshold;
}

void RansacKernel::setDistanceThreshold(float threshold)
{
  if (threshold == _data->distance_threshold)
    return;
  writeGlobal(*this, "ransac_threshold", threshold);
  _data->distance_threshold = threshold;
}

void RansacKernel::update(const std::shared_ptr<AsyncOperation>& operation, const dMatrix3x3& K,
                          const dMatrix3x3& H, std::uint32_t feature_count,
                          const MemoryBlock& model_indices, const MemoryBlock& model_vertices,
                          const MemoryBlock& feature_scores, const MemoryBlock& feature_projected,
                          int* count)
{
  OV_PRECONDITION(feature_count <= MAX_FEATURES);
  OV_PRECONDITION(feature_projected.size() >= feature_count * sizeof(float) * 2);
  OV_PRECONDITION(feature_scores.size() >= feature_count * sizeof(float));
  OV_PRECONDITION(model_indices.size() >= feature_count * sizeof(unsigned int));
  OV_PRECONDITION(model_vertices.size() >= feature_count * sizeof(float) * 4);
  Data& d = *_data;
  // Checked before the blocks below can be replaced, since a running update still writes to them.
  OV_CHECKCONDITION(!*d.pending);
  const DevicePtr& dev = device();
  const Device::Lock lock(dev);
  // A smaller count reuses the blocks: after 100 features, 40 keep them and 200 replace them with
  // 800-byte ones. Blocks handed out earlier stay alive but get no new results, so fetch the lists
  // again after an update.
  if (!d.inliers || d.capacity < feature_count) {
    const std::size_t bytes = 4 * std::max<std::uint32_t>(feature_count, 1);
    d.inliers = std::make_shared<MemoryBlock>(dev, bytes);
    d.distances = std::make_shared<MemoryBlock>(dev, bytes);
    d.capacity = feature_count;
  }
  const MemoryBlock corr = getGlobalMemoryBlock("corr_threshold");
  const MemoryBlock distance = getGlobalMemoryBlock("ransac_threshold");
  RansacParams p{};
  p.n = static_cast<std::int32_t>(feature_count);
  p.samples = d.samples;
  p.model_indices = deviceAddressOf(model_indices);
  p.model_vertices = deviceAddressOf(model_vertices);
  p.scores = deviceAddressOf(feature_scores);
  p.positions = deviceAddressOf(feature_projected);
  p.inliers = deviceAddressOf(*d.inliers);
  p.distances = deviceAddressOf(*d.distances);
  p.count = d.count->address();
  dMatrix3x3 k_inv;
  ov::matrix::ops::inverse3x3(K, k_inv);
  store(k_inv, p.k_inv);
  p.camera_scale_factor = static_cast<float>(std::fabs(K(0, 0)));
  store(H, p.backward_homography);
  store(K, p.camera);
  // Addresses are passed, not values, so the thresholds must not be changed while an update is
  // running.
  p.corr_threshold = deviceAddressOf(corr);
  p.ransac_threshold = deviceAddressOf(distance);
  void* arguments[] = {&p};
  launchAsync(getFunction("ransac_update"), 256, 1, 1, 1, *operation, arguments, 2048);
  *d.pending = true;
  // The flag goes up only after a successful launch, so a throwing launch leaves the kernel
  // usable, and before the callback is added, so a quick completion is not overwritten by true.
  operation->addCallback([pending = d.pending](AsyncOperation&) { *pending = false; });
  d.count->deliver(*operation, {{count, 0}}, 4);
}

int RansacKernel::update(const dMatrix3x3& K, const dMatrix3x3& H, std::uint32_t feature_count,
                         const MemoryBlock& model_indices, const MemoryBlock& model_vertices,
                         const MemoryBlock& feature_scores, const MemoryBlock& feature_projected)
{
  int count = 0;
  update(stream(), K, H, feature_count, model_indices, model_vertices, feature_scores,
         feature_projected, &count);
  // The count is delivered into the local variable, which has to stay in scope until the wait
  // ends.
  wait();
  return count;
}

std::shared_ptr<MemoryBlock> RansacKernel::inlierList() const
{
  // Null before the first update.
  return _data->inliers;
}

std::shared_ptr<MemoryBlock> RansacKernel::distanceList() const
{
  return _data->distances;
}

} // namespace ov::cuda
