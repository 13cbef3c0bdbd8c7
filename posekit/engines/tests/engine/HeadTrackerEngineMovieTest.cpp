// The head tracking engine on a file camera playing a short movie written by the test: every
// frame's output in order, the end of the movie stopping the engine once its last frame was
// tracked, and the reading pace.

#include "posekit/engines/tests/engine/EngineTesting.h"

#include "posekit/engines/HeadPosePredictor.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/FileVideoSource.h"
#include "platform/movie/testing/TestMovieWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace head_tracker_engine_movie_test {

using namespace engine_test;
using ov::engine::HeadTrackerEngineV2;
namespace ss = ov::pattern::signalslot;

constexpr int kFrames = 20;

/// A movie of kFrames 64 x 48 frames at 10 Hz, played by a file camera (not yet started).
struct MovieSetup
{
  TemporaryHome home;
  QTemporaryDir folder;
  std::shared_ptr<CameraPack::FileCamera> camera;

  MovieSetup()
  {
    platform::movie::testing::TestMovieRecipe recipe;
    recipe.path = (folder.path() + QStringLiteral("/take.avi")).toStdString();
    recipe.frames = kFrames;
    recipe.rateNum = 10;
    platform::movie::testing::writeTestMovie(recipe);
    CameraPack::registerFileCameraType();
    CameraPack::FileCameraDetector detector;
    CameraPack::CameraInstanceInfo description = detector.detect().instanceInfo().front();
    description.setInstanceIndex(-1);
    LensParameters lens;
    CameraPack::CameraFactory::createLensParameters(55, 64, 48, lens);
    camera = std::make_shared<CameraPack::FileCamera>(description, lens, ov::geom::EuclideanTransform3Adaptor<double>());
    camera->setFile(ov::string::String(recipe.path), false, true, false, 0);
  }
  using LensParameters = ov::image::coords::LensParameters;
};

/// What reaches a client slot: the frame numbers, whether each record was whole, and the
/// tracker's state. A slow client takes 20 ms a frame, so the pipe fills behind it.
class Client
{
public:
  explicit Client(bool slow = false) : _slow(slow) {}

  void onOutput(const ov::engine::EngineInterface::EODAndImage& eod)
  {
    if (_slow)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> guard(_mutex);
    if (!eod.outputData)
      return;
    frames.push_back(eod.outputData->frameNumber());
    whole.push_back(eod.outputData->timingOutputData() && eod.outputData->engineStateOutputData() &&
                    eod.outputData->headOutputData());
    const auto engine_state = eod.outputData->engineStateOutputData();
    const auto tracker = engine_state ? engine_state->headtrackerStateOutputData() : nullptr;
    states.push_back(tracker ? tracker->state() : -1);
  }
  std::vector<std::uint32_t> framesSeen()
  {
    std::lock_guard<std::mutex> guard(_mutex);
    return frames;
  }
  std::vector<bool> wholeRecords()
  {
    std::lock_guard<std::mutex> guard(_mutex);
    return whole;
  }
  std::vector<int> trackerStates()
  {
    std::lock_guard<std::mutex> guard(_mutex);
    return states;
  }
  ov::engine::EngineInterface::OutputDataSlot slot{this, &Client::onOutput};

private:
  const bool _slow;
  std::mutex _mutex;
  std::vector<std::uint32_t> frames;
  std::vector<bool> whole;
  std::vector<int> states;
};

/// Records the thread that stopped tracking.
class StopWitness
{
public:
  void onStopped()
  {
    std::lock_guard<std::mutex> guard(_mutex);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> stops()
  {
    std::lock_guard<std::mutex> guard(_mutex);
    return threads;
  }
  ss::Slot<void()> slot{this, &StopWitness::onStopped};

private:
  std::mutex _mutex;
  std::vector<std::thread::id> threads;
};

TEST(HeadTrackerEngineMovie, EveryFrameReachesTheClientsInOrderAndTheMoviesEndStopsTheEngine)
{
  MovieSetup setup;
  auto engine = newEngine(setup.camera);
  engine->engineControls().realtimeTracking().set(false);
  engine->init();
  EXPECT_FALSE(setup.camera->running()) << "a movie starts with tracking";
  EXPECT_TRUE(engine->headPosePredictor() != nullptr);
  Client client(true);
  StopWitness stopped;
  engine->outputDataSignal().connect(client.slot, ss::policy::DirectConnection());
  engine->trackingStoppedSignal().connect(stopped.slot, ss::policy::DirectConnection());

  engine->start();
  ASSERT_TRUE(eventually([&] { return !stopped.stops().empty(); }, 30000)) << "the movie's end stops tracking";
  ASSERT_TRUE(eventually([&] { return client.framesSeen().size() == static_cast<std::size_t>(kFrames); }, 10000));
  EXPECT_EQ(engine->state(), 2);
  EXPECT_NE(stopped.stops().front(), std::this_thread::get_id()) << "stopped from the FIFO thread";

  std::vector<std::uint32_t> expected;
  for (int n = 0; n < kFrames; ++n)
    expected.push_back(static_cast<std::uint32_t>(n));
  EXPECT_EQ(client.framesSeen(), expected);
  EXPECT_EQ(client.wholeRecords(), std::vector<bool>(kFrames, true));
  // The movie is read ahead of the slow client, up to the pipe's queues; tracking stops only
  // once the last frame read has left the pipe, so every frame was tracked (the
  // auto-initialisation, state 2, finds no face in this movie).
  EXPECT_EQ(client.trackerStates(), std::vector<int>(kFrames, 2));
  engine->trackingStoppedSignal().disconnect(stopped.slot);
  engine->outputDataSignal().disconnect(client.slot);
}

TEST(HeadTrackerEngineMovie, AMovieIsReadAsFastAsPossibleExactlyWhenTrackingIsNotRealtime)
{
  for (const bool realtime : {false, true}) {
    SCOPED_TRACE(realtime ? "realtime" : "every frame");
    MovieSetup setup;
    auto engine = newEngine(setup.camera);
    engine->engineControls().realtimeTracking().set(realtime);
    engine->init();
    const bool afap = setup.camera->source().frameRateParameter().value() == VideoSourcePack::FileVideoSource::afap;
    EXPECT_EQ(afap, !realtime);
    EXPECT_TRUE(engine->headPosePredictor()->dataPrediction().isReadOnly());
    // The switch works on a running engine too.
    engine->engineControls().realtimeTracking().set(!realtime);
    EXPECT_EQ(setup.camera->source().frameRateParameter().value() == VideoSourcePack::FileVideoSource::afap, realtime);
  }
}

} // namespace head_tracker_engine_movie_test
