// The head pose predictor on synthetic tracker states, with a scripted clock:
// its parameters, the latency average and horizon, the prediction written
// into the frame, the refusals, the history and the pose for the moment of a
// query.

#include "posekit/engines/HeadPosePredictor.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/engines/tests/support/EngineTestFrames.h"
#include "posekit/engines/tests/support/PredictorTestFrames.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace head_pose_predictor_test {

using engines_testing::deliver;
using engines_testing::Motion;
using engines_testing::trackedFrame;
using ov::engine::HeadPosePredictor;

constexpr double kTolerance = 1e-9;

// A predictor on a clock the test sets.
struct Rig
{
  // Declared before the predictor, whose clock reads it, so that it is destroyed after it. Atomic
  // because the threaded test sets it on one thread while queries read it on another.
  std::atomic<double> now{0.0};
  // The clock captures this, so a rig has to stay where it was built.
  HeadPosePredictor predictor{[this] { return ov::timer::PreciseTimeValue(now.load()); }};
  // Plain int, so feed must be called from one thread at a time.
  int next_number = 0;

  /// Delivers a tracked frame of the motion stamped at stamp, with the clock at stamp +
  /// latency; answers the frame.
  std::shared_ptr<VideoPipePack::VideoData> feed(double stamp, double latency, const Motion& motion = {},
                                                 const engines_testing::TrackedFrameLayout& layout = {})
  {
    auto item = trackedFrame(next_number++, stamp, motion, layout);
    // The clock must be set before the delivery, because the predictor measures the frame's
    // latency as the clock minus the stamp.
    now = stamp + latency;
    deliver(predictor, item);
    return item;
  }
};

// Comparing serialised bytes covers the whole record at once, without naming its fields.
std::vector<char> bytes(const ov::eod::EngineOutputData& record)
{
  std::vector<char> buffer;
  record.serialize(buffer);
  return buffer;
}

// The head record holds the motion's pose and its eyeballs carried with it.
void expectHeadAt(ov::eod::HeadOutputDataV2& head, const Motion& motion, const std::string& what)
{
  SCOPED_TRACE(what);
  const std::vector<double> pos = head.pos();
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(pos[i], motion.position[i], kTolerance) << "position " << i;
  const ov::projgeom::dEuclidean3D pose = motion.pose();
  const std::vector<double> q = head.rotationQuaternion();
  const auto& expected = pose.rotation();
  // A quaternion and its negative are the same rotation. A negative dot product means the record
  // holds the other sign, so the expected values are flipped before they are compared.
  const double sign = (q[0] * expected.w() + q[1] * expected.x() + q[2] * expected.y() + q[3] * expected.z()) < 0 ? -1 : 1;
  EXPECT_NEAR(q[0], sign * expected.w(), kTolerance);
  EXPECT_NEAR(q[1], sign * expected.x(), kTolerance);
  EXPECT_NEAR(q[2], sign * expected.y(), kTolerance);
  EXPECT_NEAR(q[3], sign * expected.z(), kTolerance);
  for (int eye = 0; eye < 2; ++eye) {
    const auto& e = motion.eyeballsInHead[static_cast<std::size_t>(eye)];
    // The motion gives the eyeballs in head coordinates while the record holds them in world
    // coordinates, so they go through the pose first.
    const ov::vector::dVector3 world = pose.transformPoint(ov::vector::dVector3(e[0], e[1], e[2]));
    const std::vector<double> got = head.eyeballPos(eye);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_NEAR(got[i], world[i], kTolerance) << "eye " << eye << " coordinate " << i;
  }
}

TEST(HeadPosePredictorTest, ItsParametersAndTheirActivity)
{
  Rig rig;
  HeadPosePredictor& predictor = rig.predictor;
  EXPECT_EQ(predictor.processorName(), "HeadPosePredictor");
  EXPECT_EQ(predictor.maxFrames(), 1);
  ASSERT_EQ(predictor.parameterCount(), 2);
  EXPECT_EQ(predictor.parameterName(0), "Prediction Period Offset (ms)");
  EXPECT_EQ(predictor.parameterName(1), "Data Prediction");

  Property::ParamInt& offset = predictor.predictionPeriodOffset();
  Property::ParamBool& prediction = predictor.dataPrediction();
  EXPECT_EQ(offset.value(), 0);
  EXPECT_EQ(offset.minimum(), -100);
  EXPECT_EQ(offset.maximum(), 100);
  EXPECT_TRUE(prediction.value());
  EXPECT_TRUE(offset.isActive());
  EXPECT_FALSE(offset.isReadOnly());

  // Values outside the range are clamped, not refused, and the call answers what was stored: 150
  // becomes 100.
  EXPECT_EQ(offset.setValue(150), 100);
  EXPECT_EQ(offset.setValue(-150), -100);
  // The offset has a meaning only while prediction is on, so its activity follows this switch at
  // once.
  prediction.set(false);
  EXPECT_FALSE(offset.isActive());
  prediction.set(true);
  EXPECT_TRUE(offset.isActive());
}

TEST(HeadPosePredictorTest, TheLatencyAverageFillsTheDelay)
{
  Rig rig;
  const auto first = rig.feed(10.0, 0.05);
  // The average starts at zero and takes a hundredth of each sample, even the first: 0.01 * 0.05 =
  // 0.0005.
  EXPECT_DOUBLE_EQ(rig.predictor.averageLatency(), 0.0005);
  EXPECT_EQ(first->engineOutputData()->timingOutputData()->delay(), 0.0005f);
  const auto second = rig.feed(10.1, 0.03);
  // 0.000495 kept from the old average plus 0.0003 from the new sample gives 0.000795.
  const double expected = 0.99 * 0.0005 + 0.01 * 0.03;
  EXPECT_NEAR(rig.predictor.averageLatency(), expected, 1e-12);
  // The delay is a float, so the average is narrowed the same way before the exact comparison.
  EXPECT_EQ(second->engineOutputData()->timingOutputData()->delay(), static_cast<float>(rig.predictor.averageLatency()));
}

TEST(HeadPosePredictorTest, TheFrameIsMovedAheadByTheLatencyAndTheOffset)
{
  struct Case
  {
    const char* what;
    int offset_ms;
    double latency_sample; // the first frame's, so the average is a hundredth of it
    double horizon;
  };
  // A first sample of 5 s makes an average of 0.05 s, and 20 ms of offset brings the horizon to
  // 0.07 s. In the last case 0.03 - 0.1 = -0.07 s, which is cut to zero instead of moving the pose
  // back.
  for (const Case& c : {Case{"the latency alone", 0, 5.0, 0.05}, Case{"latency and offset", 20, 5.0, 0.07},
                        Case{"a negative horizon is none", -100, 3.0, 0.0}}) {
    // A new rig for each case, since the hundredth rule for the first sample needs an average of
    // zero.
    Rig rig;
    rig.predictor.predictionPeriodOffset().setValue(c.offset_ms);
    const Motion motion;
    const auto item = rig.feed(10.0, c.latency_sample, motion);
    expectHeadAt(*item->engineOutputData()->headOutputData(), motion.advanced(c.horizon), c.what);
  }
}

TEST(HeadPosePredictorTest, AnAverageOutsideItsRangeLeavesTheFrameAndWarnsEverySixtiethFrame)
{
  struct Case
  {
    const char* what;
    double first_sample;
    double later_sample;
    const char* text;
  };
  // The later sample equals the average that the first one leaves, so the average stays put: 15 s
  // gives 0.15, and 0.99 * 0.15 + 0.01 * 0.15 is 0.15 again. Each frame is therefore refused with
  // the same text.
  for (const Case& c : {Case{"too late", 15.0, 0.15, "0.150000"}, Case{"from the future", -2.0, -0.02, "-0.020000"}}) {
    SCOPED_TRACE(c.what);
    // The count belongs to the class, not to one predictor, so an earlier case or test would
    // otherwise shift the frames that warn.
    HeadPosePredictor::resetWarningCount();
    Rig rig;
    // Log captures live on the heap: ThreadSanitizer takes a later stack object at the
    // same address for the capture's mutex.
    const auto log_owner = std::make_unique<testing_support::LogCapture>();
    const testing_support::LogCapture& log = *log_owner;
    const std::string warning = std::string("WARNING: Time difference very large, ignoring prediction: ") + c.text;
    std::vector<int> warned_on;
    for (int n = 1; n <= 121; ++n) {
      const Motion motion;
      // Comparing the number of messages before and after one delivery ties a warning to its
      // frame.
      const auto before = log.messages().size();
      const auto item = rig.feed(10.0 + n / 30.0, n == 1 ? c.first_sample : c.later_sample, motion);
      const auto messages = log.messages();
      if (messages.size() > before) {
        EXPECT_EQ(messages.back(), warning);
        warned_on.push_back(n);
      }
      if (n == 1 || n == 121)
        expectHeadAt(*item->engineOutputData()->headOutputData(), motion, "unchanged");
    }
    // The first refused frame warns, then each sixtieth after it: 1, 61, 121.
    EXPECT_EQ(warned_on, (std::vector<int>{1, 61, 121}));
    // A refusal concerns the prediction, not the state, so queries still have a full history to
    // work from.
    EXPECT_EQ(rig.predictor.historySize(), HeadPosePredictor::kHistoryLength) << "the history still fills";
  }
}

TEST(HeadPosePredictorTest, WithoutPredictionTheFrameStaysAndTheHistoryIsUnadvanced)
{
  for (const bool predicting : {false, true}) {
    SCOPED_TRACE(predicting ? "predicting" : "not predicting");
    Rig rig;
    rig.predictor.dataPrediction().set(predicting);
    const Motion motion;
    const auto item = rig.feed(10.0, 5.0, motion);
    const auto record = item->engineOutputData();
    // The delay is written whether or not the frame is predicted: 0.01 * 5 = 0.05.
    EXPECT_EQ(record->timingOutputData()->delay(), 0.05f);
    expectHeadAt(*record->headOutputData(), predicting ? motion.advanced(0.05) : motion, "the frame");
    // At the stamp itself the query takes the history's one state as it is.
    rig.now = 10.0;
    const auto latest = rig.predictor.latestOutputData();
    // The history stores the pose as the frame carries it, so with prediction on a query starts
    // from the pose already moved ahead.
    expectHeadAt(*latest->headOutputData(), predicting ? motion.advanced(0.05) : motion, "the history");
  }
}

TEST(HeadPosePredictorTest, AFrameWithoutATrackedHeadOrTrackerDataEmptiesTheHistory)
{
  struct Case
  {
    const char* what;
    engines_testing::TrackedFrameLayout layout;
  };
  // Each layout switches off one of the three things a frame needs to enter the history.
  for (const Case& c : {Case{"no head record", {false, true, true}}, Case{"an untracked head", {true, false, true}},
                        Case{"no tracker data", {true, true, false}}}) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.feed(10.0, 5.0);
    // Without a state in the history first, the emptying below would prove nothing.
    ASSERT_EQ(rig.predictor.historySize(), 1u);
    const auto plain = trackedFrame(50, 10.1, Motion{}, c.layout);
    // Taken before the delivery, since the predictor changes frames in place.
    const std::vector<char> before = bytes(*plain->engineOutputData());
    rig.now = 20.0;
    deliver(rig.predictor, plain);
    EXPECT_EQ(rig.predictor.historySize(), 0u);
    EXPECT_EQ(bytes(*plain->engineOutputData()), before) << "the frame changed";
    // With an empty history the query still answers, giving a copy of the last frame with its pose
    // unmoved.
    const auto latest = rig.predictor.latestOutputData();
    ASSERT_TRUE(latest);
    EXPECT_EQ(bytes(*latest), before) << "the query's copy changed";
  }
}

TEST(HeadPosePredictorTest, EveryQueryIsANewDeepCopy)
{
  Rig rig;
  // There is no frame to copy yet, so the answer is null and callers have to check for it.
  EXPECT_FALSE(rig.predictor.latestOutputData()) << "before the first frame";
  const auto item = rig.feed(10.0, 0.0);
  const auto one = rig.predictor.latestOutputData();
  const auto two = rig.predictor.latestOutputData();
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_NE(one, two);
  EXPECT_NE(one, item->engineOutputData());
  // The nested head record must be a new object as well; a shared one would let a query alter the
  // delivered frame.
  EXPECT_NE(one->headOutputData(), item->engineOutputData()->headOutputData());
}

TEST(HeadPosePredictorTest, OneStateIsExtrapolatedOrTakenAsItIs)
{
  Rig rig;
  rig.predictor.dataPrediction().set(false); // the history holds the motion as given
  const Motion motion;
  rig.feed(10.0, 0.0, motion);
  // One state gives no interval, so the query aims at the clock itself, 0.2 s past the stamp.
  rig.now = 10.2;
  expectHeadAt(*rig.predictor.latestOutputData()->headOutputData(), motion.advanced(0.2), "after the stamp");
  // A moment before the stamp is not extrapolated backwards; the state is given as it is.
  rig.now = 9.5;
  expectHeadAt(*rig.predictor.latestOutputData()->headOutputData(), motion, "before the stamp");
  EXPECT_EQ(rig.predictor.averageFrameInterval(), 0.0) << "one state has no interval";
}

TEST(HeadPosePredictorTest, TheQueryFindsThePoseForItsMomentInTheHistory)
{
  // Three states 0.1 s apart; after one query the interval average is 0.001 s, so the
  // target is 1.25 ms before the clock.
  const std::array<Motion, 3> motions = [] {
    std::array<Motion, 3> m;
    m[1] = m[0].advanced(0.1);
    // The rates change at the second state, so the two stretches turn differently, and a result
    // taken from the wrong pair or with the old rates would show.
    m[1].angularRates = {-0.5, 0.5, 1.0};
    m[2] = m[1].advanced(0.1);
    return m;
  }();
  struct Case
  {
    const char* what;
    double target;
    Motion expected;
  };
  // Angles and position are weighted; whatever else the motion holds, such as its rates and
  // eyeballs, comes from the newer state b.
  const auto blend = [](const Motion& a, double wa, const Motion& b, double wb) {
    Motion m = b;
    for (int i = 0; i < 3; ++i) {
      m.angles[i] = a.angles[i] * wa + b.angles[i] * wb;
      m.position[i] = a.position[i] * wa + b.position[i] * wb;
    }
    return m;
  };
  // The weights follow the distance in time: 10.175 lies three quarters of the way from 10.1 to
  // 10.2, so the newer state counts 0.75 and the older 0.25.
  const Case cases[] = {
      {"before the oldest stamp: the oldest state", 9.9, motions[0]},
      {"on the oldest stamp: the oldest state", 10.0, motions[0]},
      {"half way between the first two", 10.05, blend(motions[0], 0.5, motions[1], 0.5)},
      {"a quarter before the newest", 10.175, blend(motions[1], 0.25, motions[2], 0.75)},
      {"on the newest stamp", 10.2, motions[2]},
      {"after the newest: extrapolated", 10.3, motions[2].advanced(0.1)},
  };
  for (const Case& c : cases) {
    // A new rig for each case, so that exactly one query stands behind the interval average.
    Rig rig;
    rig.predictor.dataPrediction().set(false);
    for (int i = 0; i < 3; ++i)
      rig.feed(10.0 + 0.1 * i, 0.0, motions[static_cast<std::size_t>(i)]);
    // The query subtracts the 1.25 ms again: a clock of 10.05125 looks up 10.05.
    rig.now = c.target + 0.00125;
    expectHeadAt(*rig.predictor.latestOutputData()->headOutputData(), c.expected, c.what);
    // Read after the query above, which is what brings the average from zero to 0.01 * 0.1.
    EXPECT_NEAR(rig.predictor.averageFrameInterval(), 0.001, 1e-12);
  }
}

TEST(HeadPosePredictorTest, AnglesAreInterpolatedAsPlainNumbers)
{
  Rig rig;
  rig.predictor.dataPrediction().set(false);
  Motion before;
  // Taken as radians, 3.1 and -3.1 are nearly the same direction, and the short way between them
  // passes near pi. The predictor takes the plain mean, (3.1 - 3.1) / 2 = 0, and this test holds
  // it to that.
  before.angles = {3.1, 0.0, 0.0};
  Motion after = before;
  after.angles = {-3.1, 0.0, 0.0};
  rig.feed(10.0, 0.0, before);
  rig.feed(10.1, 0.0, after);
  rig.now = 10.05 + 0.00125;
  Motion expected = before;
  expected.angles = {0.0, 0.0, 0.0};
  expectHeadAt(*rig.predictor.latestOutputData()->headOutputData(), expected, "half way");
}

TEST(HeadPosePredictorTest, TheFrameIntervalAverageTakesAHundredthOfTheNewestInterval)
{
  Rig rig;
  rig.feed(10.0, 0.0);
  rig.feed(10.04, 0.0);
  rig.now = 10.05;
  // Called for its effect on the interval average; the record is not needed.
  rig.predictor.latestOutputData();
  EXPECT_NEAR(rig.predictor.averageFrameInterval(), 0.0004, 1e-12);
  rig.feed(10.1, 0.0);
  rig.predictor.latestOutputData();
  // The newest interval is 10.1 - 10.04 = 0.06, so the average becomes 0.000396 + 0.0006 =
  // 0.000996.
  EXPECT_NEAR(rig.predictor.averageFrameInterval(), 0.99 * 0.0004 + 0.01 * 0.06, 1e-12);
}

TEST(HeadPosePredictorTest, ResetChangesNothing)
{
  Rig rig;
  rig.feed(10.0, 5.0);
  rig.feed(10.1, 5.0);
  const double latency = rig.predictor.averageLatency();
  // The latency average, both states and the last frame survive, so queries go on answering after
  // a reset.
  rig.predictor.resetState();
  EXPECT_EQ(rig.predictor.averageLatency(), latency);
  EXPECT_EQ(rig.predictor.historySize(), 2u);
  EXPECT_TRUE(rig.predictor.latestOutputData());
}

// Run under ThreadSanitizer: frames on one thread, queries and settings on two others.
TEST(HeadPosePredictorTest, FramesQueriesAndSettingsFromThreeThreads)
{
  Rig rig;
  // Cleared after the last frame, which ends the other two loops.
  std::atomic<bool> running{true};
  std::thread frames([&] {
    for (int n = 0; n < 300; ++n)
      rig.feed(10.0 + n / 60.0, 0.02, Motion{}.advanced(n / 60.0));
    running = false;
  });
  std::thread queries([&] {
    while (running)
      rig.predictor.latestOutputData();
  });
  std::thread settings([&] {
    for (int i = 0; running; ++i) {
      // Runs through -20 to 19 ms, inside the parameter's range, so nothing is clamped.
      rig.predictor.predictionPeriodOffset().setValue(i % 40 - 20);
      // Off at every seventh step, so frames meet both settings.
      rig.predictor.dataPrediction().set(i % 7 != 0);
    }
  });
  // Joining the threads before the rig goes out of scope matters, since they hold it by reference
  // and destroying a joinable std::thread ends the program.
  frames.join();
  queries.join();
  settings.join();
  EXPECT_EQ(rig.predictor.historySize(), HeadPosePredictor::kHistoryLength);
}

} // namespace head_pose_predictor_test
