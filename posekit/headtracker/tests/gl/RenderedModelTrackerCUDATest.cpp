// The GPU rendered-model tracker against the fake CUDA driver with the emulated kernels,
// the renderers headless on Mesa: construction without CUDA, the renderer chosen by the
// driver version, the renderer check, the state before the first frame, the level image,
// the render pose, the per-size render targets, the debug images, and tracking the
// synthetic head, with both renderers.

#include "platform/gpu/fake/FakeCudaDriver.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/tests/support/HostBlocks.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/headtracker/RenderedModelTrackerCPU.h"
#include "posekit/headtracker/RenderedModelTrackerCUDA.h"
#include "posekit/headtracker/RenderedModelTrackerCUDAWorker.h"
#include "posekit/headtracker/tests/gl/PatientJoin.h"
#include "posekit/headtracker/tests/support/ReRenderedSequence.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"
#include "posekit/rendering/Renderer_OpenGL_1_5.h"
#include "posekit/rendering/Renderer_OpenGL_nVidia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace rendered_model_tracker_cuda_test {

using namespace HeadTrackerPack;
using headtracker_testing::reRenderedFrame;
using ov::projgeom::dEuclidean3D;
using ov::vector::iVector2;
using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::FakeDevice;
namespace ic = ov::image;

/// The GPU-vendor renderer with an empty vendor text, so that Mesa's context serves.
void useHeadlessRenderers()
{
  // The factory belongs to the class and not to one tracker, so it has to be set before a tracker
  // is made and cleared afterwards.
  RenderedModelTrackerCUDA::setRendererFactory([](bool old_driver) -> std::shared_ptr<RenderPack::Renderer> {
    if (old_driver)
      return std::make_shared<RenderPack::Renderer_OpenGL_1_5>();
    return std::make_shared<RenderPack::Renderer_OpenGL_nVidia>("");
  });
}

// Sets up a tracker on a fake driver of the given version, with emulated kernels and headless
// renderers. The order matters: driver, then emulation on top of it, then the renderer factory,
// and the tracker last, as it depends on the three. Teardown runs the other way round.
struct GpuRig
{
  explicit GpuRig(int driver_version)
      : fake({FakeDevice{}}, driver_version), emulation(fake),
        settings(std::make_shared<RdHeadTrackerSettings>())
  {
    useHeadlessRenderers();
    // The synthetic face's normals point into the head: every normal passes.
    settings->maxFeatureNormal().setRange(0.0f, 180.0f, false);
    settings->maxFeatureNormal().set(180.0f, true, false);
    // Made in the body and not in the initialiser list, because the renderer factory has to be in
    // place first.
    tracker = std::make_unique<RenderedModelTrackerCUDA>(settings);
    tracker->setHeadModel(headmodel_test::texturedSearchHead());
    // The timeout belongs to the worker, so it can be set once the tracker exists, and has to be
    // set again when the worker is replaced.
    patientWorker();
  }
  /// Mesa makes the GPU-vendor renderer's context for the first job's target slowly: the
  /// wait for a job is made long enough for it.
  void patientWorker() { tracker->worker().setJoinTimeout(headtracker_testing::kPatientJoinMilliseconds); }
  ~GpuRig()
  {
    // The tracker goes first, while the driver, the emulation and the factory it was built with
    // are still there.
    tracker.reset();
    // An empty factory undoes the class-wide setting, which would otherwise outlast the rig and
    // reach later tests.
    RenderedModelTrackerCUDA::setRendererFactory({});
  }

  // Declared first and so destroyed last: the emulation is built on it and the tracker runs
  // against it.
  FakeCudaDriver fake;
  posekit::test::KernelEmulation emulation;
  std::shared_ptr<RdHeadTrackerSettings> settings;
  std::unique_ptr<RenderedModelTrackerCUDA> tracker;
};

// The parameter is the driver version, which the tests hand to GpuRig.
class BothRenderers : public ::testing::TestWithParam<int>
{
};

INSTANTIATE_TEST_SUITE_P(DriverVersions, BothRenderers, ::testing::Values(2999, 3000),
                         [](const auto& info) { return "Driver" + std::to_string(info.param); });

TEST(RenderedModelTrackerCUDA, WithoutCudaConstructionFailsItsPrecondition)
{
  // Stands in place of the rig's fake driver for the length of the test, so that CUDA is reported
  // as unsupported.
  platform::gpu::fake::MissingCudaDriver missing;
  auto settings = std::make_shared<RdHeadTrackerSettings>();
  // A try block and not a throw macro, because the message is checked too.
  try {
    RenderedModelTrackerCUDA tracker(settings);
    ADD_FAILURE() << "constructed";
  } catch (const ov::debug::detail::PreconditionException& e) {
    // The text is searched for and not compared whole, so the message may carry more around it.
    EXPECT_NE(e.message().toStdString().find("Precondition failed: ov::cuda::Runtime::isSupported()"),
              std::string::npos)
        << e.message().toStdString();
  }
}

TEST_P(BothRenderers, TheDriverVersionChoosesTheRenderer)
{
  GpuRig rig(GetParam());
  EXPECT_EQ(rig.tracker->renderer()->name(), GetParam() >= 3000 ? "OpenGL nVidia" : "OpenGL 1.5");
  // Short depth values go with the older driver and its renderer, so both choices switch at the
  // same version.
  EXPECT_EQ(rig.tracker->usesShortDepth(), GetParam() < 3000);
  EXPECT_TRUE(rig.tracker->usesGpu());
}

TEST(RenderedModelTrackerCUDA, ARendererWithoutBufferObjectsIsRefusedAndNotInstalled)
{
  GpuRig rig(3000);
  // Kept to show below that the refused renderer did not replace the working one: the same object
  // must still be installed.
  const auto before = rig.tracker->renderer();
  try {
    rig.tracker->setRenderer(std::make_shared<RenderPack::Renderer_OpenGL_1_1>());
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RenderedModelTrackerCUDA requires a renderer that supports buffer objects!");
  }
  EXPECT_EQ(rig.tracker->renderer(), before);
}

TEST(RenderedModelTrackerCUDA, BeforeTheFirstFrameTheBrightnessIsNeutralAndTheDebugImagesEmpty)
{
  GpuRig rig(3000);
  EXPECT_EQ(rig.tracker->brightness(), 128.0);
  const auto images = rig.tracker->debugImages();
  ASSERT_EQ(images.size(), 4u);
  const auto& first = images.begin()->second;
  for (const auto& [name, image] : images) {
    // This compares pointers: before the first frame the four names lead to one empty image of 0
    // by 0.
    EXPECT_EQ(image, first) << name << ": one shared image";
    EXPECT_EQ(image->size(), iVector2(0, 0)) << name;
  }
  for (const char* name : {"Rendered Image", "Edge Image", "Depth Buffer", "Background Estimate"})
    EXPECT_TRUE(images.count(name)) << name;
}

TEST_P(BothRenderers, OneFrameAtAKnownPoseGivesInliersWhereTheTruthProjectsThem)
{
  GpuRig rig(GetParam());
  const dEuclidean3D truth = headmodel_test::faceOnPose(0.7, 0.05);
  const auto frame = reRenderedFrame(truth);
  // Previous pose and prediction are both the truth, so the errors below come from locating the
  // features.
  rig.tracker->track(frame, truth, truth);

  EXPECT_GT(rig.tracker->numTrackingFeatures(), 10u);
  ASSERT_GT(rig.tracker->numInlierFeatures(), 5u) << rig.tracker->numTrackingFeatures() << " located";
  EXPECT_EQ(rig.tracker->inlierFeatures().size(), rig.tracker->numInlierFeatures());
  const auto chain = rig.tracker->transformChain();
  for (const auto& f : rig.tracker->inlierFeatures()) {
    EXPECT_TRUE(f.inlier);
    // A feature's position is in head coordinates. The true pose takes it to the world and the
    // chain projects it into lens coordinates, where it must lie within 2 pixels of the located
    // point on each axis.
    const auto w = truth.transformPoint(ov::vector::dVector3(f.position.x(), f.position.y(), f.position.z()));
    const auto l = chain.l_from_w(w);
    EXPECT_NEAR(f.located.x(), l.x(), 2.0);
    EXPECT_NEAR(f.located.y(), l.y(), 2.0);
  }

  // The search size: searchSizeMm pixels at the head, plus the template.
  const double s = HeadPoseMinimizer::pixelScale(
                       chain, ic::coords::worldToCameraPose(chain, truth).translation()) / 1000.0;
  // The window is cut to a whole number after the template is added: 40 mm at 0.85 pixels per mm
  // with a template of 10 would give 44.
  const int w = static_cast<int>(rig.settings->searchSizeMm().value() * s +
                                 rig.settings->templateSize().value());
  EXPECT_EQ(rig.tracker->searchWindowSize(), std::make_pair(w, w));
  EXPECT_GT(rig.tracker->brightness(), 20.0);
  EXPECT_LT(rig.tracker->brightness(), 235.0);
  // Exactly 128 is what a tracker without a measurement answers, so a value inside the range but
  // different from it shows that the brightness was measured.
  EXPECT_NE(rig.tracker->brightness(), 128.0);
}

TEST_P(BothRenderers, TheLevelImageIsTheFrameScaledToTheLevel)
{
  GpuRig rig(GetParam());
  // A head of level 1: the frame halved, where the bilinear resize samples pixel centres too.
  double depth = 0.7;
  const auto probe = reRenderedFrame(headmodel_test::faceOnPose(depth));
  // Coming nearer by 1 cm at a time enlarges the head until level 1 is reached. The probe frame
  // lends its pyramid; the head drawn in it stays at 0.7 m.
  while (depth > 0.1 &&
         rig.tracker->computePyramidLevel(probe->sourceImage(), headmodel_test::faceOnPose(depth)) < 1)
    depth -= 0.01;
  const dEuclidean3D near = headmodel_test::faceOnPose(depth);
  const auto frame = reRenderedFrame(near);
  rig.tracker->track(frame, near, near);
  const std::int32_t level = rig.tracker->lastPyramidLevel();
  // The comparison below holds for a frame halved once, so any other level stops the test.
  ASSERT_EQ(level, 1);
  // No previous level is passed, since this was the tracker's first frame.
  EXPECT_EQ(level, rig.tracker->computePyramidLevel(frame->sourceImage(), near));
  const auto image = frame->sourceImage().grayImageAtLevel(0);
  // The shift halves the size once per level: 640 by 480 at level 1 gives 320 by 240.
  const iVector2 size(image->cols() >> level, image->rows() >> level);
  EXPECT_EQ(rig.tracker->lastLevelSize(), size);

  ic::Image<ic::GRAY_8U> expected(size);
  // The reference is made on the host from level 0 with bilinear sampling.
  ic::ops::geom::resize(*image, image->rect(), expected, ic::ops::InterpolationMode::linear());
  const auto block = rig.tracker->lastLevelImage();
  ASSERT_TRUE(block);
  int worst = 0;
  for (int y = 0; y < size[1]; ++y) {
    // Rows are pitch bytes apart, which may be more than the width, so each row's start is worked
    // out from the pitch. The host can read the block directly because the driver is a fake.
    const auto* row = posekit::test::hostView<std::uint8_t>(*block) + block->pitch() * static_cast<std::size_t>(y);
    for (int x = 0; x < size[0]; ++x)
      worst = std::max(worst, std::abs(int(row[x]) - int(expected.rowPointer(y)[x])));
  }
  // One grey level of difference is allowed for rounding. The largest error is gathered first, so
  // that a mismatch gives one failure and not one per pixel.
  EXPECT_LE(worst, 1);
  // The chain maps the level's pixels as the pyramid's level chain does.
  const auto p = rig.tracker->transformChain().l_from_p(ov::vector::dVector2(10.0, 20.0));
  // The resized image carries a chain adjusted to its new size, which makes it the reference for
  // the tracker's own.
  const auto q = expected.transformChain().l_from_p(ov::vector::dVector2(10.0, 20.0));
  EXPECT_NEAR(p.x(), q.x(), 1e-9);
  EXPECT_NEAR(p.y(), q.y(), 1e-9);
}

TEST(RenderedModelTrackerCUDA, TheFirstFrameTakesNoPreviousLevelAndLaterFramesTheLastOne)
{
  GpuRig rig(2999);
  const auto frame = reRenderedFrame(headmodel_test::faceOnPose(0.7));
  const auto& pyramid = frame->sourceImage();
  RenderedModelTrackerCUDA& t = *rig.tracker;
  // A head of level 1, and a nearer one whose level differs with and without that level
  // as the previous.
  double far_depth = 1.5;
  // The search starts far away and comes nearer in 5 mm steps; without a previous level the answer
  // depends on the pose and the pyramid alone.
  while (far_depth > 0.1 && t.computePyramidLevel(pyramid, headmodel_test::faceOnPose(far_depth)) < 1)
    far_depth -= 0.005;
  const dEuclidean3D first = headmodel_test::faceOnPose(far_depth);
  ASSERT_EQ(t.computePyramidLevel(pyramid, first), 1);
  double depth = far_depth;
  // This finds a depth where level 1 as the previous changes the answer, as otherwise the choices
  // with and without hysteresis could not be told apart.
  while (depth > 0.1 && t.computePyramidLevel(pyramid, headmodel_test::faceOnPose(depth), 1) ==
                            t.computePyramidLevel(pyramid, headmodel_test::faceOnPose(depth)))
    depth -= 0.005;
  ASSERT_GT(depth, 0.1);
  const dEuclidean3D second = headmodel_test::faceOnPose(depth);
  const int fresh = t.computePyramidLevel(pyramid, second);
  ASSERT_NE(fresh, 1);

  // The first frame at the nearer pose chooses without hysteresis.
  t.track(frame, second, second);
  // The many calls of computePyramidLevel above leave no previous level behind: the first tracked
  // frame still chooses afresh.
  EXPECT_EQ(t.lastPyramidLevel(), fresh);
  t.track(frame, first, first);
  EXPECT_EQ(t.lastPyramidLevel(), t.computePyramidLevel(pyramid, first, fresh));
  t.track(frame, second, second);
  // The inner call works out the level of the frame before, which is the previous level for this
  // one. Each expected value thus follows from the chain fresh, first pose, second pose.
  EXPECT_EQ(t.lastPyramidLevel(), t.computePyramidLevel(pyramid, second, t.computePyramidLevel(pyramid, first, fresh)));
}

TEST(RenderedModelTrackerCUDA, APreviousPoseWithinTheThresholdReusesTheRenderPose)
{
  GpuRig rig(2999);
  RenderedModelTrackerCUDA& t = *rig.tracker;
  const dEuclidean3D truth = headmodel_test::faceOnPose(0.7);
  // The prediction differs from the truth in depth and yaw, so the check below can tell which of
  // the two poses the rendering was derived from.
  const dEuclidean3D predicted = headmodel_test::faceOnPose(0.69, 0.02);
  const auto frame = reRenderedFrame(truth);
  t.track(frame, truth, predicted);
  // The first frame renders at the pose derived from the prediction.
  EXPECT_EQ(t.lastRequestedRenderPose(), RenderedHeadModelTracker::dampVerticalRotation(predicted));
  const dEuclidean3D rendered = t.renderPose();
  EXPECT_EQ(rendered, t.lastRequestedRenderPose());

  struct Case
  {
    double threshold;
    ov::vector::dVector3 shift;
    bool reused;
  };
  const ov::vector::dVector3 none(0.0, 0.0, 0.0);
  // With a threshold of 5 mm, a shift of 1 mm reuses the pose and one of 10 mm does not. With a
  // threshold of 0 an unmoved pose is still reused, so the limit itself counts as within, while a
  // shift of 1e-9 m is already too far.
  for (const Case& c : {Case{0.005, ov::vector::dVector3(0.001, 0.0, 0.0), true},
                        Case{0.005, ov::vector::dVector3(0.01, 0.0, 0.0), false},
                        Case{0.0, none, true},
                        Case{0.0, ov::vector::dVector3(1e-9, 0.0, 0.0), false}}) {
    rig.settings->discreteRenderingThreshold().set(static_cast<float>(c.threshold), true, false);
    // The shift is applied to the pose rendered last, whatever the case before left there, so its
    // length is exactly the distance held against the threshold.
    const dEuclidean3D before = t.renderPose();
    const dEuclidean3D previous(before.rotation(), before.translation() + c.shift);
    t.track(frame, previous, previous);
    if (c.reused)
      EXPECT_EQ(t.lastRequestedRenderPose(), before) << c.threshold << " " << c.shift.x();
    else
      EXPECT_EQ(t.lastRequestedRenderPose(), RenderedHeadModelTracker::dampVerticalRotation(previous))
          << c.threshold << " " << c.shift.x();
  }

  // A new device part starts with a first frame again.
  t.setCudaDevice(ov::cuda::Runtime::devices().at(0));
  // The change of device brings a new worker, which does not have the longer timeout the rig gave
  // to the old one.
  rig.patientWorker();
  t.track(frame, truth, predicted);
  // Taken from the prediction again and not from the previous pose, as for the very first frame.
  EXPECT_EQ(t.lastRequestedRenderPose(), RenderedHeadModelTracker::dampVerticalRotation(predicted));
  EXPECT_GT(t.numInlierFeatures(), 5u);
}

TEST_P(BothRenderers, AFrameSizeChangeMakesANewRenderTargetAndKeepsTheOld)
{
  GpuRig rig(GetParam());
  RenderedModelTrackerCUDA& t = *rig.tracker;
  const dEuclidean3D truth = headmodel_test::faceOnPose(0.7);
  t.track(reRenderedFrame(truth), truth, truth);
  EXPECT_EQ(t.renderTargetCount(), 1u);
  EXPECT_EQ(t.worker().renderTargetBindings(), 1);
  // Same size as before: the target stays bound and the last frame can be used for the motion.
  t.track(reRenderedFrame(truth, {.seed = 2}), truth, truth);
  EXPECT_TRUE(t.worker().lastJobComputedMotion());
  EXPECT_EQ(t.worker().renderTargetBindings(), 1);

  t.track(reRenderedFrame(truth, {.seed = 3, .width = 320, .height = 240}), truth, truth);
  // A count of 2 shows that the target of the first size is kept beside the new one.
  EXPECT_EQ(t.renderTargetCount(), 2u);
  EXPECT_EQ(t.worker().renderTargetBindings(), 2) << "bound again";
  EXPECT_FALSE(t.worker().lastJobComputedMotion()) << "no motion across sizes";
  EXPECT_GT(t.numInlierFeatures(), 3u);
  // The second frame of the new size has a last frame to match it, so the motion is computed
  // again.
  t.track(reRenderedFrame(truth, {.seed = 4, .width = 320, .height = 240}), truth, truth);
  EXPECT_TRUE(t.worker().lastJobComputedMotion());
}

TEST_P(BothRenderers, TheDebugImagesShowTheLastFramesBuffers)
{
  GpuRig rig(GetParam());
  const dEuclidean3D truth = headmodel_test::faceOnPose(0.7);
  const auto frame = reRenderedFrame(truth);
  rig.tracker->track(frame, truth, truth);
  const auto images = rig.tracker->debugImages();
  ASSERT_EQ(images.size(), 4u);
  const iVector2 size = rig.tracker->lastLevelSize();
  for (const auto& [name, image] : images) {
    EXPECT_EQ(image->size(), size) << name;
    // The static casts below are unchecked and rely on this image code.
    EXPECT_EQ(image->imageCode(), ic::GRAY_8U) << name;
  }
  const auto& rendered = static_cast<const ic::Image<ic::GRAY_8U>&>(*images.at("Rendered Image"));
  const auto& depth = static_cast<const ic::Image<ic::GRAY_8U>&>(*images.at("Depth Buffer"));
  const auto& background = static_cast<const ic::Image<ic::GRAY_8U>&>(*images.at("Background Estimate"));
  const auto& edges = static_cast<const ic::Image<ic::GRAY_8U>&>(*images.at("Edge Image"));
  // The head's centre: drawn, near; the corner: nothing drawn, far.
  const auto centre = rig.tracker->transformChain().p_from_l(
      rig.tracker->transformChain().l_from_w(truth.translation()));
  // The head's origin is projected to the lens and then to the level's pixels, and cut to whole
  // indices: 160.7 becomes column 160.
  const int cx = static_cast<int>(centre.x()), cy = static_cast<int>(centre.y());
  EXPECT_GT(rendered.rowPointer(cy)[cx], 0);
  EXPECT_EQ(rendered.rowPointer(2)[2], 0);
  // Depth is shown as grey, with 255 for the far end where nothing was drawn, so the head must be
  // darker than that.
  EXPECT_LT(depth.rowPointer(cy)[cx], 250);
  EXPECT_EQ(depth.rowPointer(2)[2], 255);
  // The first frame's background is its blurred level image.
  const auto level = frame->sourceImage().grayImageAtLevel(rig.tracker->lastPyramidLevel());
  // Column 5 at half height lies near the left border, away from the head's centre. The wide
  // tolerance leaves room for the blur.
  EXPECT_NEAR(background.rowPointer(size[1] / 2)[5], level->rowPointer(size[1] / 2)[5], 40);
  int edge_pixels = 0;
  for (int y = 0; y < size[1]; ++y)
    for (int x = 0; x < size[0]; ++x)
      edge_pixels += edges.rowPointer(y)[x] > 0;
  EXPECT_GT(edge_pixels, 50);
}

TEST_P(BothRenderers, TheTrackerFollowsTheSyntheticHeadAsTheCpuTrackerDoes)
{
  GpuRig rig(GetParam());
  // Sharing the rig's settings gives both trackers the same search size, template and normal
  // limits, so their inlier counts can be compared.
  RenderedModelTrackerCPU cpu(rig.settings);
  cpu.setHeadModel(headmodel_test::texturedSearchHead());
  // This is also the truth of frame 0, where the yaw is 0 and the depth 0.7 m.
  dEuclidean3D previous = headmodel_test::faceOnPose(0.7);
  for (int i = 0; i < 30; ++i) {
    // The yaw swings by up to 0.1 rad, about 6 degrees, while the depth grows to 0.758 m at frame
    // 29.
    const double yaw = 0.1 * std::sin(i * 0.2);
    dEuclidean3D truth = headmodel_test::faceOnPose(0.7 + 0.002 * i, yaw);
    const auto frame = reRenderedFrame(truth, {.gain = headtracker_testing::driftGain(i),
                                               .seed = static_cast<std::uint32_t>(i + 1)});
    // Both trackers get the true poses and never their own estimates, so an error in one frame
    // does not carry over to the next through the poses.
    rig.tracker->track(frame, previous, truth);
    cpu.track(frame, previous, truth);
    // This also guards the median and the largest error below, which need a list that is not
    // empty.
    ASSERT_GT(rig.tracker->numInlierFeatures(), 5u) << "frame " << i;
    const auto chain = rig.tracker->transformChain();
    std::vector<double> err;
    for (const auto& f : rig.tracker->inlierFeatures()) {
      const auto l = chain.l_from_w(truth.transformPoint(ov::vector::dVector3(f.position.x(), f.position.y(), f.position.z())));
      err.push_back(std::hypot(f.located.x() - l.x(), f.located.y() - l.y()));
    }
    // Sorting puts the median in the middle and the largest error at the end.
    std::sort(err.begin(), err.end());
    EXPECT_LT(err[err.size() / 2], 1.5) << "frame " << i << ": the median inlier's error";
    EXPECT_LT(err.back(), 12.0) << "frame " << i << ": about the RANSAC threshold";
    // The band is half of the CPU tracker's count plus 3: with 20 inliers there, 7 to 33 are
    // accepted here. The 3 keeps it from getting too narrow for small counts.
    EXPECT_NEAR(static_cast<double>(rig.tracker->numInlierFeatures()),
                static_cast<double>(cpu.numInlierFeatures()),
                0.5 * static_cast<double>(cpu.numInlierFeatures()) + 3.0)
        << "frame " << i;
    // Set after both trackers have run, so that the next frame starts from this one's truth.
    previous = truth;
  }
}

} // namespace rendered_model_tracker_cuda_test
