// The engines' per-frame outputs on a 640 x 480 frame, the process pinned to one
// processor:
// - the engine overlay processor on a frame of one tracked face with 38 landmarks and a
//   fitted face mask (budget: under 200 us);
// - the UDP end point choosing, serialising and sending a typical frame's records to a
//   receiver on 127.0.0.1 (budget: under 30 us);
// - the status-text processor (budget: under 50 us).
// Each pass also empties the layers it filled, as the end of the frame would.

#include "posekit/engines/EngineOverlayProcessor.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/engines/OverlayPerformanceProcessor.h"
#include "posekit/engines/tests/outputs/OverlayFrames.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/outputdata/tests/TypicalFrame.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include "platform/udpsocket/LoopbackReceiver.h"

#include "PinToOneProcessor.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <optional>

namespace {

class BenchOverlayProcessor : public ov::engine::EngineOverlayProcessor
{
public:
  using EngineOverlayProcessor::EngineOverlayProcessor;
  using EngineOverlayProcessor::processVideoData;
};

class BenchPerformanceProcessor : public ov::engine::OverlayPerformanceProcessor
{
public:
  using OverlayPerformanceProcessor::OverlayPerformanceProcessor;
  using OverlayPerformanceProcessor::processVideoData;
};

void startUp()
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  // The texts need Qt's fonts: an application on the offscreen platform.
  static int argc = 1;
  static char name[] = "EngineOverlayBench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication application(argc, argv);
}

void clearLayers(VideoPipePack::VideoData& item, std::initializer_list<int> layers)
{
  for (const int layer : layers)
    item.sharedItem(0, layer).clear();
}

void BM_EngineOverlayProcessorOneFace(benchmark::State& state)
{
  startUp();
  testing_support::FakeVideoPipe pipe;
  BenchOverlayProcessor processor(pipe);
  const auto item = engines_test::cameraFrame(1);
  engines_test::addFace(*item->engineOutputData(), 1, engines_test::facingPose());
  // The first frame fits the face's mesh; later ones reuse it.
  processor.processVideoData(item);
  clearLayers(*item, {2, 5, 6});
  for (auto _ : state) {
    processor.processVideoData(item);
    benchmark::DoNotOptimize(item->sharedItem(0, 3).size());
    clearLayers(*item, {2, 5, 6});
  }
}
BENCHMARK(BM_EngineOverlayProcessorOneFace);

void BM_NetworkLoggerTypicalFrameToLoopback(benchmark::State& state)
{
  startUp();
  std::optional<platform::udpsocket::LoopbackReceiver> receiver;
  for (int attempt = 0; attempt < 64 && !(receiver && receiver->port() <= 49151); ++attempt)
    receiver.emplace();
  ov::engine::NetworkLogger logger;
  logger.loggingAddress().set("127.0.0.1");
  logger.portNumber().set(receiver->port());
  logger.logToUDP().set(true);

  const auto item = VideoPipePack::VideoData::create(0);
  const auto typical = posekit::test::typicalFrame(7);
  const auto root = item->engineOutputData();
  root->setFrameNumber(typical->frameNumber());
  for (const auto& record : typical->allSubObjects())
    root->addSubObject(record);
  const VideoPipePack::EndPointProcessor::Window window{item};
  std::size_t frames = 0;
  for (auto _ : state) {
    logger.processData(window.begin(), window.begin());
    // Drained now and then, outside the measure of one frame's work.
    if (++frames % 256 == 0) {
      state.PauseTiming();
      while (receiver->receive(std::chrono::milliseconds(0)))
        ;
      state.ResumeTiming();
    }
  }
  state.counters["errors"] = logger.networkErrorCount();
}
BENCHMARK(BM_NetworkLoggerTypicalFrameToLoopback);

void BM_OverlayPerformanceProcessor(benchmark::State& state)
{
  startUp();
  testing_support::FakeVideoPipe pipe{{std::make_shared<testing_support::ScriptedCamera>()}};
  BenchPerformanceProcessor processor(10.0f, 10.0f, pipe);
  const auto item = engines_test::cameraFrame(1);
  item->pipeFrameRate = 30.0f;
  for (auto _ : state) {
    processor.processVideoData(item);
    benchmark::DoNotOptimize(item->sharedItem(0, 0).size());
    clearLayers(*item, {0});
  }
}
BENCHMARK(BM_OverlayPerformanceProcessor);

} // namespace
