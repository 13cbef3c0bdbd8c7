// The vector kernel against the fake driver with the emulated module: vertex
// transforms and projections against the host's own mappings, and the sparse
// selection against the CPU picking.

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/gpu/VectorKernel.h"
#include "posekit/gpu/tests/GpuTesting.h"
#include "posekit/gpu/tests/support/HostBlocks.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/headmodel/TrackingFeaturePicking.h"
#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/Transform3DParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vector_kernel_test {

using ov::cuda::DevicePtr;
using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using ov::cuda::VectorKernel;
using ov::image::coords::HomographyTransform;
using ov::image::coords::ImageTransformChain;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;
using platform::gpu::fake::FakeCudaDriver;
using posekit::test::KernelEmulation;
using posekit::test::hostView;
using posekit::test::ScopedRuntime;

/// n head-sized vertices around the origin, w = 1.
std::vector<float> drawnVertices(std::size_t n)
{
  // Four floats per vertex. The angles come from the index alone, so each run sees the same
  // points. Vertex 0 is (0.08, 0, 0, 1).
  std::vector<float> v(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 0.37 * static_cast<double>(i), b = 0.11 * static_cast<double>(i);
    v[4 * i] = static_cast<float>(0.08 * std::cos(a) * std::cos(b));
    v[4 * i + 1] = static_cast<float>(0.1 * std::sin(b));
    v[4 * i + 2] = static_cast<float>(0.09 * std::sin(a) * std::cos(b));
    v[4 * i + 3] = 1.0f;
  }
  return v;
}

// The kernel under test with the emulated driver beneath it. As each member needs the ones before
// it, their order must be kept: the device can only be asked for once the runtime stands on the
// fake driver, and the kernel needs the device.
class CudaVectorKernel : public testing::Test
{
protected:
  MemoryBlock upload(const void* data, std::size_t bytes) const
  {
    // Copies the data into a new block of exactly that size, so a test can rely on the block's
    // limits.
    return posekit::test::uploadedBlock(device, data, bytes);
  }

  FakeCudaDriver fake;
  KernelEmulation emulation{fake};
  ScopedRuntime runtime;
  DevicePtr device = Runtime::devices().front();
  VectorKernel kernel{device};
};

TEST_F(CudaVectorKernel, TransformV4OfManyVerticesIsOneBlockOf256AppliedToAll)
{
  const std::size_t n = 1000;
  const std::vector<float> vertices = drawnVertices(n);
  MemoryBlock block = upload(vertices.data(), vertices.size() * 4);
  const double c = std::cos(0.3), s = std::sin(0.3);
  // A rotation about y by 0.3 radians, with the translation (0.01, -0.02, 0.7) in the last column.
  const ov::matrix::dMatrix3x4 m(c, 0.0, s, 0.01, 0.0, 1.0, 0.0, -0.02, -s, 0.0, c, 0.7);
  // The block is transformed in place, so the expected values are worked out from the host's
  // untouched copy. The work goes to the kernel's stream and is waited for before the block is
  // read.
  kernel.transformV4(kernel.stream(), static_cast<std::uint32_t>(n), m, block);
  kernel.wait();
  const auto launch = emulation.launchesOf("transform_vertices4_3x4").at(0);
  EXPECT_EQ(launch.block[0], 256u);
  // One block of 256 threads has to cover 1000 vertices, so a thread must handle several of them,
  // up to four if they are shared evenly.
  EXPECT_EQ(launch.grid[0] * launch.grid[1], 1u);
  double worst = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned r = 0; r < 3; ++r) {
      // Starting from the translation amounts to a w of 1.
      double want = m(r, 3);
      for (unsigned k = 0; k < 3; ++k)
        want += m(r, k) * vertices[4 * i + k];
      worst = std::max(worst, std::fabs(want - hostView<float>(block)[4 * i + r]));
    }
  EXPECT_LT(worst, 1e-6);
  // The w of the vertices must survive the transform, since only three rows are applied.
  EXPECT_EQ(hostView<float>(block)[3], 1.0f);
  // The block holds 1000 vertices, or 16000 bytes, and one more would need 16016, so the call must
  // be refused.
  EXPECT_THROW(kernel.transformV4(kernel.stream(), static_cast<std::uint32_t>(n + 1), m, block),
               ov::exception::InternalException);
}

TEST_F(CudaVectorKernel, ProjectionEqualsTheChainsWorldToPixelMapping)
{
  // The length of the four rotation numbers, about 0.998. Dividing by it makes them a unit
  // quaternion.
  const double kNorm = std::sqrt(0.98 * 0.98 + 0.1 * 0.1 + 0.15 * 0.15 + 0.05 * 0.05);
  ImageTransformChain chain(ov::image::coords::LensParameters(520, 515, 322, 241, 0.5, 0, 640, 480),
                            ov::geom::Transform3DParameters(0.98 / kNorm, 0.1 / kNorm,
                                                            -0.15 / kNorm, 0.05 / kNorm, 0.02,
                                                            -0.01, 0.6));
  const std::size_t n = 300;
  const std::vector<float> vertices = drawnVertices(n);
  MemoryBlock v = upload(vertices.data(), vertices.size() * 4);
  MemoryBlock results(device, n * 8);
  // Projects all vertices and returns the largest distance in pixels from the chain's own result.
  // The chain is captured by reference, so later calls see the transforms added in between.
  const auto worst = [&] {
    kernel.transformITC_l_proj_w(kernel.stream(), chain, static_cast<std::uint32_t>(n), v, results);
    kernel.wait();
    double e = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const dVector2 want =
          chain.p_from_w(dVector3(vertices[4 * i], vertices[4 * i + 1], vertices[4 * i + 2]));
      e = std::max(e, std::hypot(want[0] - hostView<float>(results)[2 * i],
                                 want[1] - hostView<float>(results)[2 * i + 1]));
    }
    return e;
  };
  EXPECT_LT(worst(), 1e-4);
  // A perspective distortion and a 2D list of two homographies.
  const HomographyTransform distortion(
      dMatrix3x3(1.01, 0.002, -1.5, -0.003, 0.99, 2.0, 1e-5, -2e-5, 1.0));
  chain.setDistortionTransform(&distortion);
  chain.appendTransform(HomographyTransform(dVector2(0.5, 0.5), dVector2(-0.25, -0.25)), false);
  // Two different members make the kernel combine the list in the chain's order. This one maps (x,
  // y) to (x + 0.1 y + 3, y - 4).
  chain.appendTransform(
      HomographyTransform(dMatrix3x3(1.0, 0.1, 3.0, 0.0, 1.0, -4.0, 0.0, 0.0, 1.0)), false);
  EXPECT_LT(worst(), 1e-4);
  // A 2D member that is no homography.
  chain.appendTransform(ov::image::coords::DistortionPolynomialTransform(), false);
  // The exception is caught by hand because its code is checked as well as its type. The second
  // handler reports the message of an unexpected internal exception.
  try {
    kernel.transformITC_l_proj_w(kernel.stream(), chain, static_cast<std::uint32_t>(n), v, results);
    ADD_FAILURE() << "no exception";
  } catch (const ov::exception::TransformException& e) {
    EXPECT_EQ(e.code(), 1203);
  } catch (const ov::exception::InternalException& e) {
    ADD_FAILURE() << e.message().toStdString();
  }
}

TEST_F(CudaVectorKernel, SparseSelectionEqualsTheCpuPicking)
{
  ov::initializeFoundation(); // the CPU picking's aligned memory
  // Points on a jittered grid with clusters, so that several passes take points.
  std::vector<float> points;
  std::vector<HeadTrackerPack::FeatureCandidate> candidates;
  for (std::uint32_t i = 0; i < 700; ++i) {
    // The grid part repeats after 600 points, the least common multiple of 200 and 150, and the
    // jitter sets the copies slightly apart. Point 0 is (0, 0) and point 600 is (1.25, 0), closer
    // than the smallest distance used below.
    const float x = static_cast<float>((i * 37) % 200) + 0.25f * static_cast<float>(i % 7);
    const float y = static_cast<float>((i * 91) % 150) + 0.5f * static_cast<float>(i % 3);
    points.push_back(x);
    points.push_back(y);
    HeadTrackerPack::FeatureCandidate c;
    // The vertex number equals the position in the list, so the kernel's output can be compared
    // directly with the picked vertices.
    c.vertex = i;
    c.x = x;
    c.y = y;
    candidates.push_back(c);
  }
  const std::int32_t count = 700;
  MemoryBlock v = upload(points.data(), points.size() * 4);
  // The number of points is handed over in device memory, as a 32-bit word, and not as an
  // argument.
  MemoryBlock count_word = upload(&count, 4);
  MemoryBlock output(device, 4 * 8192);
  ov::image::Image<ov::image::GRAY_8U> laplacian(ov::vector::iVector2(220, 170));
  // A uniform image gives no candidate an advantage over another. It is filled through the row
  // pointer, so nothing is assumed about padding between rows. At 220 x 170 it contains all the
  // points, whose coordinates stay below 201 and 151.
  for (std::int32_t y = 0; y < 170; ++y)
    std::memset(laplacian.rowPointer(y), 255, 220);
  const std::vector<ov::vector::fVector3> h_vertices(700);
  struct Case
  {
    float a, b;
    std::uint32_t n;
  };
  // The cases vary the two distances and the limit. In the last the distances are equal and the
  // limit is the full 700 points, so the limit itself cannot cut the selection short.
  for (const Case& c : {Case{4, 12, 60}, Case{2, 9, 400}, Case{8, 8, 700}}) {
    const std::uint32_t selected =
        kernel.selectSparseVertices2D(c.a, c.b, v, count_word, output, c.n);
    const auto cpu = HeadTrackerPack::pickFeatures(
        candidates, laplacian, 0.0f, static_cast<std::int32_t>(c.n), c.a, c.b, h_vertices);
    ASSERT_EQ(selected, cpu.size()) << c.a << " " << c.b << " " << c.n;
    // The order is compared as well as the set, as a later pick depends on those taken before it.
    for (std::size_t k = 0; k < cpu.size(); ++k)
      ASSERT_EQ(static_cast<std::int32_t>(hostView<std::uint32_t>(output)[k]), cpu[k].vertex) << k;
  }
}

TEST_F(CudaVectorKernel, SparseSelectionTakesAtMost8192)
{
  MemoryBlock v(device, 8 * 8192);
  // A count of zero lets the largest permitted request run without any point data being set.
  const std::int32_t count = 0;
  MemoryBlock count_word = upload(&count, 4);
  // There is room for 8193 results, so the refusal below is not for want of output space.
  MemoryBlock output(device, 4 * 8193);
  EXPECT_EQ(kernel.selectSparseVertices2D(1, 2, v, count_word, output, 8192), 0u);
  EXPECT_THROW(kernel.selectSparseVertices2D(1, 2, v, count_word, output, 8193),
               ov::exception::NotImplementedException);
  // The empty selection was launched and the refused one was not.
  EXPECT_EQ(emulation.launchesOf("select_sparse_vertices_deterministic_c10").size(), 1u);
}

} // namespace vector_kernel_test
