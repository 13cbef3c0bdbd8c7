// The eye closure processor's work on one tracked 640 x 480 frame with both eyes judged, over
// models of about a trained set's sizes: two compressed quadratic two-class models (about
// 13 kB each) and a regression model of 506 radial support vectors (about 166 kB).
// Budget: under 2 ms on one core.

#include "posekit/facetrackers/EyeClosureCalibrator.h"
#include "posekit/facetrackers/EyeClosureProcessor.h"
#include "posekit/facetrackers/tests/support/DrawnFaceFrames.h"
#include "posekit/facetrackers/tests/support/EyeModels.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/numerics/iHistogram1D.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <benchmark/benchmark.h>

namespace {

void EyeClosureProcessVideoData(benchmark::State& state)
{
  ov::initializeFoundation();
  const posekit::test::EyeModelFiles files{posekit::test::quadraticBinaryModel(3),
                                           posekit::test::rbfRegressionModel(506, 5),
                                           posekit::test::quadraticBinaryModel(7)};
  const posekit::test::EyeModelTree tree(files);
  const auto camera =
      std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0);
  testing_support::FakeVideoPipe pipe(CameraPack::SynchronizedCameraSet::CameraList{camera});
  EyeTrackerPack::EyeClosureProcessor processor(pipe);
  if (!processor.enabledByModels()) {
    state.SkipWithError("the eye models did not load");
    return;
  }
  const auto item = posekit::test::drawnFaceFrame({});
  for (auto _ : state)
    benchmark::DoNotOptimize(processor.processVideoData(item));
  // Both eyes were judged: each added samples to its histogram since the last attempt.
  state.counters["eye0_samples"] = double(processor.calibrator().longTermHistogram(0).totalCount());
  state.counters["eye1_samples"] = double(processor.calibrator().longTermHistogram(1).totalCount());
  state.counters["binary_kB"] = files.binary.size() / 1000.0;
  state.counters["regression_kB"] = files.regression.size() / 1000.0;
}
BENCHMARK(EyeClosureProcessVideoData)->Unit(benchmark::kMillisecond);

} // namespace
