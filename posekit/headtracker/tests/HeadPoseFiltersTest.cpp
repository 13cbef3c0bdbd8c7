// The two head pose filters on frames carrying head records: restarts, the low-pass levels
// against the landed filter, the weighted median window, what moves with the pose, the
// parameters, and parameter changes from another thread while frames run.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headtracker/HeadPoseLowPassFilterProcessor.h"
#include "posekit/headtracker/HeadPoseMedianFilterProcessor.h"
#include "posekit/headtracker/SlidingWindowFilter.h"
#include "posekit/numerics/IIRLowPassFilter.h"
#include "posekit/numerics/Median.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace head_pose_filters_test {

using HeadTrackerPack::HeadPoseLowPassFilterProcessor;
using HeadTrackerPack::HeadPoseMedianFilterProcessor;
using HeadTrackerPack::HeadTrackerData;
using SignalProcessingPack::SlidingWindowFilter;
using Item = std::shared_ptr<VideoPipePack::VideoData>;
using ov::vector::dVector3;

// A head pose as the tests give it: p is the position and r holds the three Euler angles in
// radians, applied in XYZ order by poseOf.
struct Pose
{
  dVector3 p;
  dVector3 r;
};

// Builds a frame whose head record carries the pose. The eyeball positions are the same two fixed
// points whatever the pose, so a test can tell exactly how far a filter has moved them. With
// tracked false the record exists but counts as lost.
Item frameWith(const Pose& pose, bool tracked = true)
{
  Item item = VideoPipePack::VideoData::create(0);
  auto head = item->engineOutputData()->ensureHeadOutputData();
  head->setTrackState(tracked ? 1 : 0);
  head->setPos({pose.p[0], pose.p[1], pose.p[2]});
  head->setRotationEuler({pose.r[0], pose.r[1], pose.r[2]});
  head->setEyeballPos(0, {0.03, 0.02, 0.01});
  head->setEyeballPos(1, {-0.03, 0.02, 0.01});
  return item;
}

// The other kind of lost frame: the engine output has no head record at all, so headOf must not be
// dereferenced on it before a record is made.
Item frameWithoutHead() { return VideoPipePack::VideoData::create(0); }

std::shared_ptr<ov::eod::HeadOutputDataV2> headOf(const Item& item)
{
  return item->engineOutputData()->headOutputData();
}

dVector3 posOf(const Item& item)
{
  const auto p = headOf(item)->pos();
  return dVector3(p[0], p[1], p[2]);
}

dVector3 rotOf(const Item& item)
{
  const auto r = headOf(item)->rotationEuler();
  return dVector3(r[0], r[1], r[2]);
}

// Turns angles and position into a rigid transform, so that a test can work out by itself where a
// point fixed to the head should end up.
ov::projgeom::dEuclidean3D poseOf(const dVector3& r, const dVector3& p)
{
  return ov::projgeom::dEuclidean3D(ov::projgeom::ops::toRotationQuaternion(r, ov::geom::XYZ), p);
}

// Holds the pipe that the processors are built on. It belongs to the fixture and so outlives the
// processors, which are locals of the test bodies.
class HeadPoseFilterTest : public ::testing::Test
{
protected:
  testing_support::FakeVideoPipe pipe;
};

// ---- Low-pass ------------------------------------------------------------------------

TEST_F(HeadPoseFilterTest, LowPassLevelZeroKeepsTheValuesButRewritesTheRecord)
{
  // The levels are left at their default of 0, and one frame goes through first so that the frame
  // under test is not the restarting one.
  HeadPoseLowPassFilterProcessor filter(pipe);
  const Pose pose{{0.1, -0.05, 0.6}, {0.2, -0.1, 0.05}};
  (void)filter.processVideoData(frameWith(pose));

  // A quaternion stored as given, not normalised: the rewrite through the Euler setter
  // makes it the unit quaternion of the angles derived from it.
  const Item item = frameWith(pose);
  // This replaces the rotation given by pose.r. A quaternion along the real axis has no turn
  // whatever its length, so the angles expected below are zero and not those of the pose.
  headOf(item)->setRotationQuaternion({2.0, 0.0, 0.0, 0.0});
  // The filter works in place and hands back the same item, so reading the result from item is
  // enough here and in the other tests.
  EXPECT_EQ(filter.processVideoData(item), item);
  EXPECT_EQ(headOf(item)->rotationQuaternion(), (std::vector<double>{1.0, 0.0, 0.0, 0.0}));
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(posOf(item)[k], pose.p[k]);
    EXPECT_NEAR(rotOf(item)[k], 0.0, 1e-15);
  }
}

TEST_F(HeadPoseFilterTest, LowPassFirstTrackedFrameAfterALostOnePrimesTheFilters)
{
  HeadPoseLowPassFilterProcessor filter(pipe);
  // A level above 0 on all six axes matters here: at level 0 the values would pass unchanged even
  // if the restart were broken.
  for (int k = 0; k < 3; ++k) {
    filter.filterLevelPos(k).set(6);
    filter.filterLevelRot(k).set(6);
  }
  const Pose a{{0.1, 0.2, 0.5}, {0.1, 0.2, 0.3}};
  const Pose b{{-0.1, 0.0, 0.9}, {-0.2, 0.1, -0.3}};
  // The second round is the real test of the restart. When b arrives the filters still hold the
  // values of a, and without new priming the output would start near a and creep towards b.
  for (const Pose& pose : {a, b}) {
    // Lost (no record, then an untracked one), then the first tracked frame passes as it
    // is, and the next one equal to it stays there: the filters hold its values.
    (void)filter.processVideoData(frameWithoutHead());
    (void)filter.processVideoData(frameWith(Pose{{9, 9, 9}, {1, 1, 1}}, false));
    // Frame 0 shows that the first tracked frame passes. Frames 1 and 2 show the stored state,
    // because a filter primed with anything else would drift away from the constant input.
    for (int frame = 0; frame < 3; ++frame) {
      const Item item = frameWith(pose);
      (void)filter.processVideoData(item);
      for (unsigned k = 0; k < 3; ++k) {
        EXPECT_NEAR(posOf(item)[k], pose.p[k], 1e-9) << frame;
        EXPECT_NEAR(rotOf(item)[k], pose.r[k], 1e-9) << frame;
      }
    }
  }
}

TEST_F(HeadPoseFilterTest, LowPassLevelOnOneAxisFollowsTheLandedFilter)
{
  // Runs levels 1 to 11 on each of the six axes, 0 to 2 for position and 3 to 5 for rotation, with
  // a new processor each time so that no filter state carries over.
  for (int level = 1; level <= 11; ++level)
    for (int axis = 0; axis < 6; ++axis) {
      SCOPED_TRACE(testing::Message() << "level " << level << " axis " << axis);
      HeadPoseLowPassFilterProcessor filter(pipe);
      (axis < 3 ? filter.filterLevelPos(axis) : filter.filterLevelRot(axis - 3)).set(level);
      SignalProcessingPack::IIRLowPassFilter reference(level);
      // A slow sine with a step of 0.05 from i = 6 on, so both smooth motion and a jump are
      // compared. For example value(0) is 0, and value(6) is 0.1 * sin(4.2) + 0.05, about -0.037
      // instead of -0.087.
      auto value = [](int i) { return 0.1 * std::sin(0.7 * i) + (i > 5 ? 0.05 : 0.0); };
      // Mirrors what the first tracked frame does to the processor: it sets the filter to its
      // value without running a filter step.
      reference.reset(value(0));
      for (int i = 0; i < 16; ++i) {
        Pose pose{{0.01, 0.02, 0.5}, {0.05, -0.05, 0.02}};
        (axis < 3 ? pose.p[axis] : pose.r[axis - 3]) = value(i);
        const Item item = frameWith(pose);
        (void)filter.processVideoData(item);
        const dVector3 p = posOf(item), r = rotOf(item);
        // The reference must not be stepped for i = 0, since reset has already used that value.
        // Calling filter there would put it one sample ahead of the processor.
        const double expected = i == 0 ? value(0) : reference.filter(value(i));
        // The record hands back its angles through the quaternion, within rounding of
        // those given, which the high-order designs amplify a little.
        ASSERT_NEAR(axis < 3 ? p[axis] : r[axis - 3], expected, 1e-9) << i;
        // The five axes left at level 0 must come through unchanged, which shows that a level acts
        // on its own axis alone.
        for (int other = 0; other < 6; ++other) {
          if (other != axis) {
            ASSERT_NEAR(other < 3 ? p[other] : r[other - 3],
                        other < 3 ? pose.p[other] : pose.r[other - 3], 1e-12);
          }
        }
      }
    }
}

TEST_F(HeadPoseFilterTest, LowPassLevelParametersAndAxisChecks)
{
  HeadPoseLowPassFilterProcessor filter(pipe);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(filter.filterLevelPos(k).name(), "Filter Level (Pos) - Axis:" + std::to_string(k));
    EXPECT_EQ(filter.filterLevelRot(k).name(), "Filter Level (Rot) - Axis:" + std::to_string(k));
    EXPECT_EQ(filter.filterLevelPos(k).value(), 0);
    EXPECT_EQ(filter.filterLevelRot(k).maximum(), 11);
  }
  EXPECT_EQ(filter.processorName(), "HeadPoseLowPassFilterProcessor");
  struct Case
  {
    // Wrapped in a function so that the failing call runs inside the try block below and not while
    // the table is built.
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { filter.filterLevelPos(3); }, "Precondition failure: axis<3"},
      {[&] { filter.filterLevelRot(-1); }, "Precondition failure: axis>=0"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached when the call returns normally. An exception of another type is not caught here
      // and makes the test fail through gtest.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const Debug::FatalProgramError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// ---- What both filters carry along ---------------------------------------------------

struct FilterCase
{
  const char* name;
  std::function<std::shared_ptr<VideoPipePack::VideoProcessor>(VideoPipePack::VideoPipeInterface&)> make;
};

// The low-pass needs its levels raised, as its default of 0 would leave the pose as measured. The
// median already filters with its default parameters.
const FilterCase kFilters[] = {
    {"low-pass",
     [](VideoPipePack::VideoPipeInterface& pipe) {
       auto f = std::make_shared<HeadPoseLowPassFilterProcessor>(pipe);
       for (int k = 0; k < 3; ++k) {
         f->filterLevelPos(k).set(4);
         f->filterLevelRot(k).set(4);
       }
       return std::static_pointer_cast<VideoPipePack::VideoProcessor>(f);
     }},
    {"median",
     [](VideoPipePack::VideoPipeInterface& pipe) {
       return std::static_pointer_cast<VideoPipePack::VideoProcessor>(
           std::make_shared<HeadPoseMedianFilterProcessor>(pipe));
     }},
};

// Calls processVideoData on the concrete class behind the base reference. The pointer cast gives
// null for the median filter, and the reference cast after it throws std::bad_cast for a type that
// is neither.
Item runOn(VideoPipePack::VideoProcessor& filter, const Item& item)
{
  if (auto* low = dynamic_cast<HeadPoseLowPassFilterProcessor*>(&filter))
    return low->processVideoData(item);
  return dynamic_cast<HeadPoseMedianFilterProcessor&>(filter).processVideoData(item);
}

TEST_F(HeadPoseFilterTest, EyesAndTheTrackerPoseMoveWithTheFilteredHead)
{
  for (const FilterCase& f : kFilters) {
    SCOPED_TRACE(f.name);
    // Two frames at rest come first. The first one restarts the filter, and the median keeps that
    // frame's angles out of its window, so the second is needed to give it a sample to hold the
    // moved frame back.
    const auto filter = f.make(pipe);
    (void)runOn(*filter, frameWith(Pose{{0.0, 0.0, 0.5}, {0.0, 0.0, 0.0}}));
    (void)runOn(*filter, frameWith(Pose{{0.0, 0.0, 0.5}, {0.0, 0.0, 0.0}}));
    const Pose moved{{0.03, -0.02, 0.55}, {0.04, 0.03, 0.02}};
    const Item item = frameWith(moved);
    // Attaches a tracker record to the frame, because the filter is expected to write the filtered
    // pose there as well as into the head record.
    auto data = HeadTrackerData::create();
    item->extraData().insert(data);
    // Must be read before the filter runs, since the filter overwrites the eyeball positions in
    // the same record.
    const auto e0 = headOf(item)->eyeballPos(0);
    (void)runOn(*filter, item);

    const dVector3 p = posOf(item), r = rotOf(item);
    // Guards the checks below: if the filter had changed nothing, B would equal M and the eyes
    // would rightly stay where they were, proving nothing.
    EXPECT_GT(std::abs(r[0] - moved.r[0]), 1e-3) << "the pose was filtered";
    const auto B = poseOf(r, p);
    const auto M = poseOf(moved.r, moved.p);
    // The eye is taken into head coordinates with the measured pose M and brought back out with
    // the filtered pose B, so it keeps its place in the head.
    const dVector3 expected = B.transformPoint(M.inverseTransformPoint(dVector3(e0[0], e0[1], e0[2])));
    const auto e = headOf(item)->eyeballPos(0);
    for (unsigned k = 0; k < 3; ++k) {
      EXPECT_NEAR(e[k], expected[k], 1e-12);
      EXPECT_NEAR(data->w_RT_h.translation()[k], p[k], 1e-12);
    }
    // A quaternion and its negative describe the same rotation, so the components are compared
    // without their signs.
    const auto q = headOf(item)->rotationQuaternion();
    for (unsigned k = 0; k < 4; ++k)
      EXPECT_NEAR(std::abs(data->w_RT_h.rotation()[k]), std::abs(q[k]), 1e-12);

    // An untracked frame, then a tracked one: the restart passes it unchanged.
    (void)runOn(*filter, frameWith(moved, false));
    // Far from the poses before it, so a filter that had kept its history would visibly pull the
    // result back towards them.
    const Item again = frameWith(Pose{{0.2, 0.2, 0.7}, {0.3, 0.3, 0.3}});
    (void)runOn(*filter, again);
    EXPECT_NEAR(rotOf(again)[0], 0.3, 1e-12);
    EXPECT_NEAR(posOf(again)[0], 0.2, 1e-12);
  }
}

// ---- Median --------------------------------------------------------------------------

TEST(SlidingWindowFilterTest, RecencyWeights)
{
  // With exponent 1 the weights rise in a straight line, entry i being i / 19 in a window of 20: 0
  // at the front, 10 / 19 in entry 10 and 1 at the back.
  SlidingWindowFilter window(20, 1.0);
  ASSERT_EQ(window.weights().size(), 20u);
  EXPECT_EQ(window.weights().front(), 0.0);
  EXPECT_DOUBLE_EQ(window.weights()[10], 10.0 / 19.0);
  EXPECT_EQ(window.weights().back(), 1.0);
  // Exponent 0 switches the weighting off. Even the front entry, which was 0 before, has to become
  // 1.
  window.setExponent(0.0);
  for (const double w : window.weights())
    EXPECT_EQ(w, 1.0);
  window.setExponent(2.0);
  // A single entry leaves no ramp to divide up, as i / (size - 1) would be 0 / 0. The weight must
  // come out as 1.
  window.setWindowSize(1);
  EXPECT_EQ(window.weights(), std::vector<double>{1.0});
}

TEST(SlidingWindowFilterTest, SingleSampleIsItsOwnOutput)
{
  // The window is far from full here, so this also shows that places not yet filled do not count
  // as zeros.
  SlidingWindowFilter window(20, 1.0);
  const SlidingWindowFilter::Point o = window.filter({0.3, -0.2});
  EXPECT_EQ(o[0], 0.3);
  EXPECT_EQ(o[1], -0.2);
}

TEST(SlidingWindowFilterTest, TurnBeyondTheMarginTakesOverOnceItDominates)
{
  // The ten samples alternate between 0 and 0.001, so a steady head with a little noise averages
  // about 0.0005.
  SlidingWindowFilter window(20, 1.0);
  for (int i = 0; i < 10; ++i)
    (void)window.filter({0.001 * (i % 2), 0.0});
  // The jump of about 17 degrees is no outlier for long: alone it is not averaged in.
  SlidingWindowFilter::Point o = window.filter({0.3, 0.0});
  // Had the jump been averaged in, a plain mean of the 11 samples would be 0.305 / 11, about
  // 0.028. The sample is stored all the same, as the size of 11 shows.
  EXPECT_NEAR(o[0], 0.0005, 1e-4);
  EXPECT_EQ(window.samples().size(), 11u);
  // Counts the samples at 0.3, including the one already fed above. The bound of 20 ends the loop
  // when the output does not follow, and the assertion after it then fails.
  int jumped = 1;
  while (o[0] < 0.1 && jumped < 20) {
    o = window.filter({0.3, 0.0});
    ++jumped;
  }
  ASSERT_LT(jumped, 20);
  EXPECT_GT(jumped, 2);
  // The output equals the new angle exactly, with no trace of the old samples, because they have
  // been dropped and not just outweighed.
  EXPECT_DOUBLE_EQ(o[0], 0.3);
  // Everything before the jump went.
  EXPECT_EQ(window.samples().size(), static_cast<std::size_t>(jumped));
  for (const auto& s : window.samples())
    EXPECT_EQ(s[0], 0.3);
}

TEST(SlidingWindowFilterTest, NoWindowAndNonFiniteAngles)
{
  try {
    SlidingWindowFilter window(0);
    ADD_FAILURE();
  } catch (const SignalProcessingPack::SlidingWindowFilterError& e) {
    EXPECT_STREQ(e.what(), "Window size must be greater than 0");
  }
  SlidingWindowFilter window(5);
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // Each bad value meets an empty window, so the second case does not depend on what the first
    // one left behind. The good first angle shows that the second is checked too.
    window.clear();
    try {
      (void)window.filter({0.0, bad});
      ADD_FAILURE();
    } catch (const Debug::Error<StatsPack::MedianError>& e) {
      EXPECT_EQ(e.title(), "MedianError");
      EXPECT_EQ(e.message(), "Inf or NaN in container");
    }
  }
}

TEST_F(HeadPoseFilterTest, MedianConstructionAndParameters)
{
  HeadPoseMedianFilterProcessor filter(pipe);
  EXPECT_EQ(filter.processorName(), "HeadPoseMedianFilterProcessor");
  // The index is how parameterName finds a parameter, so this order is part of what is checked.
  ASSERT_EQ(filter.parameterCount(), 3);
  EXPECT_EQ(filter.parameterName(0), "window size");
  EXPECT_EQ(filter.parameterName(1), "weight exponent");
  EXPECT_EQ(filter.parameterName(2), "mean margin (deg)");
  EXPECT_EQ(filter.windowSize().value(), 20);
  EXPECT_EQ(filter.weightExponent().value(), 1.0f);
  EXPECT_EQ(filter.meanMargin().value(), 5.0f);
  EXPECT_EQ(filter.window().windowSize(), 20);
  EXPECT_EQ(filter.window().exponent(), 1.0);
  // The parameter is in degrees and the window keeps radians as a float: 5 degrees is about
  // 0.0872665.
  EXPECT_EQ(filter.window().margin(), 0.08726646f);

  // The new values are expected in the window straight after the set calls, with no frame in
  // between.
  filter.weightExponent().set(0.0f);
  filter.meanMargin().set(10.0f);
  EXPECT_EQ(filter.window().exponent(), 0.0);
  // The product is formed in double and rounded to float once. The comparison is exact, so a
  // product formed in float could miss it by the last bit.
  EXPECT_EQ(filter.window().margin(), static_cast<float>(10.0 * 0.017453292519943295));

  try {
    filter.setWindowSize(0);
    ADD_FAILURE();
  } catch (const Debug::FatalProgramError& e) {
    EXPECT_EQ(e.message(), "Precondition failure: window_size>0");
  }
  // The refused size must leave the window as it was.
  EXPECT_EQ(filter.window().windowSize(), 20);
}

TEST_F(HeadPoseFilterTest, MedianFiltersTheFirstTwoAnglesOnly)
{
  HeadPoseMedianFilterProcessor filter(pipe);
  // The restarting frame's angles stay out of the window.
  (void)filter.processVideoData(frameWith(Pose{{0, 0, 0.5}, {1.0, 1.0, 1.0}}));
  EXPECT_TRUE(filter.window().samples().empty());
  const double angles[][3] = {{0.0, 0.0, 0.1}, {0.02, -0.02, 0.2}, {0.01, 0.0, -0.3}};
  for (const auto& a : angles) {
    const Item item = frameWith(Pose{{0.01, 0.02, 0.5}, {a[0], a[1], a[2]}});
    (void)filter.processVideoData(item);
    // The third angle changes sign and size between frames, so a filter acting on it would show at
    // this tolerance.
    EXPECT_NEAR(rotOf(item)[2], a[2], 1e-12);
    EXPECT_NEAR(posOf(item)[0], 0.01, 1e-15);
  }
  ASSERT_EQ(filter.window().samples().size(), 3u);
}

TEST_F(HeadPoseFilterTest, MedianLowerWindowSizeDropsTheOldestAtTheNextFrame)
{
  HeadPoseMedianFilterProcessor filter(pipe);
  // Eleven frames give ten samples, 0.001 to 0.010, because the first frame restarts the filter
  // and its angle is not stored.
  for (int i = 0; i < 11; ++i)
    (void)filter.processVideoData(frameWith(Pose{{0, 0, 0.5}, {0.001 * i, 0.0, 0.0}}));
  ASSERT_EQ(filter.window().samples().size(), 10u);
  filter.windowSize().set(3);
  // The set call alone removes nothing. The samples are cut down when the next frame is filtered.
  EXPECT_EQ(filter.window().samples().size(), 10u);
  (void)filter.processVideoData(frameWith(Pose{{0, 0, 0.5}, {0.011, 0.0, 0.0}}));
  ASSERT_EQ(filter.window().samples().size(), 3u);
  // With 0.011 added, the three newest are 0.009, 0.010 and 0.011, and the front holds the oldest
  // of them.
  EXPECT_DOUBLE_EQ(filter.window().samples().front()[0], 0.009);
}

// ---- Threads ---------------------------------------------------------------------------

TEST_F(HeadPoseFilterTest, ParameterChangesFromAnotherThreadWhileFramesRun)
{
  HeadPoseLowPassFilterProcessor low(pipe);
  HeadPoseMedianFilterProcessor median(pipe);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    // Cycles through the parameters until the frame loop is done. The remainders keep the values
    // in range: levels 0 to 11, and window sizes 1 to 30, so the refused size 0 does not occur.
    for (int i = 0; !done.load(); ++i) {
      low.filterLevelRot(i % 3).set(i % 12);
      low.filterLevelPos(i % 3).set((i + 5) % 12);
      median.windowSize().set(1 + i % 30);
      median.weightExponent().set(static_cast<float>(i % 4));
      median.meanMargin().set(static_cast<float>(i % 16));
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 400; ++i) {
    const Pose pose{{0.001 * i, 0.0, 0.5}, {0.01 * std::sin(0.1 * i), 0.0, 0.0}};
    // Every fiftieth frame is untracked, from frame 0 on, so restarts also fall among the
    // parameter changes.
    const Item item = frameWith(pose, i % 50 != 0);
    // Each frame once through the processors' own item path, with their lock.
    (void)low.processVideoData(item);
    (void)median.processVideoData(item);
  }
  done = true;
  // The thread uses both processors by reference, so it has to end before they are read below and
  // destroyed at the end of the test.
  changer.join();
  // The outputs depend on timing and are not compared. What does hold is that 30 is the largest
  // window size set, so no more samples can be left.
  EXPECT_LE(median.window().samples().size(), 30u);
}

} // namespace head_pose_filters_test
