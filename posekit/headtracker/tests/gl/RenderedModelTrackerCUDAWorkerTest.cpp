// The GPU tracker's worker thread and its job steps, against the fake CUDA driver with the
// emulated kernels, headless on Mesa: the job protocol (numbered jobs, the time-out, late
// results dropped, a failing job, the end of the thread, model and renderer changes
// against running jobs, destruction during a job, forgetting the previous frame), the
// steps' rules (too few features, the peak covariance, the RANSAC preconditions and inlier
// list, the affine check, the brightness, an empty rendering region), and the page-locked
// staging of frames with padded rows.

#include "platform/gpu/fake/FakeCudaDriver.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/headtracker/RenderedModelTrackerCUDA.h"
#include "posekit/headtracker/RenderedModelTrackerCUDAWorker.h"
#include "posekit/headtracker/tests/FatalErrorTesting.h"
#include "posekit/headtracker/tests/Gate.h"
#include "posekit/headtracker/tests/gl/PatientJoin.h"
#include "posekit/headtracker/tests/support/ReRenderedSequence.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/rendering/Renderer_OpenGL_1_5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace rendered_model_tracker_cuda_worker_test {

using namespace HeadTrackerPack;
using Worker = RenderedModelTrackerCUDA::WorkerThread;
using headtracker_testing::expectFatal;
using headtracker_testing::reRenderedFrame;
using ov::projgeom::dEuclidean3D;
using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::FakeDevice;
namespace ic = ov::image;

using headtracker_testing::kPatientJoinMilliseconds;

/// The tracker on the OpenGL 1.5 renderer (driver 2999), whose context Mesa makes at once.
struct Rig
{
  // The members are built in declaration order, so the fake driver and the kernel emulation are in
  // place before the body makes the tracker that uses them. The driver takes the device by value
  // here, so a test sets the device's fields before it makes the rig.
  explicit Rig(FakeDevice device = {})
      : fake({device}, 2999), emulation(fake), settings(std::make_shared<RdHeadTrackerSettings>())
  {
    // The factory is static state of the tracker class, not of one tracker. It is set before the
    // tracker is made, so that a renderer the tracker asks for from then on is this one.
    RenderedModelTrackerCUDA::setRendererFactory(
        [](bool) -> std::shared_ptr<RenderPack::Renderer> { return std::make_shared<RenderPack::Renderer_OpenGL_1_5>(); });
    // The range is widened before the value is set, so that 180 lies inside it.
    settings->maxFeatureNormal().setRange(0.0f, 180.0f, false);
    settings->maxFeatureNormal().set(180.0f, true, false);
    tracker = std::make_unique<RenderedModelTrackerCUDA>(settings);
    tracker->setHeadModel(headmodel_test::texturedSearchHead());
    // Jobs finish well inside this on any machine; the time-out test sets its own.
    tracker->worker().setJoinTimeout(kPatientJoinMilliseconds);
  }
  // The tracker goes first, while the driver and the emulation still live. The factory is then
  // cleared because, being static, it would carry over into the next test.
  ~Rig()
  {
    tracker.reset();
    RenderedModelTrackerCUDA::setRendererFactory({});
  }
  // The frame is rendered at the very pose that is passed for both pose arguments, so tracking
  // starts from the right answer. Tests vary the seed from frame to frame.
  void track(const dEuclidean3D& pose, std::uint32_t seed = 1)
  {
    tracker->track(reRenderedFrame(pose, {.seed = seed}), pose, pose);
  }
  /// Waits until every triggered job has finished (at most 10 s).
  void settle()
  {
    // Running out of tries is not reported: the method just returns, and the checks after the call
    // have to notice a job that is still running.
    for (int i = 0; i < 1000 && !tracker->worker().isIdle(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The order matters in both directions: the emulation is constructed from the driver, and
  // destruction runs from the last member back to the first.
  FakeCudaDriver fake;
  posekit::test::KernelEmulation emulation;
  std::shared_ptr<RdHeadTrackerSettings> settings;
  std::unique_ptr<RenderedModelTrackerCUDA> tracker;
};

const dEuclidean3D kFace = headmodel_test::faceOnPose(0.7);

TEST(RenderedModelTrackerCUDAWorker, IsNamedAndRunsUntilItsThreadEnds)
{
  Rig rig;
  EXPECT_EQ(rig.tracker->worker().name(), "Rendered Model Tracker (CUDA) - Worker Thread");
  EXPECT_TRUE(rig.tracker->worker().isRunning());
}

TEST(RenderedModelTrackerCUDAWorker, AJobHeldBeyondTheTimeOutGivesEmptyListsAndItsLateResultIsDropped)
{
  Rig rig;
  Worker& worker = rig.tracker->worker();
  // The hook sleeps 1300 ms against a time-out of 1000 ms, so the join gives up about 300 ms
  // before the hook returns and the job can go on.
  worker.setJoinTimeout(1000);
  worker.setJobHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(1300)); });
  rig.track(kFace);
  EXPECT_EQ(rig.tracker->numTrackingFeatures(), 0u);
  EXPECT_EQ(rig.tracker->numInlierFeatures(), 0u);
  EXPECT_EQ(rig.tracker->brightness(), 128.0) << "the previous result's";
  // Without this wait the join below could come before the late job has finished, and would then
  // not show what becomes of its result.
  rig.settle();
  // The late job found features, but its result never reaches a join.
  const Worker::Results late = worker.joinJob();
  EXPECT_TRUE(late.features.empty());
  EXPECT_FALSE(late.rendered);

  // The sleep and the short time-out are both undone, or the next frame would run into the same
  // time-out.
  worker.setJobHook({});
  worker.setJoinTimeout(kPatientJoinMilliseconds);
  rig.track(kFace, 2);
  EXPECT_GT(rig.tracker->numInlierFeatures(), 5u) << "the next job's own result";
}

TEST(RenderedModelTrackerCUDAWorker, AJobThatThrowsEndsTheWaitAtOnceAndThenTheThread)
{
  Rig rig;
  Worker& worker = rig.tracker->worker();
  worker.setJobHook([] { throw std::runtime_error("job failed"); });
  // With a time-out far beyond any frame, a wait that ends within half of it ended at the
  // failure, not at the time-out, however slow the machine.
  worker.setJoinTimeout(120000);
  // A steady clock is used because a change of the system time must not disturb the measured
  // interval.
  const auto start = std::chrono::steady_clock::now();
  rig.track(kFace);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
      << "joinJob did not wait for the time-out";
  // The join returns on the failure, which may be a little before the thread has ended, so the end
  // is polled for, up to 3000 × 10 ms = 30 s.
  for (int i = 0; i < 3000 && worker.isRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(worker.isRunning());
  // The failing frame itself returned normally. It is the calls after the thread's end that are
  // fatal, both for a whole frame and for a bare join.
  expectFatal([&] { rig.track(kFace); }, "Precondition failure: _running");
  expectFatal([&] { (void)worker.joinJob(); }, "Precondition failure: _running");
}

TEST(RenderedModelTrackerCUDAWorker, AFailedJobIsJoinedEvenWhenItsThreadEndedBeforeTheJoin)
{
  Rig rig;
  Worker& worker = rig.tracker->worker();
  rig.track(kFace); // starts the thread, with one good result
  ASSERT_GT(rig.tracker->numInlierFeatures(), 5u);
  worker.setJobHook([] { throw std::runtime_error("job failed"); });
  // The frame thread is slow to come to its join: the job has failed and the thread has
  // ended first. The hook throws before the job reads its input.
  worker.trigger(0, ic::coords::ImageTransformChain(), ov::vector::iVector2(0, 0), nullptr, kFace, kFace);
  for (int i = 0; i < 3000 && worker.isRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(worker.isRunning());
  // The failed job is still owed one join, which gives empty lists although the thread is gone.
  // That join uses the job up, so the second one finds nothing outstanding and meets the
  // precondition on the running thread.
  const Worker::Results failed = worker.joinJob();
  EXPECT_TRUE(failed.features.empty());
  EXPECT_TRUE(failed.inliers.empty());
  expectFatal([&] { (void)worker.joinJob(); }, "Precondition failure: _running");
}

TEST(RenderedModelTrackerCUDAWorker, AHeadModelChangeUploadsTheMeshAndWaitsForARunningJob)
{
  Rig rig;
  Worker& worker = rig.tracker->worker();
  rig.track(kFace);
  // The count so far is taken as a baseline, since the test does not depend on how many uploads
  // the setup and the first frame needed. The later checks compare differences of one and two.
  const int uploads = worker.meshUploads();
  EXPECT_GE(uploads, 1);
  rig.tracker->setHeadModel(headmodel_test::texturedSearchHead());
  EXPECT_EQ(worker.meshUploads(), uploads + 1) << "between frames: at once";

  headtracker_testing::Gate gate;
  std::atomic<bool> job_started{false};
  worker.setJobHook([&] {
    job_started = true;
    gate.pass();
  });
  std::thread frame([&] { rig.track(kFace, 2); });
  // The change must not start before the job is inside the hook. Otherwise it could finish ahead
  // of the job and there would be no wait to observe.
  while (!job_started)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> changed{false};
  std::thread change([&] {
    rig.tracker->setHeadModel(headmodel_test::texturedSearchHead());
    changed = true;
  });
  // This gives a change that does not wait time to finish and be caught. A slow machine cannot
  // make the check fail wrongly, because the gate stays shut until the checks are done.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(changed) << "the model change waits for the job";
  EXPECT_EQ(worker.meshUploads(), uploads + 1);
  gate.open();
  frame.join();
  change.join();
  EXPECT_TRUE(changed);
  EXPECT_EQ(worker.meshUploads(), uploads + 2);
  // The hook refers to the gate and the flag by reference, and these locals are destroyed before
  // the rig, which was declared first. It is removed before the next job runs.
  worker.setJobHook({});
  rig.track(kFace, 3);
  EXPECT_GT(rig.tracker->numInlierFeatures(), 5u) << "the new model tracks";
}

TEST(RenderedModelTrackerCUDAWorker, ARendererChangeWaitsForARunningJobAndTheNextFrameDrawsWithTheNewOne)
{
  Rig rig;
  Worker& worker = rig.tracker->worker();
  rig.track(kFace);
  // Holding a shared pointer keeps the first renderer alive after the change, so the comparison
  // below cannot be fooled by a new object at the same address.
  const std::shared_ptr<RenderPack::Renderer> first = rig.tracker->renderer();
  const auto second = std::make_shared<RenderPack::Renderer_OpenGL_1_5>();
  second->setAutoRegistration(true); // as the tracker sets up its own

  headtracker_testing::Gate gate;
  std::atomic<bool> job_started{false};
  std::shared_ptr<RenderPack::Renderer> drawn_with;
  worker.setJobHook([&] {
    job_started = true;
    gate.pass();
    drawn_with = rig.tracker->texturedMeshRenderer()->renderer();
  });
  std::thread frame([&] { rig.track(kFace, 2); });
  while (!job_started)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The held job goes on once the change waits for it, or once the change is done without
  // waiting: either way the job then sees which renderer it draws with.
  worker.setExclusionHook([&] { gate.open(); });
  std::thread change([&] {
    rig.tracker->setRenderer(second);
    gate.open();
  });
  // The worker writes drawn_with during the job, so it is read further down, after the frame
  // thread, which waits for that job, has been joined.
  frame.join();
  change.join();
  worker.setJobHook({});
  worker.setExclusionHook({});
  EXPECT_EQ(drawn_with, first) << "the renderer changed under a running job";
  EXPECT_EQ(rig.tracker->renderer(), second);
  EXPECT_EQ(rig.tracker->texturedMeshRenderer()->renderer(), second);

  rig.track(kFace, 3);
  EXPECT_GT(rig.tracker->numInlierFeatures(), 5u) << "the next frame draws with the new renderer";
}

TEST(RenderedModelTrackerCUDAWorker, DestructionDuringARunningJobEndsCleanly)
{
  Rig rig;
  rig.track(kFace);
  Worker& worker = rig.tracker->worker();
  headtracker_testing::Gate gate;
  std::atomic<bool> job_started{false};
  worker.setJobHook([&] {
    job_started = true;
    gate.pass();
  });
  // The frame is rendered on this thread beforehand, so the other thread does nothing but track
  // it.
  const auto frame = reRenderedFrame(kFace, {.seed = 2});
  std::thread late([&] { rig.tracker->track(frame, kFace, kFace); });
  while (!job_started)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open();
  });
  late.join();
  rig.tracker.reset();
  opener.join();
  // The count can still be read here because the fake driver is a member of the rig and outlives
  // the tracker.
  EXPECT_EQ(rig.fake.liveAllocations(), 0u) << "the device memory went with the tracker";
}

TEST(RenderedModelTrackerCUDAWorker, AfterResetTheNextJobComputesNoMotion)
{
  Rig rig;
  rig.track(kFace);
  // Motion needs a previous frame, so it takes a second one before the flag can be true. After the
  // reset the same pattern repeats: frame 3 has no predecessor, frame 4 has frame 3.
  rig.track(kFace, 2);
  EXPECT_TRUE(rig.tracker->worker().lastJobComputedMotion());
  const auto render_pose = rig.tracker->renderPose();
  rig.tracker->reset();
  EXPECT_EQ(rig.tracker->renderPose(), render_pose) << "the render pose stays";
  rig.track(kFace, 3);
  EXPECT_FALSE(rig.tracker->worker().lastJobComputedMotion());
  EXPECT_GT(rig.tracker->numInlierFeatures(), 5u);
  rig.track(kFace, 4);
  EXPECT_TRUE(rig.tracker->worker().lastJobComputedMotion());
}

TEST(RenderedModelTrackerCUDAWorker, WithTooFewFeaturesNoCorrelationRuns)
{
  Rig rig;
  rig.settings->maxNumFeatures().setRange(1, 150, false);
  rig.settings->maxNumFeatures().set(5, true, false);
  // Kernels launched while the rig was set up are forgotten, so the loop at the end looks at the
  // launches of this one frame.
  rig.emulation.clearLaunches();
  rig.track(kFace);
  const auto features = rig.tracker->trackingFeatures();
  ASSERT_FALSE(features.empty());
  EXPECT_LE(features.size(), 5u);
  // The features are listed but were not located, so they keep the zero position and the unit
  // covariance, stored as xx, xy, yy.
  for (const auto& f : features) {
    EXPECT_EQ(f.located.x(), 0.0f);
    EXPECT_EQ(f.located.y(), 0.0f);
    EXPECT_EQ(f.location_covariance, (std::array<double, 3>{1.0, 0.0, 1.0}));
  }
  EXPECT_EQ(rig.tracker->numInlierFeatures(), 0u);
  EXPECT_EQ(rig.tracker->brightness(), 128.0);
  for (const auto& launch : rig.emulation.launches())
    EXPECT_EQ(launch.entry.find("ncc"), std::string::npos) << launch.entry;
}

TEST(RenderedModelTrackerCUDAWorker, AHeadOutsideTheViewKeepsThePreviousJobsFeatures)
{
  Rig rig;
  rig.track(kFace);
  const std::size_t before = rig.tracker->numTrackingFeatures();
  // A list of some size is required first, or the equality below could hold between two empty
  // lists.
  ASSERT_GT(before, 10u);
  // Just the poses move, 3 units sideways with the same rotation. The frame still shows the head
  // at kFace, so it is the rendering that finds nothing in view.
  const dEuclidean3D away(kFace.rotation(), kFace.translation() + ov::vector::dVector3(3.0, 0.0, 0.0));
  rig.tracker->track(reRenderedFrame(kFace, {.seed = 2}), away, away);
  EXPECT_EQ(rig.tracker->numTrackingFeatures(), before) << "the previous job's list, searched again";
  rig.track(kFace, 3);
  EXPECT_GT(rig.tracker->numInlierFeatures(), 5u) << "rendered again at the head";
}

TEST(RenderedModelTrackerCUDAWorker, PaddedFramesReuseOnePageLockedStagingBuffer)
{
  FakeDevice device;
  device.can_map_host_memory = true;
  Rig rig(device);
  // Rows of 672 bytes for 640 pixels.
  const auto source = reRenderedFrame(kFace)->sourceImage().grayImageAtLevel(0);
  constexpr int kStep = 672;
  // Each round makes a new image memory, so the staging buffer cannot depend on the address of the
  // frame it copies.
  for (int i = 0; i < 4; ++i) {
    // aligned_alloc wants a size that is a multiple of the alignment: 672 = 21 × 32, so it holds
    // for any number of rows.
    std::shared_ptr<unsigned char> memory(
        static_cast<unsigned char*>(std::aligned_alloc(32, static_cast<std::size_t>(kStep * source->rows()))),
        [](unsigned char* p) { std::free(p); });
    auto padded = std::make_shared<ic::Image<ic::GRAY_8U>>();
    padded->shareMemory(source->size(), memory.get(), kStep, memory);
    ASSERT_EQ(padded->stepBytes(), kStep);
    // The rows are copied one by one because the two images may have different steps; one block
    // copy would shift the rows.
    for (int y = 0; y < source->rows(); ++y)
      std::copy_n(source->rowPointer(y), source->cols(), padded->rowPointer(y));
    padded->setImageTransformChain(source->transformChain());
    auto frame = std::make_shared<CameraPack::VideoFrame>();
    frame->setSourceImage(padded);
    rig.tracker->track(frame, kFace, kFace);
  }
  EXPECT_GT(rig.tracker->numInlierFeatures(), 5u);
  const std::size_t pinned = rig.fake.livePinnedAllocations();
  rig.track(kFace, 9);
  EXPECT_EQ(rig.fake.livePinnedAllocations(), pinned) << "no new staging for the same frame size";
}

TEST(RenderedModelTrackerCUDAWorkerSteps, ThePeakCovarianceFollowsTheQuadraticCarriedIntoTheLensImage)
{
  ov::matrix::dMatrix3x3 M;
  const double m[3][3] = {{2.0, 0.5, 3.0}, {0.25, 1.5, -1.0}, {0.0, 0.0, 1.0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      M(r, c) = m[r][c];
  // By hand: A = c0 m00² + c1 m00 m10 + c2 m10², B = 2 (c0 m00 m01 + c2 m10 m11) +
  // c1 (m01 m10 + m11 m00), C = c0 m01² + c1 m01 m11 + c2 m11².
  const double c0 = -1.0, c1 = 0.2, c2 = -0.5;
  // With these numbers A = -4 + 0.1 - 0.03125 = -3.93125, B = -2.375 + 0.625 = -1.75 and C = -0.25
  // + 0.15 - 1.125 = -1.225. The covariance is then about (0.2544, -0.1817, 0.8163). The offsets 3
  // and -1 in M do not enter.
  const double A = c0 * 4.0 + c1 * 2.0 * 0.25 + c2 * 0.0625;
  const double B = 2.0 * (c0 * 2.0 * 0.5 + c2 * 0.25 * 1.5) + c1 * (0.5 * 0.25 + 1.5 * 2.0);
  const double C = c0 * 0.25 + c1 * 0.5 * 1.5 + c2 * 2.25;
  const auto covariance = Worker::peakCovariance(M, {c0, c1, c2, 0.0, 0.0, 0.0});
  ASSERT_TRUE(covariance);
  EXPECT_NEAR((*covariance)[0], -1.0 / A, 1e-12);
  EXPECT_NEAR((*covariance)[1], B / (2.0 * A * C), 1e-12);
  EXPECT_NEAR((*covariance)[2], -1.0 / C, 1e-12);

  struct Case
  {
    std::vector<double> q;
    const char* why;
  };
  // D is c1² - 4 c0 c2: the first case gives 0 + 4 = 4 and the second 4 - 4 = 0, while a peak
  // needs D < 0. NaN makes ordinary comparisons false, so it needs a case of its own, and the
  // empty list has no coefficients to read.
  for (const Case& c : {Case{{1.0, 0.0, -1.0, 0, 0, 0}, "a saddle, D > 0"},
                        Case{{1.0, 2.0, 1.0, 0, 0, 0}, "degenerate, D = 0"},
                        Case{{NAN, 0.0, -1.0, 0, 0, 0}, "not finite"},
                        Case{{}, "no refinement"}})
    EXPECT_FALSE(Worker::peakCovariance(M, c.q)) << c.why;
}

TEST(RenderedModelTrackerCUDAWorkerSteps, TheRansacStepsChecksAndInlierList)
{
  ic::coords::ImageTransformChain chain = headmodel_test::searchFrameChain(640, 480);
  chain.appendTransform(ic::coords::HomographyTransform(ov::vector::dVector2(0.5, 0.5), ov::vector::dVector2(0.0, 0.0)), false);
  Worker::requireAtMostOne2DTransform(chain);
  // The second 2D transform brings the count to 2, which no longer satisfies "< 2"; with one the
  // call above returned normally.
  chain.appendTransform(ic::coords::HomographyTransform(ov::vector::dVector2(0.5, 0.5), ov::vector::dVector2(1.0, 0.0)), false);
  expectFatal([&] { Worker::requireAtMostOne2DTransform(chain); },
              "Precondition failure: transform.chainedTransform2D().transforms().size() < 2");

  // Each feature's vertex equals its index, so the vertices in the result tell which features were
  // taken.
  std::vector<TrackedFeature> features;
  for (int i = 0; i < 4; ++i)
    features.emplace_back(i, ov::vector::fVector2(0, 0), ov::vector::fVector2(0, 0), ov::vector::fVector3(0, 0, 0));
  std::vector<TrackedFeature> inliers;
  // Entries are indices into the features and -1 marks a slot without an inlier. The result keeps
  // the order of the entries, 2 before 0, and the flag is set both in the copies and in the source
  // list.
  Worker::takeInliers({2, -1, 0, -1}, features, inliers);
  ASSERT_EQ(inliers.size(), 2u);
  EXPECT_EQ(inliers[0].vertex, 2);
  EXPECT_EQ(inliers[1].vertex, 0);
  EXPECT_TRUE(inliers[0].inlier);
  EXPECT_TRUE(features[0].inlier && features[2].inlier);
  EXPECT_FALSE(features[1].inlier || features[3].inlier);
}

TEST(RenderedModelTrackerCUDAWorkerSteps, AProjectivePixelToLensMappingIsRefused)
{
  ic::coords::ImageTransformChain chain = headmodel_test::searchFrameChain(640, 480);
  EXPECT_NO_THROW((void)Worker::affineLensFromPixel(chain, "test"));
  ov::matrix::dMatrix3x3 H;
  // The bottom row makes the divisor 1 + 0.001 x, for example 1.1 at x = 100. It varies with the
  // position, so the mapping is not affine.
  const double h[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.001, 0.0, 1.0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      H(r, c) = h[r][c];
  chain.appendTransform(ic::coords::HomographyTransform(H), true);
  try {
    (void)Worker::affineLensFromPixel(chain, "test");
    ADD_FAILURE() << "accepted";
  } catch (const ov::exception::TransformException& e) {
    // Code and wording are both compared literally, so a change to the message text has to be made
    // here too.
    EXPECT_EQ(e.code(), 1203);
    EXPECT_NE(e.message().toStdString().find("Only affine tranforms are supported for now"), std::string::npos)
        << e.message().toStdString();
  }
}

TEST(RenderedModelTrackerCUDAWorkerSteps, TheBrightnessIsTheMeanOfTheTemplateMeansInIntegers)
{
  // 9 x 9 templates: 81 × 100 + 80 gives 100, 81 × 50 gives 50.
  EXPECT_EQ(Worker::templateBrightness({81 * 100 + 80, 81 * 50}, 9), 75.0);
  // 80 / 81 is 0 in integers, where rounding would give 1.
  EXPECT_EQ(Worker::templateBrightness({80}, 9), 0.0);
  // Without templates there is no mean to take; 128 is also what the tracker reports before its
  // first result.
  EXPECT_EQ(Worker::templateBrightness({}, 9), 128.0);
}

} // namespace rendered_model_tracker_cuda_worker_test
