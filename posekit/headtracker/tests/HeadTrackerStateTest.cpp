// The state base's brightness measure and the two simple states.

#include "posekit/headtracker/HeadTrackerState.h"

#include "posekit/headmodel/tests/HeadTrackerTestSupport.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/image/ops/Stats.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/videopipe/VideoData.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace head_tracker_state_test {

using HeadTrackerPack::BrightnessControlState;
using HeadTrackerPack::IdleState;
using headtracker_testing::TrackerFrameLayout;
using headtracker_testing::trackerFrame;

TEST(HeadTrackerStateTest, IdleDoesNothingAndBrightnessControlMeasuresWithoutAResult)
{
  // An even grey of 80 makes the expected mean 80 whichever region is measured.
  const auto frame = trackerFrame({.grey = 80});
  IdleState idle(nullptr);
  int next = 0;
  EXPECT_FALSE(idle.processVideoData(frame, next));
  EXPECT_EQ(next, 0);
  EXPECT_EQ(idle.name(), "IDLE");
  EXPECT_EQ(idle.measuredBrightness(0), 0.0f);

  BrightnessControlState control(nullptr);
  EXPECT_EQ(control.name(), "BRIGHTNESS_CONTROL");
  EXPECT_EQ(control.targetBrightness(0), 0.0f);
  // Starts from a value other than 0, so a state that wrote 0 into next would be noticed.
  next = 1;
  EXPECT_FALSE(control.processVideoData(frame, next));
  EXPECT_EQ(next, 1);
  EXPECT_FLOAT_EQ(control.measuredBrightness(0), 80.0f);
  EXPECT_FLOAT_EQ(control.targetBrightness(0), 127.5f);
  // The second camera was not in the frame.
  EXPECT_EQ(control.targetBrightness(1), 0.0f);
}

TEST(HeadTrackerStateTest, TheRegionIsTheCentreHalfOfTheFirstLevelNoLargerThan200Pixels)
{
  struct Case
  {
    int cols, rows, level, levelCols, levelRows;
    ov::geom::iRect2D region;
  };
  // The limit goes by the height: 400 x 200 stays at level 0, while 640 x 480 needs two halvings
  // to reach 160 x 120. In the last case the half is 100 x 50, and its offsets of 50.5 and 25.5
  // become 50 and 26, as rounding halves to the even number gives.
  const Case cases[] = {
      {640, 480, 2, 160, 120, {40, 30, 80, 60}},
      {400, 200, 0, 400, 200, {100, 50, 200, 100}},
      {402, 202, 1, 201, 101, {50, 26, 100, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows);
    // Noise makes the mean depend on the exact region. On an even grey a shifted or wrongly sized
    // region would pass.
    const auto frame = trackerFrame({.cols = c.cols, .rows = c.rows, .noise = true});
    const auto level = frame->videoFrame(0).sourceImage().grayImageAtLevel(c.level);
    ASSERT_EQ(level->cols(), c.levelCols);
    ASSERT_EQ(level->rows(), c.levelRows);
    BrightnessControlState state(nullptr);
    state.computeDefaultBrightnessControl(*frame, 0);
    EXPECT_FLOAT_EQ(state.measuredBrightness(0),
                    static_cast<float>(ov::image::ops::stats::mean(*level, c.region)));
  }
}

TEST(HeadTrackerStateTest, CamerasOutsideTheFrameOrTheTwoEntriesFail)
{
  BrightnessControlState state(nullptr);
  const auto one = trackerFrame({.cameras = 1});
  // Index 1 is a valid entry of the state but not a camera of this frame, so the frame's own
  // camera count has to refuse it.
  const auto fatal = headtracking_test::fatalOf([&] { state.computeDefaultBrightnessControl(*one, 1); });
  EXPECT_TRUE(fatal.thrown);
  EXPECT_EQ(fatal.message, "Precondition failure: data->numCameras() > static_cast<int>(camera_id)");

  // The third camera is in the frame but has no entry in the state, which holds two, so the
  // failure is an std::out_of_range and not the precondition.
  const auto three = trackerFrame({.cols = 64, .rows = 48, .cameras = 3});
  EXPECT_THROW(state.applyDefaultBrightnessControl(*three), std::out_of_range);
  EXPECT_THROW(state.measuredBrightness(2), std::out_of_range);
  // Both cameras in range were measured before the third failed.
  EXPECT_FLOAT_EQ(state.targetBrightness(1), 127.5f);
}

} // namespace head_tracker_state_test
