// What follows the head tracker in the pipe, on one core with 640 × 480 frames: the face
// output record of the synthetic textured head with and without its texture, each head
// pose filter's frame step, and one trigger step of the cyclic auto-initialisation end
// point (a 64-item window and the shipped head pose model).

#include "PinToOneProcessor.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/headtracker/CyclicAutoInitProcessorV2.h"
#include "posekit/headtracker/FaceOutputDataGeneratorV2.h"
#include "posekit/headtracker/HeadPoseLowPassFilterProcessor.h"
#include "posekit/headtracker/HeadPoseMedianFilterProcessor.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Times face output, pose filtering and the auto-initialisation trigger on hand-built records
// instead of a live pipe. Each benchmark calls setUp first, builds its inputs once and then
// repeats a single step in the timed loop. setUp pins the thread and initialises the foundation on
// each call, but the static initialiser installs the synthetic head model only once per process,
// however many benchmarks run. The filter and trigger benchmarks keep one video item for the whole
// run and rewrite its head record between steps with the timer paused, so the processor meets new
// values through the same item.
void setUp()
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  static const bool installed = [] {
    headmodel_test::installSyntheticHeadModel();
    return true;
  }();
  (void)installed;
}

std::shared_ptr<ov::camera::VideoFrame> frame640()
{
  auto image = std::make_shared<ov::image::Image<ov::image::RGB_24U>>(ov::vector::iVector2(640, 480));
  // x counts bytes, not pixels, so the three channels of a pixel differ by one step. The cast
  // wraps modulo 256: byte 300 of row 10 is 300 + 30 = 330, stored as 74.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640 * 3; ++x)
      image->rowPointer(y)[x] = static_cast<unsigned char>(x + 3 * y);
  image->setImageTransformChain(ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(600, 600, 320, 240, 0, 0, 640, 480)));
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setSourceImage(image);
  return frame;
}

void BM_FaceOutputData(benchmark::State& state)
{
  setUp();
  const bool texture = state.range(0) != 0;
  // Identity rotation, half a unit along z. The head record below repeats this position, so the
  // model's view and the record describe the same place.
  const ov::projgeom::dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(), ov::vector::dVector3(0, 0, 0.5));
  RenderedHeadModelPack::HeadModelV1 model;
  model.addView(headmodel_test::syntheticView(pose));
  // The RGB image is requested once here, so that any work done only on the first request stays
  // out of the timed loop.
  const auto frame = frame640();
  (void)frame->sourceImage().image(ov::image::RGB_24U, ov::vector::iVector2(0, 0));
  ov::eod::HeadOutputDataV2 head;
  head.setTrackState(1);
  head.setPos({0.0, 0.0, 0.5});
  HeadTrackerPack::FaceOutputDataGeneratorV2 generator;
  for (auto _ : state) {
    // A new record for each pass keeps results from piling up; its construction and destruction
    // are part of the measured time.
    ov::eod::FaceOutputDataV2 face;
    generator.setFaceOutputData(*frame, model, head, face, texture);
    benchmark::DoNotOptimize(face);
  }
}
BENCHMARK(BM_FaceOutputData)->Arg(0)->Arg(1)->ArgNames({"texture"})->Unit(benchmark::kMicrosecond);

template <class Filter>
void BM_PoseFilter(benchmark::State& state)
{
  setUp();
  testing_support::FakeVideoPipe pipe;
  Filter filter(pipe);
  // Only the low-pass filter gets levels, one per axis for position and rotation. The constexpr
  // test drops this loop from the median instantiation, so that filter needs no such members.
  if constexpr (std::is_same_v<Filter, HeadTrackerPack::HeadPoseLowPassFilterProcessor>)
    for (int k = 0; k < 3; ++k) {
      filter.filterLevelPos(k).set(6);
      filter.filterLevelRot(k).set(6);
    }
  auto item = VideoPipePack::VideoData::create(0);
  const auto head = item->engineOutputData()->ensureHeadOutputData();
  head->setTrackState(1);
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Both position and rotation are set again before each step, so a step does not depend on what
    // the last one left in the record. The sines keep the input moving: x is 0 at i = 0 and about
    // 0.0048 at i = 5.
    head->setPos({0.01 * std::sin(0.1 * i), 0.0, 0.5});
    head->setRotationEuler({0.02 * std::sin(0.3 * i), 0.01 * std::cos(0.2 * i), 0.0});
    ++i;
    state.ResumeTiming();
    benchmark::DoNotOptimize(filter.processVideoData(item));
  }
}
BENCHMARK_TEMPLATE(BM_PoseFilter, HeadTrackerPack::HeadPoseLowPassFilterProcessor)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PoseFilter, HeadTrackerPack::HeadPoseMedianFilterProcessor)->Unit(benchmark::kMicrosecond);

void BM_CyclicTriggerStep(benchmark::State& state)
{
  setUp();
  HeadTrackerPack::CyclicAutoInitProcessorV2 processor(1.0f / 30.0f, nullptr);
  processor.useEyelidTrigger().set(true);
  auto item = VideoPipePack::VideoData::create(0);
  const auto eod = item->engineOutputData();
  const auto engine = eod->addNewSubObject<ov::eod::EngineStateOutputData>(ov::eod::EngineStateOutputData::OBJECT_ID);
  engine->setState(1);
  const auto tracker = engine->addNewSubObject<ov::eod::HeadTrackerStateOutputData>(
      ov::eod::HeadTrackerStateOutputData::OBJECT_ID);
  const auto head = eod->ensureHeadOutputData();
  head->setTrackState(1);
  head->setPos({0.0, 0.0, 0.6});
  VideoPipePack::EndPointProcessor::Window window{item};
  // One untimed step in the INITIALISATION state at frame 0 comes before the switch to TRACKING,
  // so the loop measures steps that follow this change of state.
  tracker->setState(ov::eod::HeadTrackerStateOutputData::INITIALISATION);
  eod->setFrameNumber(0);
  processor.processData(window.begin(), window.begin());
  tracker->setState(ov::eod::HeadTrackerStateOutputData::TRACKING);
  // Frame numbers jump from 0 to 100 and then rise by one per step, so no step repeats an earlier
  // number.
  std::uint32_t n = 100;
  for (auto _ : state) {
    state.PauseTiming();
    eod->setFrameNumber(n);
    // A jitter of at most 0.0001 around x = 0 makes the position differ from step to step while
    // the head stays practically still; at n = 100 it is about -0.00005.
    head->setPos({0.0001 * std::sin(n * 1.0), 0.0, 0.6});
    ++n;
    state.ResumeTiming();
    processor.processData(window.begin(), window.begin());
  }
}
BENCHMARK(BM_CyclicTriggerStep)->Unit(benchmark::kMicrosecond);

} // namespace
