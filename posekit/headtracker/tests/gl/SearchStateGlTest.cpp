// The search state in the processor on frames rendered from the synthetic textured head:
// a hypothesis that finds the head hands its pose to tracking in the same frame, the
// entering hints steer the first hypothesis, and debug mode shows the rendered hypothesis.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/headmodel/DiscretizedPoseMatrix.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/SearchHints.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/headmodel/SearcherV2.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/SearchStateV2.h"
#include "posekit/headtracker/SearchStateV2Thread.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/headtracker/tests/support/ScriptedStates.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/image/Image.h"
#include "posekit/videopipe/DebugImages.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace search_state_gl_test {

using HeadTrackerPack::HeadTrackerData;
using HeadTrackerPack::HeadTrackerV4;
using HeadTrackerPack::RequestWorkerThread;
using HeadTrackerPack::SearchHints;
using HeadTrackerPack::SearchStateV2;
using ov::projgeom::dEuclidean3D;
using TrackPtr = std::shared_ptr<HeadTrackerData>;
using ImagesPtr = std::shared_ptr<videoLib::DebugImages>;

class SearchStateScene : public ::testing::Test
{
protected:
  SearchStateScene()
  {
    factory.simpleStates = true;
    factory.searchState = true;
    tracker = std::make_unique<HeadTrackerV4>(pipe, factory, headtracker_testing::kUninstalledSet);
    tracker->active().set(true);
    tracker->settings()->blockOnWorkerThread().set(true);
    // The synthetic face lies towards the head's +z: a head facing the camera points its z
    // axis against the camera's, so only the exactly opposite axis is refused.
    HeadTrackerPack::PoseLimits limits = search().poseLimits();
    limits.setMaxAngleHeadCamZAxes(M_PI);
    search().setPoseLimits(limits);
    tracker->setMode(3);
    // The first request hands the model over; its capture pose lies outside the matrix's
    // rotations as this camera sees them, so the matrix stays empty and the step fails.
    tracker->setHeadModel(head);
    run();
    // Found before the worker's lock is taken: finding it takes the tracker's lock, which
    // comes before the worker's.
    HeadTrackerPack::SearchStateV2Thread& thread = worker();
    thread.lock();
    EXPECT_EQ(thread.searcher().headModel(), head);
    EXPECT_TRUE(thread.searcher().poseMatrix().countList().empty());
    thread.unlock();
  }

  SearchStateV2& search() { return dynamic_cast<SearchStateV2&>(*tracker->state(3)); }
  HeadTrackerPack::SearchStateV2Thread& worker() { return search().searchThread(); }
  headtracker_testing::ScriptedState& tracking()
  {
    return dynamic_cast<headtracker_testing::ScriptedState&>(*tracker->state(4));
  }

  std::shared_ptr<VideoPipePack::VideoData> run()
  {
    auto item = headtracker_testing::trackerFrameOf({frame}, {.frameNumber = ++frames});
    item->cameraFrameRate = 30.0f;
    tracker->process(item);
    return item;
  }
  /// A tracked pose, entered into the matrix by the worker.
  void learn(const dEuclidean3D& pose)
  {
    tracker->poseSignal.send(pose);
    for (int i = 0; i < 400 && worker().queuedPoses() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(worker().queuedPoses(), 0u);
  }
  /// Where the head lies in an image: the mean column of its drawn pixels over the width
  /// (−1 without any).
  static double drawnColumn(const ov::image::Image<ov::image::GRAY_8U>& image)
  {
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < image.rows(); ++y)
      for (int x = 0; x < image.cols(); ++x)
        if (image.rowPointer(y)[x] != 0) {
          sum += x;
          ++n;
        }
    return n == 0 ? -1.0 : sum / n / image.cols();
  }
  /// Whether the last hypothesis was drawn away from the head (at elsewhere).
  bool drewElsewhere()
  {
    HeadTrackerPack::SearchStateV2Thread& thread = worker(); // before its lock, as above
    thread.lock();
    const double column = drawnColumn(thread.searcher().renderedImage());
    thread.unlock();
    EXPECT_GE(column, 0.0) << "nothing drawn";
    return std::abs(column - 0.5) > 0.15;
  }
  static dEuclidean3D shifted(const dEuclidean3D& pose, double x)
  {
    return dEuclidean3D(pose.rotation(), pose.translation() + ov::vector::dVector3(x, 0.0, 0.0));
  }
  static std::shared_ptr<Container::AnyContainer> hints(const dEuclidean3D& pose, bool valid)
  {
    auto data = std::make_shared<Container::AnyContainer>();
    data->insert(SearchHints{pose, valid});
    return data;
  }

  testing_support::FakeVideoPipe pipe;
  headtracker_testing::ScriptedStateFactory factory;
  std::unique_ptr<HeadTrackerV4> tracker;
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> head = headmodel_test::texturedSearchHead();
  /// The head in the frames, and a pose in another voxel of the matrix, away from the head
  /// in the image.
  dEuclidean3D truth = headmodel_test::faceOnPose(0.6, 0.1);
  dEuclidean3D elsewhere = shifted(headmodel_test::faceOnPose(0.7, -0.5), 0.2);
  std::shared_ptr<CameraPack::VideoFrame> frame = headmodel_test::renderedSearchFrame(head, truth);
  std::uint32_t frames = 0;
};

TEST_F(SearchStateScene, AHypothesisThatFindsTheHeadHandsItsPoseToTrackingInTheSameFrame)
{
  learn(truth);
  const auto item = run();
  EXPECT_EQ(tracker->currentStateId(), 4);
  EXPECT_EQ(worker().state(), RequestWorkerThread::READY);
  ASSERT_TRUE(item->extraData().contains<TrackPtr>());
  const auto& hd = *item->extraData().get<TrackPtr>();
  EXPECT_EQ(hd.stateId, 3);
  EXPECT_FALSE(hd.valid);
  EXPECT_EQ(hd.w_RT_h.rotation().w(), 1.0);
  EXPECT_EQ(hd.w_RT_h.translation().length(), 0.0);

  // The tracking state is entered with the found pose.
  ASSERT_EQ(tracking().entered.size(), 1u);
  const auto& entered = tracking().entered.back();
  ASSERT_TRUE(entered && entered->contains<dEuclidean3D>());
  const dEuclidean3D found = entered->get<dEuclidean3D>();
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(found.translation()[i], truth.translation()[i], 0.02) << i;
}

TEST_F(SearchStateScene, TheEnteringHintsSteerTheFirstHypothesis)
{
  learn(truth);
  learn(elsewhere);
  struct Case
  {
    const char* name;
    std::shared_ptr<Container::AnyContainer> data;
    bool drawnElsewhere;
  };
  const Case cases[] = {
      // The reference stays at the head: its voxel is drawn first.
      {"no container", nullptr, false},
      {"a hint whose pose is not valid", hints(elsewhere, false), false},
      // The hint becomes the reference: the other voxel is drawn first.
      {"a valid hint", hints(elsewhere, true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker->setMode(3);
    search().enterState(hints(truth, true));
    search().enterState(c.data);
    EXPECT_EQ(worker().state(), RequestWorkerThread::READY);
    run();
    EXPECT_EQ(drewElsewhere(), c.drawnElsewhere);
  }
}

TEST_F(SearchStateScene, InDebugModeAnOutcomeShowsTheRenderedHypothesis)
{
  tracker->settings()->blockOnWorkerThread().set(false);
  worker().settings()->debugMode().set(true);
  learn(elsewhere);
  // Entering resets the worker from the fixture's failed step.
  search().enterState(nullptr);
  // Holding the worker's lock keeps the next request from starting.
  worker().lock();
  const auto requesting = run();
  ASSERT_EQ(worker().state(), RequestWorkerThread::IN_PROGRESS);
  const auto waiting = run();
  worker().unlock();
  for (const auto& item : {requesting, waiting}) {
    EXPECT_FALSE(item->extraData().contains<ImagesPtr>());
    EXPECT_EQ(item->extraData().get<TrackPtr>()->stateId, 3);
  }
  EXPECT_EQ(tracker->currentStateId(), 3);

  ASSERT_TRUE(worker().waitWhileInProgress());
  const auto shown = worker().renderedImage();
  const auto item = run();
  ASSERT_TRUE(item->extraData().contains<ImagesPtr>());
  const auto& images = item->extraData().get<ImagesPtr>()->images;
  ASSERT_TRUE(images.count(0));
  ASSERT_EQ(images.at(0), shown);
  // The hypothesis of the only pose learned, at a pyramid level of the frame: the head
  // drawn away from the middle, where the frame shows it.
  const auto& rendered = dynamic_cast<const ov::image::Image<ov::image::GRAY_8U>&>(*shown);
  ASSERT_GT(rendered.cols(), 0);
  EXPECT_EQ(rendered.cols() * 480, rendered.rows() * 640);
  EXPECT_GT(std::abs(drawnColumn(rendered) - 0.5), 0.15);
}

} // namespace search_state_gl_test
