// The GPU tracking state and the frame-to-frame tracker on the GPU rendered-model tracker,
// against the fake CUDA driver with the emulated kernels, headless: the state installs the
// GPU tracker and moves it to another device; the frame-to-frame tracker follows 30 frames
// of the synthetic head as it turns and moves, near the truth and near the CPU tracker's
// poses.

#include "platform/gpu/fake/FakeCudaDriver.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/headmodel/BoostRNG.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/PoseLimits.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/RdHeadTrackerStateV3.h"
#include "posekit/headtracker/RdHeadTrackerV3.h"
#include "posekit/headtracker/RenderedModelTrackerCPU.h"
#include "posekit/headtracker/RenderedModelTrackerCUDA.h"
#include "posekit/headtracker/RenderedModelTrackerCUDAWorker.h"
#include "posekit/headtracker/tests/gl/PatientJoin.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/headtracker/tests/support/ReRenderedSequence.h"
#include "posekit/headtracker/tests/support/ScriptedStates.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/rendering/Renderer_OpenGL_1_5.h"
#include "posekit/rendering/Renderer_OpenGL_nVidia.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace rd_head_tracker_cuda_gl_test {

using namespace HeadTrackerPack;
using ov::projgeom::dEuclidean3D;
using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::FakeDevice;

constexpr double kDegree = std::numbers::pi / 180.0;

/// The fake driver with the emulated kernels, and the renderers Mesa serves.
struct FakeGpu
{
  explicit FakeGpu(int driver_version, int devices = 1)
      : fake(std::vector<FakeDevice>(static_cast<std::size_t>(devices)), driver_version), emulation(fake)
  {
    RenderedModelTrackerCUDA::setRendererFactory([](bool old_driver) -> std::shared_ptr<RenderPack::Renderer> {
      if (old_driver)
        return std::make_shared<RenderPack::Renderer_OpenGL_1_5>();
      return std::make_shared<RenderPack::Renderer_OpenGL_nVidia>("");
    });
  }
  ~FakeGpu() { RenderedModelTrackerCUDA::setRendererFactory({}); }
  FakeCudaDriver fake;
  posekit::test::KernelEmulation emulation;
};

TEST(RdHeadTrackerStateCUDA, InstallsTheGpuTrackerAndMovesItToAnotherDevice)
{
  FakeGpu gpu(3000, 2);
  testing_support::FakeVideoPipe pipe;
  headtracker_testing::ScriptedStateFactory factory;
  factory.make = [](HeadTrackerV4* processor, int id) -> std::shared_ptr<HeadTrackerState> {
    if (id == 4)
      return std::make_shared<RdHeadTrackerStateCUDA>(processor);
    return nullptr;
  };
  HeadTrackerV4 processor(pipe, factory, headtracker_testing::kUninstalledSet);
  auto& state = dynamic_cast<RdHeadTrackerStateCUDA&>(*processor.state(4));
  EXPECT_EQ(state.name(), "TRACK");
  auto* tracker = dynamic_cast<RenderedModelTrackerCUDA*>(state.tracker().headModelTracker().get());
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(tracker->settings(), processor.settings()->rdHeadTrackerSettings());

  const auto& devices = ov::cuda::Runtime::devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(tracker->cudaDevice(), devices[0]);
  state.setCudaDevice(devices[1]);
  EXPECT_EQ(tracker->cudaDevice(), devices[1]);
  EXPECT_EQ(tracker->renderer()->name(), "OpenGL nVidia");
}

TEST(RdHeadTrackerStateCUDA, WithoutCudaTheStateCannotBeMade)
{
  platform::gpu::fake::MissingCudaDriver missing;
  testing_support::FakeVideoPipe pipe;
  headtracker_testing::ScriptedStateFactory factory;
  HeadTrackerV4 processor(pipe, factory, headtracker_testing::kUninstalledSet);
  EXPECT_THROW(RdHeadTrackerStateCUDA state(&processor), ov::debug::detail::PreconditionException);
}

/// Frame i: yaw ±15°, x ±3 cm, depth 0.65 to 0.8 m.
dEuclidean3D truthAt(int i)
{
  const double phase = 2.0 * std::numbers::pi * i / 30.0;
  const double yaw = 15.0 * kDegree * std::sin(phase);
  const double depth = 0.72 - 0.07 * std::sin(phase + 0.5);
  const dEuclidean3D face = headmodel_test::faceOnPose(depth, yaw);
  return dEuclidean3D(face.rotation(),
                      ov::vector::dVector3(0.03 * std::sin(phase + 1.0), 0.0, face.translation()[2]));
}

struct FrameTracker
{
  FrameTracker(const std::shared_ptr<RdHeadTrackerSettings>& settings, std::shared_ptr<HeadModelTracker> rendered)
      : tracker(nullptr, std::make_shared<HeadModelBuilderThread>(), settings)
  {
    tracker.setHeadModelTracker(std::move(rendered));
    tracker.setHeadModel(headmodel_test::texturedSearchHead());
    // The synthetic face faces the camera with its z axis pointing at it (see the CPU
    // frame-to-frame tests): only the exactly opposite head axis is refused.
    PoseLimits limits = tracker.poseLimits();
    limits.setMaxAngleHeadCamZAxes(std::numbers::pi);
    tracker.setPoseLimits(limits);
  }
  RdHeadTrackerV3 tracker;
};

class FrameToFrame : public ::testing::TestWithParam<int>
{
};

INSTANTIATE_TEST_SUITE_P(DriverVersions, FrameToFrame, ::testing::Values(2999, 3000),
                         [](const auto& info) { return "Driver" + std::to_string(info.param); });

TEST_P(FrameToFrame, TheGpuTrackerFollowsTheHeadNearTheTruthAndTheCpuTracker)
{
  FakeGpu gpu(GetParam());
  auto settings = std::make_shared<RdHeadTrackerSettings>();
  // The synthetic face's normals point into the head: every normal passes.
  settings->maxFeatureNormal().setRange(0.0f, 180.0f, false);
  settings->maxFeatureNormal().set(180.0f, true, false);
  auto gpu_tracker = std::make_shared<RenderedModelTrackerCUDA>(settings);
  // Mesa makes the GPU-vendor renderer's context for the first job slowly.
  gpu_tracker->worker().setJoinTimeout(headtracker_testing::kPatientJoinMilliseconds);
  FrameTracker on_gpu(settings, gpu_tracker);
  FrameTracker on_cpu(settings, std::make_shared<RenderedModelTrackerCPU>(settings));

  const auto chain = headtracker_testing::reRenderedFrame(truthAt(0))->sourceImage().sourceImage()->transformChain();
  BoostRNG::instance().seed(10);
  on_gpu.tracker.startTracking(truthAt(0));
  on_cpu.tracker.startTracking(truthAt(0));
  struct
  {
    double lateral = 0.0, depth = 0.0, angle = 0.0, against_cpu = 0.0;
  } worst;
  for (int i = 0; i < 30; ++i) {
    const auto frame = headtracker_testing::reRenderedFrame(
        truthAt(i), {.gain = headtracker_testing::driftGain(i), .seed = static_cast<std::uint32_t>(i + 1), .index = i});
    const auto g = on_gpu.tracker.track(frame);
    const auto c = on_cpu.tracker.track(frame);
    ASSERT_TRUE(g->valid) << "frame " << i;
    const dEuclidean3D c_pose = ov::image::coords::worldToCameraPose(chain, g->w_RT_h);
    const dEuclidean3D c_truth = ov::image::coords::worldToCameraPose(chain, truthAt(i));
    const auto d = c_pose.translation() - c_truth.translation();
    const auto q = c_pose.inverse().compose(c_truth).rotation();
    const auto e = g->w_RT_h.translation() - c->w_RT_h.translation();
    worst.lateral = std::max(worst.lateral, std::hypot(d[0], d[1]));
    worst.depth = std::max(worst.depth, std::abs(d[2]));
    worst.angle = std::max(worst.angle, 2.0 * std::acos(std::min(1.0, std::abs(q.w()))));
    worst.against_cpu = std::max(worst.against_cpu, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
  }
  // The CPU tracker's sequence bounds across and in depth; the angle and the distance from the
  // CPU tracker's poses (mostly depth) a little wider.
  EXPECT_LT(worst.lateral, 0.005);
  EXPECT_LT(worst.depth, 0.015);
  EXPECT_LT(worst.angle, 4.0 * kDegree);
  EXPECT_LT(worst.against_cpu, 0.02);
  std::printf("worst: %.2f mm across, %.2f mm in depth, %.2f degrees, %.2f mm from the CPU tracker\n",
              worst.lateral * 1000, worst.depth * 1000, worst.angle / kDegree, worst.against_cpu * 1000);
}

} // namespace rd_head_tracker_cuda_gl_test
