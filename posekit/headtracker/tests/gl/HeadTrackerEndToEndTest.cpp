// The head tracker end to end, off screen: the processor with its real idle, brightness,
// search and CPU tracking states on frames of the synthetic textured head re-rendered as it
// moves. The search finds the head, tracking follows it, and a stretch of blank frames sends
// the processor back to the search, which finds the head again.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/PoseLimits.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/RdHeadTrackerStateV3.h"
#include "posekit/headtracker/RdHeadTrackerV3.h"
#include "posekit/headtracker/RenderedModelTrackerCPU.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"
#include "posekit/headtracker/tests/support/ReRenderedSequence.h"
#include "posekit/headtracker/tests/support/ScriptedStates.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/Image.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace head_tracker_end_to_end_test {

using namespace HeadTrackerPack;
using ov::projgeom::dEuclidean3D;
using RecordPtr = std::shared_ptr<HeadTrackerData>;

constexpr double kDegree = std::numbers::pi / 180.0;

/// The head at frame i: turning ±10° and moving ±3 cm sideways at 0.7 m, slowly.
dEuclidean3D truthAt(int i)
{
  const double phase = 2.0 * std::numbers::pi * i / 120.0;
  const dEuclidean3D face = headmodel_test::faceOnPose(0.7 + 0.05 * std::sin(phase), 10.0 * kDegree * std::sin(phase));
  return dEuclidean3D(face.rotation(),
                      face.translation() + ov::vector::dVector3(0.03 * std::sin(phase + 1.0), 0.0, 0.0));
}

std::shared_ptr<CameraPack::VideoFrame> headFrame(int i)
{
  return headtracker_testing::reRenderedFrame(
      truthAt(i), {.gain = headtracker_testing::driftGain(i), .seed = static_cast<std::uint32_t>(i + 1), .index = i});
}

std::shared_ptr<CameraPack::VideoFrame> blankFrame(int i)
{
  return headtracker_testing::blankFrameLike(*headFrame(i));
}

struct Outcome
{
  int stateId;
  int recordState;
  RecordPtr record;
};

class HeadTrackerEndToEnd : public ::testing::Test
{
protected:
  HeadTrackerEndToEnd()
  {
    factory.simpleStates = true;
    factory.searchState = true;
    factory.trackState = true;
    processor = std::make_unique<HeadTrackerV4>(pipe, factory, headtracker_testing::kUninstalledSet);
    processor->active().set(true);
    processor->settings()->blockOnWorkerThread().set(true);
    const auto rd = processor->settings()->rdHeadTrackerSettings();
    // The synthetic face's normals point into the head, and its face lies towards the head's
    // +z, so that it faces the camera with its z axis pointing at it: every normal passes, and
    // only the exactly opposite head axis is refused.
    rd->maxFeatureNormal().setRange(0.0f, 180.0f, false);
    rd->maxFeatureNormal().set(180.0f, true, false);
    PoseLimits limits = processor->state(4)->poseLimits();
    limits.setMaxAngleHeadCamZAxes(std::numbers::pi);
    for (const int id : {3, 4})
      processor->state(id)->setPoseLimits(limits);
    processor->setHeadModel(headmodel_test::texturedSearchHead());
  }

  Outcome run(const std::shared_ptr<CameraPack::VideoFrame>& frame)
  {
    const auto item = headtracker_testing::trackerFrame(frame, {.frameNumber = frame->frameNumber()});
    processor->process(item);
    const auto eod = item->engineOutputData();
    const int recorded = eod->engineStateOutputData()->headtrackerStateOutputData()->state();
    const RecordPtr record = item->extraData().contains<RecordPtr>() ? item->extraData().get<RecordPtr>() : nullptr;
    return {processor->currentStateId(), recorded, record};
  }

  /// Runs head frames from first until the processor is tracking; the frame it started on.
  int searchUntilTracking(int first, int limit)
  {
    for (int i = first; i < first + limit; ++i) {
      const Outcome o = run(headFrame(i));
      EXPECT_EQ(o.recordState, 3) << "searching, frame " << i;
      if (o.stateId == 4)
        return i + 1;
    }
    return -1;
  }

  testing_support::FakeVideoPipe pipe;
  headtracker_testing::ScriptedStateFactory factory;
  std::unique_ptr<HeadTrackerV4> processor;
};

TEST_F(HeadTrackerEndToEnd, TheSearchFindsTheHeadTrackingFollowsItAndBlankFramesSendItBack)
{
  ASSERT_TRUE(dynamic_cast<RenderedModelTrackerCPU*>(
      dynamic_cast<RdHeadTrackerStateCPU&>(*processor->state(4)).tracker().headModelTracker().get()));
  processor->setMode(3);
  ASSERT_EQ(processor->currentStateId(), 3);
  // The search starts from the model's view, which lies in another world than the search
  // camera's; then the pose matrix learns the head's poses, as tracked poses teach it.
  EXPECT_EQ(run(headFrame(0)).stateId, 3);
  for (int i = 0; i < 120; i += 10)
    processor->poseSignal.send(truthAt(i));
  const int start = searchUntilTracking(1, 60);
  ASSERT_GE(start, 0) << "the search found the head";

  for (int i = start; i < start + 30; ++i) {
    SCOPED_TRACE(i);
    const Outcome o = run(headFrame(i));
    ASSERT_EQ(o.stateId, 4);
    const int tracked = i - start + 1;
    EXPECT_EQ(o.recordState, tracked <= 10 ? 3 : 4);
    ASSERT_TRUE(o.record);
    EXPECT_EQ(o.record->valid, tracked > 10);
    const auto& chain = o.record->imageTransformChain;
    const dEuclidean3D c_pose = ov::image::coords::worldToCameraPose(chain, o.record->w_RT_h);
    const dEuclidean3D c_truth = ov::image::coords::worldToCameraPose(chain, truthAt(i));
    const auto d = c_pose.translation() - c_truth.translation();
    EXPECT_LT(std::hypot(d[0], d[1]), 0.005);
    EXPECT_LT(std::abs(d[2]), 0.015);
    const auto q = c_pose.inverse().compose(c_truth).rotation();
    EXPECT_LT(2.0 * std::acos(std::min(1.0, std::abs(q.w()))), 3.0 * kDegree);
  }

  const int blank = start + 30;
  run(blankFrame(blank));
  EXPECT_EQ(processor->currentStateId(), 3) << "a failed frame hands over to the search";
  for (int i = blank + 1; i < blank + 5; ++i)
    EXPECT_EQ(run(blankFrame(i)).stateId, 3);
  EXPECT_GE(searchUntilTracking(blank + 5, 60), 0) << "found again";
}

} // namespace head_tracker_end_to_end_test
