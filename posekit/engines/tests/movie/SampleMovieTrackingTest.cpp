// The head tracking engine on the sample movie, as an offline file tracking run drives it:
// a file camera of the movie with a 53-degree field of view (a focal length of the image
// width), every frame tracked as fast as it goes, the widest depth range, no restart
// time-out, no UDP output; the shipped "cdefault" face search libraries and head models. The
// head must be found within the first second and then followed frame by frame.

#include "SampleMovieEngine.h"

#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace sample_movie_tracking_test {

/// The movie's first five seconds at 25 frames a second.
constexpr int kFrames = 125;
constexpr int kFirstSecond = 25;
constexpr double kDegreesPerRadian = 57.29577951308232;

/// One frame's output as a client sees it.
struct FrameRecord
{
  std::uint32_t frame = 0;
  int trackerState = -1;
  bool tracked = false;
  std::vector<double> position;
  /// Radians about x, y and z.
  std::vector<double> euler;
};

FrameRecord recordOf(ov::eod::EngineOutputData& eod)
{
  FrameRecord record;
  record.frame = eod.frameNumber();
  if (const auto state = eod.engineStateOutputData())
    if (const auto tracker = state->headtrackerStateOutputData())
      record.trackerState = tracker->state();
  if (const auto head = eod.headOutputData()) {
    record.tracked = head->trackState();
    record.position = head->pos();
    record.euler = head->rotationEuler();
  }
  return record;
}

/// The change of an angle between two frames, in degrees, the shorter way round.
double angleStep(double a, double b)
{
  const double d = std::fmod(std::fabs(a - b), 2 * M_PI);
  return std::min(d, 2 * M_PI - d) * kDegreesPerRadian;
}

using SampleMovieTracking = engine_movie_test::SampleMovieTest;

TEST_F(SampleMovieTracking, TheHeadIsFoundInTheFirstSecondAndFollowedSmoothly)
{
  auto engine = std::make_shared<ov::engine::HeadTrackerEngineV2>(false, camera);
  engine->init();
  engine_movie_test::setOfflineTracking(*engine);

  engine_movie_test::OutputRecorder<FrameRecord> recorder(recordOf);
  ASSERT_TRUE(recorder.run(*engine, kFrames, std::chrono::seconds(600)))
      << "fewer than " << kFrames << " frames in 600 s";
  const std::vector<FrameRecord> frames = recorder.records(kFrames);
  int first_tracked = -1, tracked_after_first_second = 0, restarts = 0;
  double largest_angle_step[3] = {0, 0, 0}, largest_move = 0;
  double nearest = 1e9, farthest = 0;
  for (int i = 0; i < kFrames; ++i) {
    const FrameRecord& f = frames[i];
    ASSERT_EQ(f.frame, static_cast<std::uint32_t>(i)) << "every frame in order";
    if (!f.tracked)
      continue;
    if (first_tracked < 0)
      first_tracked = i;
    tracked_after_first_second += i >= kFirstSecond ? 1 : 0;
    nearest = std::min(nearest, f.position[2]);
    farthest = std::max(farthest, f.position[2]);
    if (i == first_tracked)
      continue;
    const FrameRecord& p = frames[i - 1];
    if (!p.tracked) {
      ++restarts;
      continue;
    }
    for (int axis = 0; axis < 3; ++axis)
      largest_angle_step[axis] = std::max(largest_angle_step[axis], angleStep(f.euler[axis], p.euler[axis]));
    largest_move = std::max(largest_move, std::hypot(f.position[0] - p.position[0], f.position[1] - p.position[1],
                                                     f.position[2] - p.position[2]));
  }
  std::printf("first tracked frame %d; tracked in %d of the %d frames after the first second; "
              "restarts %d; largest steps about x %.2f, y %.2f, z %.2f degrees, %.2f cm; depth %.3f to %.3f m\n",
              first_tracked, tracked_after_first_second, kFrames - kFirstSecond, restarts, largest_angle_step[0],
              largest_angle_step[1], largest_angle_step[2], largest_move * 100, nearest, farthest);
  ASSERT_GE(first_tracked, 0) << "the head was never tracked";
  EXPECT_LT(first_tracked, kFirstSecond);
  EXPECT_GE(tracked_after_first_second, 0.9 * (kFrames - kFirstSecond));
  for (int axis = 0; axis < 3; ++axis)
    EXPECT_LT(largest_angle_step[axis], 5.0) << "about axis " << axis;
  EXPECT_LT(largest_move, 0.02);
  EXPECT_GE(nearest, 0.2);
  EXPECT_LE(farthest, 1.5);
  // An upright face seen from the front: its angles lie near 0 in the camera's frame.
  const FrameRecord& last = frames.back();
  ASSERT_TRUE(last.tracked);
  EXPECT_LT(std::fabs(last.euler[2]) * kDegreesPerRadian, 20.0) << "roll";
}

} // namespace sample_movie_tracking_test
