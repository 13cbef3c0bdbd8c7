// The tracker kernel against the fake driver with the emulated module: the
// candidate search on a synthetic head drawn into a depth image, against the
// candidate rule computed on the host with the chain's own mapping, for the
// three depth codes; the region that keeps every depth read inside the image;
// the chain and pose bookkeeping.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/gpu/TrackerKernel.h"
#include "posekit/gpu/kernels/TrackerKernelParams.h"
#include "posekit/gpu/tests/DeviceImages.h"
#include "posekit/gpu/tests/GpuTesting.h"
#include "posekit/gpu/tests/support/HostBlocks.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace tracker_kernel_test {

using ov::cuda::DevicePtr;
using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using ov::cuda::TrackerKernel;
using ov::cuda::kernels::CandidateSearchParams;
using ov::geom::iRect2D;
using ov::image::coords::ImageTransformChain;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;
using platform::gpu::fake::FakeCudaDriver;
using posekit::test::hostView;
using posekit::test::KernelEmulation;
using posekit::test::ScopedRuntime;
namespace ic = ov::image;

// Depth codes run from 0 at kNear to 1 at kFar, and they are linear in 1/z, not in z. The scene
// encodes with these two values, and both the host rule and the kernel calls decode with them, so
// they must stay the same throughout.
constexpr float kNear = 0.1f, kFar = 2.0f;
const iVector2 kDepthSize(160, 120);

/// A head-sized ellipsoid of vertices with outward normals, seen through a
/// camera, and its depth image: each pixel the depth code of the nearest vertex
/// drawn as a 3 x 3 splat (far elsewhere).
struct Scene
{
  // With focal lengths of 200 and the centre at (80, 60), a camera point (x, y, z) lands on (80 +
  // 200 x / z, 60 + 200 y / z). For example, y = 0.1 at z = 0.55 gives row 96.4.
  ImageTransformChain chain{ic::coords::LensParameters(200, 200, 80, 60, 0, 0, 160, 120),
                            ov::geom::Transform3DParameters(1, 0, 0, 0, 0.0, 0.0, 0.0)};
  // The rotation is the identity, so model and camera axes agree and the pose only moves the head
  // 0.55 along z.
  dEuclidean3D render_pose{ov::projgeom::RotationQuaternion<double>(), dVector3(0.0, 0.0, 0.55)};
  std::vector<float> vertices, normals; // 16-byte slots
  std::vector<float> depth;             // d in [0, 1]
  std::vector<std::uint32_t> indices;

  Scene()
  {
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 30; ++j) {
        // The half step in b keeps the rings off the poles, where all 40 vertices of a ring would
        // fall on one point. The angles run from -87 to 87 degrees.
        const double a = 2 * M_PI * i / 40.0, b = M_PI * (j + 0.5) / 30.0 - M_PI / 2;
        // At a = 0 and b = 0 the normal is (0, 0, -1) and the vertex (0, 0, -0.09), which the pose
        // puts at z = 0.46: the side with negative z faces the camera. The normal is the direction
        // on the unit sphere that is then scaled to the half axes. The host rule and the kernel
        // read the same array.
        const dVector3 n(std::cos(b) * std::sin(a), std::sin(b), -std::cos(b) * std::cos(a));
        const dVector3 v(0.08 * n[0], 0.1 * n[1], 0.09 * n[2]);
        for (int k = 0; k < 3; ++k) {
          vertices.push_back(static_cast<float>(v[k]));
          normals.push_back(static_cast<float>(n[k]));
        }
        vertices.push_back(0.0f);
        normals.push_back(0.0f);
      }
    for (std::uint32_t k = 0; k < vertices.size() / 4; k += 1)
      indices.push_back(k);
    // Pixels that no splat covers keep the code 1, which decodes to kFar and so lies far outside
    // the depth tolerance of a head vertex.
    depth.assign(static_cast<std::size_t>(kDepthSize[0] * kDepthSize[1]), 1.0f);
    for (std::size_t k = 0; k < vertices.size() / 4; ++k) {
      const dVector3 c = camera(k);
      const dVector2 p = chain.p_from_c(c);
      // For z = 0.55 this is (2 - 0.2 / 0.55) / 1.9, about 0.861. A z of 0.1 gives 0 and a z of 2
      // gives 1.
      const double d = (kFar - kNear * kFar / c[2]) / (kFar - kNear);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // The splat is centred on the rounded position, so a vertex finds its own depth there,
          // or a nearer one, even when the position read is one pixel off.
          const long x = std::lrint(p[0]) + dx, y = std::lrint(p[1]) + dy;
          if (x >= 0 && y >= 0 && x < kDepthSize[0] && y < kDepthSize[1]) {
            float& slot = depth[static_cast<std::size_t>(y * kDepthSize[0] + x)];
            // A smaller code is nearer, so the minimum acts as a z-buffer and the order of the
            // vertices does not matter.
            slot = std::min(slot, static_cast<float>(d));
          }
        }
    }
  }

  // Takes vertex k from model to camera coordinates with the render pose. The scene's drawing, the
  // host rule and the check of the projected positions all go through it.
  dVector3 camera(std::size_t k) const
  {
    return render_pose.transformPoint(
        dVector3(vertices[4 * k], vertices[4 * k + 1], vertices[4 * k + 2]));
  }
};

/// The candidate rule on the host, in double, with the chain's own mapping.
std::vector<std::uint32_t> hostCandidates(const Scene& s, const iRect2D& region,
                                          const std::vector<bool>& tested, double threshold)
{
  std::vector<std::uint32_t> kept;
  // The direction towards the camera, against which the normals are measured. With the scene's
  // identity rotation it stays (0, 0, -1), so facing is simply the negated z of the normal.
  const dVector3 view = s.render_pose.rotation().rotate(dVector3(0.0, 0.0, -1.0));
  // The kept vertices stay in the order of the index list, and the test compares them element by
  // element, so the kernel has to deliver that order too.
  for (std::uint32_t v : s.indices) {
    const dVector3 c = s.camera(v);
    const dVector2 p = s.chain.p_from_c(c);
    // The region is tested on the truncated position but the depth is read at the rounded one, so
    // the two can name different pixels.
    const double tx = std::trunc(p[0]), ty = std::trunc(p[1]);
    // The condition is written as a negated conjunction so that a NaN coordinate, for which each
    // comparison is false, is rejected as well.
    if (!(tx >= region.x() && tx < region.x() + region.cols() && ty >= region.y() &&
          ty < region.y() + region.rows()))
      continue;
    // Rounding can step past the last column. With the region's columns 6 to 153, x = 153.9
    // truncates to 153 and passes, rounds to 154 and is brought back to 153. The lower side needs
    // no such step here, since a passing x is at least 6.
    const int dx =
        std::min<int>(static_cast<int>(std::nearbyint(p[0])), region.x() + region.cols() - 1);
    const int dy =
        std::min<int>(static_cast<int>(std::nearbyint(p[1])), region.y() + region.rows() - 1);
    const double d = s.depth[static_cast<std::size_t>(dy * kDepthSize[0] + dx)];
    // The inverse of the scene's depth code: 0 gives 0.2 / 2 = 0.1 and 1 gives 0.2 / 0.1 = 2.
    const double z = kNear * kFar / (kFar - d * (kFar - kNear));
    // The tolerance has to equal the 0.005f that the test passes to the kernel.
    if (std::fabs(c[2] - z) > 0.005)
      continue;
    const double facing = s.normals[4 * v] * view[0] + s.normals[4 * v + 1] * view[1] +
                          s.normals[4 * v + 2] * view[2];
    // Only listed vertices can fail by their normal. One that is not listed is kept at whatever
    // angle, provided its depth agrees.
    if (facing < threshold && tested[v])
      continue;
    kept.push_back(v);
  }
  return kept;
}

// The members build on each other in the order they are declared: the driver, the emulation
// registered in it, the runtime, the device found through it, and the kernel. Destruction runs
// backwards, so the kernel goes before the runtime, and the emulation drops its reference to the
// driver while the driver still exists.
class CudaTrackerKernel : public testing::Test
{
protected:
  MemoryBlock upload(const void* data, std::size_t bytes) const
  {
    // The last argument gives the block at least 4 bytes, even when there is no data.
    return posekit::test::uploadedBlock(device, data, bytes, 4);
  }

  /// The depth image's bytes in the code's form (unsigned codes scaled to their range).
  std::vector<unsigned char> depthBytes(ic::ImageCode code) const
  {
    const std::size_t n = scene.depth.size();
    std::vector<unsigned char> bytes;
    // Appends the value's bytes as they lie in host memory, which is also what the emulated
    // kernels read.
    const auto append = [&](const auto& value) {
      const auto* b = reinterpret_cast<const unsigned char*>(&value);
      bytes.insert(bytes.end(), b, b + sizeof value);
    };
    for (std::size_t i = 0; i < n; ++i) {
      // Rounding to 16 bits moves z by at most about 0.00002 near z = 0.55, far less than the
      // tolerance of 0.005, so one expected list can serve all three codes.
      if (code == ic::GRAY_16U)
        append(static_cast<std::uint16_t>(std::lrint(scene.depth[i] * 65535.0)));
      else if (code == ic::GRAY_32U)
        append(static_cast<std::uint32_t>(std::llrint(scene.depth[i] * 4294967295.0)));
      else
        append(scene.depth[i]);
    }
    return bytes;
  }
  MemoryBlock depthImage(ic::ImageCode code) const
  {
    // The rows follow each other without padding, and the upload copies the bytes, so the local
    // vector may go away on return.
    const std::vector<unsigned char> bytes = depthBytes(code);
    return upload(bytes.data(), bytes.size());
  }
  /// The depth image in a CUDA array of one channel of the code's element.
  std::unique_ptr<posekit::test::DeviceArray> depthArray(ic::ImageCode code) const
  {
    const platform::gpu::CUarray_format format =
        code == ic::GRAY_16U   ? platform::gpu::CU_AD_FORMAT_UNSIGNED_INT16
        : code == ic::GRAY_32U ? platform::gpu::CU_AD_FORMAT_UNSIGNED_INT32
                               : platform::gpu::CU_AD_FORMAT_FLOAT;
    return std::make_unique<posekit::test::DeviceArray>(device, kDepthSize[0], kDepthSize[1],
                                                        format, 1, depthBytes(code));
  }

  FakeCudaDriver fake;
  KernelEmulation emulation{fake};
  ScopedRuntime runtime;
  DevicePtr device = Runtime::devices().front();
  TrackerKernel kernel{device};
  Scene scene;
};

TEST_F(CudaTrackerKernel, CandidatesFollowTheRuleForEveryDepthCode)
{
  const std::size_t n = scene.indices.size();
  MemoryBlock indices = upload(scene.indices.data(), 4 * n);
  MemoryBlock vertices = upload(scene.vertices.data(), 16 * n);
  MemoryBlock normals = upload(scene.normals.data(), 16 * n);
  MemoryBlock good_indices(device, 4 * n), good_projected(device, 8 * n),
      good_current(device, 8 * n);
  // The normals of every other vertex are tested.
  std::vector<std::uint32_t> listed;
  // With the even vertices tested and the odd ones not, the expected list depends on the kernel
  // applying the normal rule by vertex and not to the whole mesh.
  std::vector<bool> tested(n, false);
  for (std::uint32_t v = 0; v < n; v += 2) {
    listed.push_back(v);
    tested[v] = true;
  }
  kernel.setNormalTestedVertices(listed);
  kernel.setTransformChain(scene.chain);
  kernel.setRenderPose(scene.render_pose);
  // The current pose equals the render pose, so both position outputs must agree with the same
  // host projection.
  kernel.setCurrentPose(scene.render_pose);
  // The cosine of 50 degrees, about 0.643: a tested vertex is kept only if its normal is within
  // that angle of the view direction.
  const float threshold = static_cast<float>(std::cos(50.0 * 0.017453292519943295));
  // A border of 6 pixels is left out, so columns 6 to 153 and rows 6 to 113 remain.
  const iRect2D region(6, 6, kDepthSize[0] - 12, kDepthSize[1] - 12);
  const std::vector<std::uint32_t> want = hostCandidates(scene, region, tested, threshold);
  // These bounds keep the comparison from passing on a nearly empty list or on one that rejects
  // too little. With n = 1200 the size must lie between 101 and 599.
  ASSERT_GT(want.size(), 100u);
  ASSERT_LT(want.size(), n / 2);
  for (ic::ImageCode code : {ic::GRAY_16U, ic::GRAY_32U, ic::GRAY_32F})
    for (bool deterministic : {false, true})
      for (bool in_array : {false, true}) {
        kernel.setDeterministic(deterministic);
        // The filler wipes the previous run's list, so a run that writes nothing cannot pass on
        // old results.
        std::memset(hostView<std::uint32_t>(good_indices), 0xCD, 4 * n);
        std::uint32_t kept = 0;
        if (in_array) {
          const auto depth = depthArray(code);
          kept = kernel.findCandidateVertices(0.005f, threshold, kDepthSize, code, depth->array,
                                              region, kNear, kFar, static_cast<std::uint32_t>(n),
                                              indices, static_cast<std::uint32_t>(n), vertices,
                                              normals, good_indices, good_projected, &good_current);
        } else {
          MemoryBlock depth = depthImage(code);
          kept = kernel.findCandidateVertices(0.005f, threshold, kDepthSize, code, depth, region,
                                              kNear, kFar, static_cast<std::uint32_t>(n), indices,
                                              static_cast<std::uint32_t>(n), vertices, normals,
                                              good_indices, good_projected, &good_current);
        }
        const std::uint32_t* got = hostView<std::uint32_t>(good_indices);
        EXPECT_EQ(std::vector<std::uint32_t>(got, got + kept), want)
            << ic::imageCodeName(code).toStdString() << (in_array ? " in an array" : "");
        double worst = 0;
        for (std::uint32_t k = 0; k < kept; ++k) {
          const dVector2 p = scene.chain.p_from_c(scene.camera(got[k]));
          worst = std::max(worst, std::hypot(p[0] - hostView<float>(good_projected)[2 * k],
                                             p[1] - hostView<float>(good_projected)[2 * k + 1]));
          worst = std::max(worst, std::hypot(p[0] - hostView<float>(good_current)[2 * k],
                                             p[1] - hostView<float>(good_current)[2 * k + 1]));
        }
        // The limit is in pixels and leaves room for the kernel's float results against the host's
        // double.
        EXPECT_LT(worst, 1e-3);
      }
  const auto launch = emulation.launchesOf("find_candidate_vertices_32F_deterministic").at(0);
  EXPECT_EQ(launch.block[0], 256u);
  // The 1200 indices need (1200 + 255) / 256 = 5 blocks, the last of them only partly used.
  EXPECT_EQ(launch.grid[0], static_cast<unsigned>((n + 255) / 256));
  EXPECT_EQ(launch.shared_memory_bytes, 512u);
  EXPECT_EQ(launch.as<CandidateSearchParams>().depth_texture, 0u);
  // The array form follows the determinism mode and reads through a texture object of the call.
  for (const char* entry :
       {"find_candidate_vertices_2D_16U", "find_candidate_vertices_2D_16U_deterministic",
        "find_candidate_vertices_2D_32U", "find_candidate_vertices_2D_32U_deterministic",
        "find_candidate_vertices_2D_32F", "find_candidate_vertices_2D_32F_deterministic"}) {
    const auto array_launches = emulation.launchesOf(entry);
    ASSERT_EQ(array_launches.size(), 1u) << entry;
    EXPECT_EQ(array_launches[0].shared_memory_bytes, 1024u) << entry;
    EXPECT_NE(array_launches[0].as<CandidateSearchParams>().depth_texture, 0u) << entry;
  }
  // Both settings of the determinism mode end in this one entry when the depth lies in plain
  // memory, hence two launches.
  EXPECT_EQ(emulation.launchesOf("find_candidate_vertices_16U_deterministic").size(), 2u);
  // Texture objects made for the array searches must be gone once the calls have returned.
  EXPECT_EQ(fake.liveTextureObjects(), 0);
}

TEST_F(CudaTrackerKernel, TheRegionKeepsEveryDepthReadInsideTheImage)
{
  // One vertex projecting two rows below the image, one just inside.
  kernel.setTransformChain(scene.chain);
  kernel.setRenderPose(scene.render_pose);
  const double z = 0.55;
  // This y is 62.5 * 0.55 / 200, so the vertex projects to row 122.5, while the image ends at row
  // 119. The other vertex projects to row 118.2.
  const float below[4] = {0.0f, static_cast<float>((61.5 + 1.0) * z / 200.0), 0.0f, 0.0f};
  const float inside[4] = {0.0f, static_cast<float>((58.2) * z / 200.0), 0.0f, 0.0f};
  std::vector<float> vertices(below, below + 4);
  vertices.insert(vertices.end(), inside, inside + 4);
  const std::vector<float> normals = {0, 0, -1, 0, 0, 0, -1, 0};
  const std::vector<std::uint32_t> indices = {0, 1};
  MemoryBlock v = upload(vertices.data(), 32), nr = upload(normals.data(), 32);
  MemoryBlock idx = upload(indices.data(), 8);
  MemoryBlock good_indices(device, 8), good_projected(device, 16);
  // The depth at every pixel that of the plane z = 0.55; the region reaches past the image.
  const float d = static_cast<float>((kFar - kNear * kFar / z) / (kFar - kNear));
  std::vector<float> plane(static_cast<std::size_t>(kDepthSize[0] * kDepthSize[1]), d);
  MemoryBlock depth = upload(plane.data(), 4 * plane.size());
  // The region handed over has 140 rows, so row 122 lies inside it, and only cutting the region to
  // the 120 rows of the image drops vertex 0. The threshold of -1 takes the normals out of play.
  const std::uint32_t kept = kernel.findCandidateVertices(
      0.005f, -1.0f, kDepthSize, ic::GRAY_32F, depth, iRect2D(0, 0, 160, 140), kNear, kFar, 2, idx,
      2, v, nr, good_indices, good_projected);
  ASSERT_EQ(kept, 1u);
  EXPECT_EQ(hostView<std::uint32_t>(good_indices)[0], 1u);
}

TEST_F(CudaTrackerKernel, ChainAndPoseBookkeeping)
{
  const std::size_t n = 65535;
  MemoryBlock indices(device, 4 * (n + 1)), vertices(device, 16), normals(device, 16);
  // Zeroed indices all name vertex 0, so a single vertex slot is enough for 65535 entries.
  std::memset(hostView<unsigned char>(indices), 0, 4 * (n + 1));
  std::memset(hostView<unsigned char>(vertices), 0, 16);
  std::memset(hostView<unsigned char>(normals), 0, 16);
  MemoryBlock good_indices(device, 4 * (n + 1)), good_projected(device, 8 * (n + 1));
  // The depth is left unfilled, because this test looks at exceptions, launches and parameters and
  // not at which vertices are kept.
  MemoryBlock depth(device, 4 * 160 * 120);
  const auto search = [&](std::uint32_t count) {
    return kernel.findCandidateVertices(0.005f, 0.5f, kDepthSize, ic::GRAY_32F, depth,
                                        iRect2D(0, 0, 160, 120), kNear, kFar, count, indices, 1,
                                        vertices, normals, good_indices, good_projected);
  };
  EXPECT_THROW(search(65536), ov::exception::InternalException);
  EXPECT_NO_THROW(search(65535));
  // One launch after two calls shows that the refused count of 65536 was turned down before
  // anything was launched.
  EXPECT_EQ(emulation.launches().size(), 1u);

  kernel.setTransformChain(scene.chain);
  kernel.setRenderPose(scene.render_pose);
  // Setting the chain or render pose leaves the combined pose to be computed later. The next
  // search does this and clears the flag, and a new current pose does not raise it again.
  EXPECT_TRUE(kernel.combinedPoseDirty());
  search(1);
  EXPECT_FALSE(kernel.combinedPoseDirty());
  kernel.setCurrentPose(scene.render_pose);
  EXPECT_FALSE(kernel.combinedPoseDirty());

  // A 2D member that is no homography: the distortion is taken, the rest kept.
  ImageTransformChain other(ic::coords::LensParameters(300, 300, 80, 60, 0, 0, 160, 120),
                            ov::geom::Transform3DParameters());
  // The entries are given row by row, so the shifts 2 and 3 are elements 2 and 5 of the matrix,
  // where the parameter block is checked below.
  const ic::coords::HomographyTransform distortion(
      ov::matrix::dMatrix3x3(1.0, 0.0, 2.0, 0.0, 1.0, 3.0, 0.0, 0.0, 1.0));
  other.setDistortionTransform(&distortion);
  other.appendTransform(ic::coords::DistortionPolynomialTransform(), false);
  EXPECT_THROW(kernel.setTransformChain(other), ov::exception::TransformException);
  // The parameters only become visible in a launch, so another search is run after the failed
  // call.
  search(1);
  const auto p = emulation.launches().back().as<ov::cuda::kernels::CandidateSearchParams>();
  EXPECT_EQ(p.distortion[2], 2.0f);
  EXPECT_EQ(p.distortion[5], 3.0f);
  EXPECT_EQ(p.camera[0], 200.0f); // the previous chain's K
  // A 1 here fits the earlier chain, to which no 2D transform was appended.
  EXPECT_EQ(p.list2d[0], 1.0f);
}

} // namespace tracker_kernel_test
