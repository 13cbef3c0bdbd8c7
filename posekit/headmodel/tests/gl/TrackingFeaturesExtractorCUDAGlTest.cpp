// The GPU tracking-features extractor against the fake CUDA driver with the emulated
// kernels, on an off-screen rendering of the synthetic textured head: its candidates are
// the CPU extractor's, and its picks follow the device rule (a 7 x 7 Laplacian maximum
// greater than the threshold, then the spread passes) computed here on the host; more
// picks than maxNumFeatures fail their check.

#include "platform/gpu/fake/FakeCudaDriver.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/kernels/VectorKernelParams.h"
#include "posekit/gpu/tests/support/HostBlocks.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/TrackingFeaturesExtractor.h"
#include "posekit/headmodel/TrackingFeaturesExtractorCUDA.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace tracking_features_extractor_cuda_gl_test {

using namespace ov::image;
using HeadTrackerPack::TrackingFeaturesExtractionSettings;
using ov::cuda::MemoryBlock;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;
using ov::vector::iVector2;
using posekit::test::hostView;

// Copies an image into a new device block one row at a time, because the block's pitch may be
// wider than a row of pixels. The caller's bpp has to be the byte size of one pixel of format C: 1
// for GRAY_8U, 4 for GRAY_32F.
template <ImageCode C> MemoryBlock upload(const ov::cuda::DevicePtr& device, const Image<C>& image, std::size_t bpp)
{
  MemoryBlock block(device, static_cast<std::size_t>(image.cols()) * bpp, static_cast<std::size_t>(image.rows()), 4u);
  for (int y = 0; y < image.rows(); ++y)
    std::memcpy(hostView<std::uint8_t>(block) + block.pitch() * static_cast<std::size_t>(y), image.rowPointer(y),
                static_cast<std::size_t>(image.cols()) * bpp);
  return block;
}

/// One rendering of the synthetic head, with both extractors on its model.
struct Scene
{
  // The emulated kernels are attached to the fake driver before the body runs, so Runtime::init
  // already finds both in place. The checker is painted before addView hands the view to the
  // model, and the render at the end supplies the image and depth that both extractors read.
  Scene() : emulation(fake)
  {
    ov::cuda::Runtime::init(false);
    auto view = headmodel_test::syntheticView(pose);
    // Squares alternate on the parity of x / 6 + y / 6: in row 0, x = 0 to 5 gives 50 and x = 6 to
    // 11 gives 210. The square borders are what the Laplacian responds to.
    for (int y = 0; y < view.rows(); ++y)
      for (int x = 0; x < view.cols(); ++x)
        for (int c = 0; c < 3; ++c)
          view.rowPointer(y)[3 * x + c] = ((x / 6 + y / 6) % 2) ? 210 : 50;
    model = std::make_shared<RenderedHeadModelPack::HeadModelV1>();
    model->addView(view);
    renderer.setRenderer(std::make_shared<RenderPack::Renderer_OpenGL_1_1>());
    renderer.setHeadModel(model);
    Image<GRAY_8U> frame(iVector2(320, 240));
    frame.setImageTransformChain(headmodel_test::syntheticViewChain());
    renderer.render(frame, pose, 0, rendered, mask, depth);
    // A limit of 180 degrees lets every normal pass, so the picks depend on the edge strength and
    // the spacing alone.
    settings.maxFeatureNormal = 180.0;
    settings.edgeThreshold = 0.5f;
    settings._maxNumFeatures = 20;
    settings.minFeatureSeparationMm = 1.0;
    settings.maxFeatureSeparationMm = 10.0;
  }
  // The destructor body runs before the members are destroyed, so the runtime is released while
  // the fake driver still exists. Extractors and blocks declared after the Scene in a test are
  // destroyed earlier still.
  ~Scene() { ov::cuda::Runtime::release(); }
  const ov::cuda::DevicePtr& device() const { return ov::cuda::Runtime::devices().at(0); }

  // Has to stay declared before emulation, which is constructed from it; members are built in
  // declaration order and destroyed in reverse.
  platform::gpu::fake::FakeCudaDriver fake;
  posekit::test::KernelEmulation emulation;
  const dEuclidean3D pose{ov::projgeom::RotationQuaternion<double>(0.0, 1.0, 0.0, 0.0), dVector3(0.0, 0.0, 0.5)};
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> model;
  RenderedHeadModelPack::TexturedMeshRenderer renderer;
  Image<GRAY_8U> rendered, mask;
  Image<GRAY_32F> depth;
  TrackingFeaturesExtractionSettings settings;
};

// The CPU extractor supplies the expected candidates. The picks are then recomputed from the
// device's own positions and threshold, so small floating-point differences already allowed by the
// tolerances cannot change which features are chosen.
TEST(TrackingFeaturesExtractorCUDAGl, CandidatesAreTheCpuExtractorsAndPicksFollowTheDeviceRule)
{
  Scene s;
  HeadTrackerPack::TrackingFeaturesExtractorCUDA gpu(s.device());
  gpu.setHeadModel(s.model);
  HeadTrackerPack::TrackingFeaturesExtractor cpu;
  cpu.setHeadModel(s.model);
  std::vector<HeadTrackerPack::FeatureCandidate> expected;
  cpu.findCandidateVertices(s.depth, s.pose, s.renderer, s.settings, expected);
  // More candidates than the maximum of 20 are required, so that the selection has something to
  // leave out.
  ASSERT_GT(expected.size(), 20u);

  const MemoryBlock image = upload(s.device(), s.rendered, 1);
  const MemoryBlock depth = upload(s.device(), s.depth, 4);
  // Room for every candidate, though at most 20 are picked: 4 bytes for an index and 8 for an x, y
  // pair of floats.
  MemoryBlock indices(s.device(), 4 * gpu.candidateCount()), positions(s.device(), 8 * gpu.candidateCount());
  const iVector2 size = s.rendered.size();
  const std::uint32_t n = gpu.extract(s.rendered.transformChain(), size, s.renderer.renderRect(), GRAY_8U, image,
                                      GRAY_32F, depth, 0.1f, 10.0f, s.pose, s.pose, s.settings, indices, positions);

  // The candidates, in candidate order.
  const std::uint32_t* kept = hostView<std::uint32_t>(*gpu.candidateIndices());
  const float* kept_xy = hostView<float>(*gpu.candidatePositions());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(kept[i], expected[i].vertex) << i;
    EXPECT_NEAR(kept_xy[2 * i], expected[i].x, 1e-3) << i;
    EXPECT_NEAR(kept_xy[2 * i + 1], expected[i].y, 1e-3) << i;
  }

  // The device rule on the host: the Laplacian of the rendering in the region (clamped reads),
  // its 7 x 7 maximum at each candidate above the threshold's whole grey levels, then the
  // passes from the largest spacing down.
  const ov::geom::iRect2D roi = s.renderer.renderRect();
  // Pixels outside the region stay 0, and they still count in the mean and deviation below.
  std::vector<int> lap(static_cast<std::size_t>(size[0] * size[1]), 0);
  const auto px = [&](int x, int y) {
    return int(s.rendered.rowPointer(std::clamp(y, 0, size[1] - 1))[std::clamp(x, 0, size[0] - 1)]);
  };
  double sum = 0.0, sq = 0.0;
  for (int y = roi.y(); y < roi.y() + roi.rows(); ++y)
    for (int x = roi.x(); x < roi.x() + roi.cols(); ++x) {
      // Eight times the centre minus its eight neighbours: 0 on flat areas. At a straight border,
      // a 210 pixel with three neighbours of 50 gives 1680 - 1200 = 480, stored as 255, while the
      // 50 pixel facing it gives 400 - 880 = -480, stored as 0. Only the bright side of an edge
      // responds.
      int v = 8 * px(x, y);
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
          if (i != 0 || j != 0)
            v -= px(x + i, y + j);
      lap[static_cast<std::size_t>(y * size[0] + x)] = std::clamp(v, 0, 255);
    }
  for (const int v : lap) {
    sum += v;
    sq += double(v) * v;
  }
  const double count = double(lap.size());
  // The max keeps rounding from passing a tiny negative variance to the square root when the image
  // is almost flat.
  const double mean = sum / count, sd = std::sqrt(std::max(sq / count - mean * mean, 0.0));
  EXPECT_NEAR(gpu.lastThreshold(), s.settings.edgeThreshold * sd + mean, 0.05);
  // Truncation makes the comparison one of whole grey levels: a threshold of 37.9 becomes 37, so a
  // maximum of 38 passes and 37 does not. The mask keeps the low byte only.
  const int threshold = static_cast<int>(gpu.lastThreshold()) & 0xFF;
  std::vector<std::pair<std::uint32_t, std::pair<float, float>>> above;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    // The device's own positions (single precision), equal to the CPU's within 0.001.
    const HeadTrackerPack::FeatureCandidate c{kept[k], kept_xy[2 * k], kept_xy[2 * k + 1], {0.0f, 0.0f}};
    // Under the default rounding mode nearbyint takes halves to the even neighbour, 2.5 to 2 and
    // 3.5 to 4, unlike std::round. Another rounding could shift the window by a pixel.
    const int cx = static_cast<int>(std::nearbyint(c.x)), cy = static_cast<int>(std::nearbyint(c.y));
    int m = 0;
    for (int j = -3; j <= 3; ++j)
      for (int i = -3; i <= 3; ++i)
        m = std::max(m, lap[static_cast<std::size_t>(std::clamp(cy + j, 0, size[1] - 1) * size[0] +
                                                     std::clamp(cx + i, 0, size[0] - 1))]);
    // Survivors are appended in candidate order, and the passes below depend on that order because
    // earlier entries win.
    if (m > threshold)
      above.push_back({c.vertex, {c.x, c.y}});
  }
  const auto c_pose = s.pose;
  // Turns the millimetre separations into pixels, the unit of the candidate distances. With a
  // scale of 0.6, for example, 1 mm and 10 mm become 0.6 and 6, and the passes use spacings 6, 5,
  // 4, 3, 2 and 1.
  const double scale = HeadTrackerPack::HeadPoseMinimizer::pixelScale(s.rendered.transformChain(), c_pose.translation()) / 1000.0;
  const float a = static_cast<float>(s.settings.minFeatureSeparationMm * scale);
  const float b = static_cast<float>(s.settings.maxFeatureSeparationMm * scale);
  std::vector<std::size_t> picked;
  std::vector<bool> taken(above.size(), false);
  // Each pass accepts candidates farther than the current spacing from everything picked so far,
  // including picks of earlier passes; the next pass relaxes the spacing by one pixel. It ends at
  // 20 picks or once the spacing drops below the minimum.
  for (float spacing = b; picked.size() < 20u && spacing >= a; spacing -= 1.0f)
    for (std::size_t k = 0; k < above.size() && picked.size() < 20u; ++k) {
      if (taken[k])
        continue;
      // With nothing picked yet the distance stays huge, so the first candidate is accepted in the
      // first pass.
      float d2 = FLT_MAX;
      for (const std::size_t p : picked) {
        const float dx = above[k].second.first - above[p].second.first;
        const float dy = above[k].second.second - above[p].second.second;
        d2 = std::min(d2, dx * dx + dy * dy);
      }
      // The comparison is strict: a candidate exactly 4 pixels from its nearest pick is refused at
      // spacing 4 and can enter at spacing 3.
      if (std::sqrt(d2) > spacing) {
        taken[k] = true;
        picked.push_back(k);
      }
    }
  // Fatal on a mismatch, because the loop below uses n to index picked.
  ASSERT_EQ(n, picked.size());
  EXPECT_GT(n, 5u);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The order of the picks is compared too, not just the set.
    EXPECT_EQ(hostView<std::uint32_t>(indices)[i], above[picked[i]].first) << i;
    EXPECT_EQ(hostView<float>(positions)[2 * i], above[picked[i]].second.first) << i;
  }

  // A region outside the image picks nothing.
  EXPECT_EQ(gpu.extract(s.rendered.transformChain(), size, ov::geom::iRect2D(400, 300, 10, 10), GRAY_8U, image,
                        GRAY_32F, depth, 0.1f, 10.0f, s.pose, s.pose, s.settings, indices, positions),
            0u);
}

TEST(TrackingFeaturesExtractorCUDAGl, MorePicksThanTheMaximumFailTheCheck)
{
  Scene s;
  HeadTrackerPack::TrackingFeaturesExtractorCUDA gpu(s.device());
  gpu.setHeadModel(s.model);
  // A picking that claims one feature more than it was allowed.
  s.fake.registerEntry("Vector", "select_sparse_vertices_deterministic_c10",
                       [](const platform::gpu::fake::LaunchInfo& info) {
                         // The launch's first parameter points to the kernel's parameter block.
                         // Its result address can be written directly because the fake driver's
                         // device memory is host memory. Only the count is written, which is
                         // enough to trip the check.
                         const auto& p = *static_cast<const ov::cuda::kernels::SelectSparseParams*>(info.parameters[0]);
                         *reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(p.result)) =
                             static_cast<std::uint32_t>(p.n + 1);
                       });
  const MemoryBlock image = upload(s.device(), s.rendered, 1);
  const MemoryBlock depth = upload(s.device(), s.depth, 4);
  MemoryBlock indices(s.device(), 4 * gpu.candidateCount()), positions(s.device(), 8 * gpu.candidateCount());
  // The exception type alone would not show which check failed, so the text of the condition is
  // matched as well. Rewording that condition in the extractor means changing the string here.
  try {
    gpu.extract(s.rendered.transformChain(), s.rendered.size(), s.renderer.renderRect(), GRAY_8U, image, GRAY_32F,
                depth, 0.1f, 10.0f, s.pose, s.pose, s.settings, indices, positions);
    ADD_FAILURE() << "accepted";
  } catch (const ov::debug::detail::CheckconditionException& e) {
    EXPECT_NE(e.message().toStdString().find("feature_count <= settings.maxNumFeatures()"), std::string::npos)
        << e.message().toStdString();
  }
}

} // namespace tracking_features_extractor_cuda_gl_test
