// The head tracker's frame-to-frame pose estimate on one core: the
// constant-velocity minimiser with 50 current and 50 previous features
// (vectorised and scalar cost), and the constant-velocity dynamics fit over a
// window of three frames of 50 features. Synthetic features of a head moving
// at known rates, so each run sees the same system. And one frame of the CPU
// rendered-model tracker on a 640 x 480 frame of the synthetic textured head,
// features from the cache (steady state) or freshly rendered and extracted,
// drawn by Mesa's software rasteriser on one thread (LP_NUM_THREADS=1) with
// every OpenMP count 1. And one whole tracking frame of the frame-to-frame
// tracker on that rendered-model tracker, on a moving head.

#include "PinToOneProcessor.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/PoseLimits.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"
#include "posekit/headtracker/RdHeadTrackerV3.h"
#include "posekit/headtracker/RenderedModelTrackerCPU.h"
#include "posekit/headtracker/tests/support/ReRenderedSequence.h"
#include "posekit/headtracker/CVFPMinimizer.h"
#include "posekit/headtracker/ConstDynamicsMinimizer.h"
#include "posekit/headtracker/tests/support/SyntheticFeatures.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace HeadTrackerPack;
using namespace headtracker_testing;

namespace {

struct Path
{
  const Velocity velocity{0.3, -0.5, 0.2, 0.05, -0.02, 0.1};
  const Chain lens = pinholeChain();
  const std::vector<ov::vector::dVector3> points = modelPoints(50, 61);

  Pose truth(int k) const { return movedPose(startPose(), velocity, k / 30.0); }
  std::vector<TrackingFeature> features(int k) const
  {
    FeatureOptions options;
    options.previous = truth(k - 1);
    return featuresAt(lens, points, truth(k), options);
  }
};

// The timed frame is the last of `frames`; the ones before it fill the
// minimiser's history.
void runFrames(benchmark::State& state, PoseMinimizerInterface<double>& minimizer, int frames)
{
  const Path path;
  RdHeadTrackerSettings settings;
  settings.headPoseMinimizerNumFrames().set(3);
  std::vector<std::shared_ptr<ov::camera::VideoFrame>> videoFrames;
  std::vector<std::vector<TrackingFeature>> features;
  for (int k = 0; k < frames; ++k) {
    videoFrames.push_back(chainFrame(path.lens, 2.0 + k / 30.0));
    features.push_back(path.features(k));
  }
  std::vector<double> velocity;
  for (auto _ : state) {
    state.PauseTiming();
    minimizer.reset();
    Pose pose = path.truth(0);
    for (int k = 0; k + 1 < frames; ++k) {
      minimizer.updateSettings(settings, 1.0);
      minimizer.computePose(*videoFrames[static_cast<std::size_t>(k)], features[static_cast<std::size_t>(k)],
                            pose, velocity);
    }
    minimizer.updateSettings(settings, 1.0);
    state.ResumeTiming();
    const bool ok = minimizer.computePose(*videoFrames.back(), features.back(), pose, velocity);
    benchmark::DoNotOptimize(ok);
    if (!ok)
      state.SkipWithError("the estimate failed");
  }
}

void BM_CVFPComputePose(benchmark::State& state)
{
  CVFPMinimizer minimizer(MinimizerSettings{}, state.range(0) == 0);
  runFrames(state, minimizer, 2);
}
// 1: vectorised cost (budget 1 ms), 0: scalar cost (budget 3 ms).
BENCHMARK(BM_CVFPComputePose)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_ConstVelocityComputePose(benchmark::State& state)
{
  MinimizerSettings settings;
  settings.maxIterations = 1000;
  ConstDynamicsMinimizer<double, 256> minimizer(settings, "CONST_VELOCITY", 3, state.range(0) == 0);
  runFrames(state, minimizer, 3);
}
// Budget 5 ms.
BENCHMARK(BM_ConstVelocityComputePose)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

/// Software rendering on one thread and one processor, the foundation and the synthetic head
/// model; tracking settings that let every normal pass (the synthetic face's normals point
/// into the head).
std::shared_ptr<RdHeadTrackerSettings> renderingSetup()
{
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("LP_NUM_THREADS", "1", 0);
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  Debug::setInteractive(false);
  headmodel_test::installSyntheticHeadModel();
  auto settings = std::make_shared<RdHeadTrackerSettings>();
  settings->maxFeatureNormal().setRange(0.0f, 180.0f, false);
  settings->maxFeatureNormal().set(180.0f, true, false);
  return settings;
}

/// Every OpenMP count 1 (once a CPU tracker has widened their ranges).
void oneThreadEach(RdHeadTrackerSettings& settings)
{
  for (auto* p : {&settings.ompThreadsFeatureLocations(), &settings.ompThreadsFeaturesMotion(),
                  &settings.ompThreadsCandidateVertices(), &settings.ompThreadsRansacMinimise()})
    p->setValue(1);
}

// One track of a frame at the pose the features were taken at (arg 1: from the features
// cache, budget 8 ms) or after a reset with a cache that holds another pose's features
// (arg 0: rendering and extraction, budget 25 ms).
void BM_RenderedModelTrackerCPUTrack(benchmark::State& state)
{
  const auto settings = renderingSetup();
  RenderedModelTrackerCPU tracker(settings);
  oneThreadEach(*settings);
  tracker.setHeadModel(headmodel_test::texturedSearchHead());
  const bool cached = state.range(0) == 1;
  const Pose truth = headmodel_test::faceOnPose(0.7, 0.05);
  const Pose other = headmodel_test::faceOnPose(0.7, -0.2);
  const auto frame = reRenderedFrame(truth);
  tracker.track(frame, truth, truth);
  if (tracker.numInlierFeatures() == 0)
    state.SkipWithError("no inliers");
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      tracker.reset();
      tracker.track(frame, other, other);
      state.ResumeTiming();
    }
    tracker.track(frame, truth, truth);
    benchmark::DoNotOptimize(tracker.numInlierFeatures());
  }
}
BENCHMARK(BM_RenderedModelTrackerCPUTrack)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One frame of the frame-to-frame tracker (rendered-model tracker, CVFP minimiser and the
// failure tests) on a head turning and sliding slowly over 60 re-rendered frames, as
// tracking runs: features from the cache while the pose stays close, else rendered and
// extracted. The run starts again at the first frame after the last.
void BM_RdHeadTrackerV3Track(benchmark::State& state)
{
  const auto settings = renderingSetup();
  RdHeadTrackerV3 tracker(nullptr, std::make_shared<HeadModelBuilderThread>(), settings);
  tracker.setHeadModelTracker(std::make_shared<RenderedModelTrackerCPU>(settings));
  oneThreadEach(*settings);
  tracker.setHeadModel(headmodel_test::texturedSearchHead());
  // The synthetic face faces the camera with its z axis pointing at it.
  PoseLimits limits = tracker.poseLimits();
  limits.setMaxAngleHeadCamZAxes(3.14159);
  tracker.setPoseLimits(limits);
  constexpr int kFrames = 60;
  std::vector<Pose> truths;
  std::vector<std::shared_ptr<CameraPack::VideoFrame>> frames;
  for (int i = 0; i < kFrames; ++i) {
    const Pose face = headmodel_test::faceOnPose(0.7, 0.15 * std::sin(0.1 * i) + 0.01);
    truths.emplace_back(face.rotation(), face.translation() + ov::vector::dVector3(0.0005 * i, 0.0, 0.0));
    frames.push_back(reRenderedFrame(truths.back(), {.seed = static_cast<std::uint32_t>(i + 1), .index = i}));
  }
  int i = 0;
  std::int64_t failed = 0;
  tracker.startTracking(truths[0]);
  for (auto _ : state) {
    if (i == kFrames) {
      state.PauseTiming();
      i = 0;
      tracker.startTracking(truths[0]);
      state.ResumeTiming();
    }
    failed += tracker.track(frames[static_cast<std::size_t>(i++)])->valid ? 0 : 1;
  }
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_RdHeadTrackerV3Track)->Unit(benchmark::kMillisecond);

} // namespace
