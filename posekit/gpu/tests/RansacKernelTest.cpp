// The RANSAC kernel against the fake driver with the emulated module: the
// consensus set of synthetic features from a known pose with outliers, its
// repeatability, and the checks before any upload.

#include "posekit/gpu/RansacKernel.h"
#include "posekit/gpu/tests/GpuTesting.h"
#include "posekit/gpu/tests/support/HostBlocks.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace ransac_kernel_test {

using ov::cuda::DevicePtr;
using ov::cuda::MemoryBlock;
using ov::cuda::RansacKernel;
using ov::cuda::Runtime;
using ov::matrix::dMatrix3x3;
using platform::gpu::fake::FakeCudaDriver;
using posekit::test::KernelEmulation;
using posekit::test::hostView;
using posekit::test::ScopedRuntime;

// Sets up the same chain as the other kernel tests, from driver to kernel, fresh for each test.
class CudaRansacKernel : public testing::Test
{
protected:
  // Gives a device block already holding the data. The size is in bytes, so callers multiply by
  // the size of their elements.
  MemoryBlock upload(const void* data, std::size_t bytes) const
  {
    return posekit::test::uploadedBlock(device, data, bytes, 4);
  }

  // Declared in the order of dependence: the kernel needs the device, the device needs the
  // runtime, and the runtime needs the driver. Reordering these members would break construction.
  FakeCudaDriver fake;
  KernelEmulation emulation{fake};
  ScopedRuntime runtime;
  DevicePtr device = Runtime::devices().front();
  RansacKernel kernel{device};
};

/// Features of a head-sized model seen from a known pose: the listed outliers
/// are moved far from their projections, one feature scores below the threshold.
struct Scene
{
  // Model index of each feature. Scores, with one value per feature, and positions, with two, run
  // in feature order, whereas vertices holds four floats per model index.
  std::vector<std::uint32_t> indices;
  std::vector<float> vertices, scores, positions;
  // Feature numbers in ascending order, not model indices; the kernel's list is compared with this
  // one element by element.
  std::vector<int> inliers;
  dMatrix3x3 K, H;
};

Scene makeScene(std::size_t n)
{
  Scene s;
  s.K = dMatrix3x3(800.0, 0.0, 320.0, 0.0, 800.0, 240.0, 0.0, 0.0, 1.0);
  // Pixels are the lens image scaled by 2 about the origin: H takes them back.
  s.H = dMatrix3x3(0.5, 0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 1.0);
  // The pose turns the model by 0.2 rad about the y axis and then moves it by (0.01, -0.02, 0.6),
  // which puts every point in front of the camera.
  const double a = 0.2, c = std::cos(a), sn = std::sin(a);
  for (std::size_t i = 0; i < n; ++i) {
    // Two angles that grow at different rates spread the points over an ellipsoid with half axes
    // 0.08, 0.1 and 0.09, so they do not lie in one plane.
    const double u = 0.7 * static_cast<double>(i), v = 0.31 * static_cast<double>(i);
    const double x = 0.08 * std::cos(u) * std::cos(v), y = 0.1 * std::sin(v),
                 z = 0.09 * std::sin(u) * std::cos(v);
    // Vertex i sits at model index n - 1 - i.
    s.indices.push_back(static_cast<std::uint32_t>(n - 1 - i));
    const double cx = c * x + sn * z + 0.01, cy = y - 0.02, cz = -sn * x + c * z + 0.6;
    double px = 2.0 * (800.0 * cx / cz + 320.0), py = 2.0 * (800.0 * cy / cz + 240.0);
    // With n = 60 this marks 18 features. Feature 5 is not among them but has a score of zero,
    // which leaves 60 - 18 - 1 = 41 inliers.
    const bool outlier = i % 10 < 3; // 30 %
    if (outlier) {
      // The remainder i % 5 is 0, 1 or 2 for an outlier, so x moves by 40, 47 or 54 pixels. Even
      // after H halves this, it is far beyond the distance threshold of 1.
      px += 40.0 + 7.0 * static_cast<double>(i % 5);
      py -= 30.0;
    }
    s.positions.push_back(static_cast<float>(px));
    s.positions.push_back(static_cast<float>(py));
    s.scores.push_back(i == 5 ? 0.0f : 0.9f);
    if (!outlier && i != 5)
      s.inliers.push_back(static_cast<int>(i));
  }
  s.vertices.resize(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double u = 0.7 * static_cast<double>(i), v = 0.31 * static_cast<double>(i);
    // The reversed order catches a kernel that uses the feature number where it needs the model
    // index: for n = 60, feature 0 has its vertex in slot 59. The angles must match those of the
    // first loop.
    const std::size_t k = n - 1 - i;
    s.vertices[4 * k] = static_cast<float>(0.08 * std::cos(u) * std::cos(v));
    s.vertices[4 * k + 1] = static_cast<float>(0.1 * std::sin(v));
    s.vertices[4 * k + 2] = static_cast<float>(0.09 * std::sin(u) * std::cos(v));
    s.vertices[4 * k + 3] = 1.0f;
  }
  return s;
}

TEST_F(CudaRansacKernel, FindsExactlyTheGeneratedInliersTheSameWayTwice)
{
  const std::size_t n = 60;
  const Scene s = makeScene(n);
  // Bytes per feature: 4 for an index, 16 for a vertex of four floats, 4 for a score and 8 for a
  // pixel position.
  MemoryBlock indices = upload(s.indices.data(), 4 * n);
  MemoryBlock vertices = upload(s.vertices.data(), 16 * n);
  MemoryBlock scores = upload(s.scores.data(), 4 * n);
  MemoryBlock positions = upload(s.positions.data(), 8 * n);
  // A threshold of 0.5 lies between the two scores in the scene, 0.9 and 0, so just feature 5 is
  // dropped by its score.
  kernel.setCorrelationThreshold(0.5f);
  kernel.setDistanceThreshold(1.0f);
  std::vector<int> first;
  for (int run = 0; run < 2; ++run) {
    const int count = kernel.update(s.K, s.H, static_cast<std::uint32_t>(n), indices, vertices,
                                    scores, positions);
    // Stops the test on a wrong count, because the count sets how much of the list is read below.
    ASSERT_EQ(count, static_cast<int>(s.inliers.size()));
    const std::int32_t* list = hostView<std::int32_t>(*kernel.inlierList());
    const std::vector<int> got(list, list + count);
    EXPECT_EQ(got, s.inliers);
    // The list is closed by -1 behind its last inlier, so the block has to hold one entry more
    // than the count.
    EXPECT_EQ(list[count], -1);
    // The second list: small distances for inliers, none for the low score.
    EXPECT_LT(hostView<float>(*kernel.distanceList())[s.inliers[0]], 0.1f);
    // This list is indexed by feature number, not by place in the inlier list; -1 marks a feature
    // that was not measured.
    EXPECT_EQ(hostView<float>(*kernel.distanceList())[5], -1.0f);
    if (run == 0)
      first = got;
    else
      EXPECT_EQ(got, first);
  }
  const auto launch = emulation.launchesOf("ransac_update").at(0);
  EXPECT_EQ(launch.block[0], 256u);
  EXPECT_EQ(launch.shared_memory_bytes, 2048u);
}

TEST_F(CudaRansacKernel, RefusesTooManyFeaturesBeforeAnyUploadAndCachesItsThresholds)
{
  // Large enough for the widest of the four inputs, 16 bytes for each of 257 features, so one
  // block can stand in for all of them and only the count is at fault.
  MemoryBlock big(device, 16 * 257);
  const int uploads = fake.calls("cuMemcpyHtoD_v2");
  EXPECT_THROW(kernel.update(dMatrix3x3(), dMatrix3x3(), 257, big, big, big, big),
               ov::exception::InternalException);
  EXPECT_TRUE(emulation.launches().empty());
  kernel.setCorrelationThreshold(0.00001f);
  kernel.setDistanceThreshold(0.5f);
  // Covers both the refused update and the two setters: these thresholds are the ones the kernel
  // already holds, so neither is sent again. The changed value below costs exactly one upload.
  EXPECT_EQ(fake.calls("cuMemcpyHtoD_v2"), uploads);
  kernel.setDistanceThreshold(0.75f);
  EXPECT_EQ(fake.calls("cuMemcpyHtoD_v2"), uploads + 1);
}

TEST_F(CudaRansacKernel, ASecondUpdateBeforeTheFirstCompletedFailsBeforeLaunching)
{
  const Scene s = makeScene(20);
  MemoryBlock indices = upload(s.indices.data(), 80);
  MemoryBlock vertices = upload(s.vertices.data(), 320);
  MemoryBlock scores = upload(s.scores.data(), 80);
  MemoryBlock positions = upload(s.positions.data(), 160);
  // Keeps the first update pending after the call returns, which is the state the second call has
  // to meet.
  fake.setStreamsCompleteAtOnce(false);
  auto operation = std::make_shared<ov::cuda::AsyncOperation>(device);
  // A value no inlier count can take, so it shows whether the count was written.
  int count = -7;
  // The count is written through the pointer only once the operation completes, so the variable
  // must live until then.
  kernel.update(operation, s.K, s.H, 20, indices, vertices, scores, positions, &count);
  EXPECT_EQ(count, -7);
  EXPECT_THROW(kernel.update(operation, s.K, s.H, 20, indices, vertices, scores, positions, &count),
               ov::exception::InternalException);
  EXPECT_EQ(emulation.launchesOf("ransac_update").size(), 1u);
  // Completes the first update, which the refused second call has not disturbed.
  operation->wait();
  EXPECT_GE(count, 3);
}

} // namespace ransac_kernel_test
