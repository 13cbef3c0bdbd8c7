// The frame-to-frame tracker on scripted features: its state after construction, the six
// failure tests with their log texts, the thresholds' equality, the poses kept or moved by
// a failed frame, the motion state, the head model updater's first call, the minimiser's
// replacement, and the drawing of the features.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/PoseLimits.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/AutomaticHeadModelUpdater.h"
#include "posekit/headtracker/CVFPMinimizer.h"
#include "posekit/headtracker/ConstDynamicsMinimizer.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"
#include "posekit/headtracker/RdHeadTrackerV3.h"
#include "posekit/headtracker/tests/FatalErrorTesting.h"
#include "posekit/headtracker/tests/support/ScriptedHeadModelTracker.h"
#include "posekit/headtracker/tests/support/SyntheticFeatures.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/videopipe/OverlayCross.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/OverlayRect.h"
#include "posekit/videopipe/OverlaySegment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>

namespace rd_head_tracker_v3_test {

using namespace HeadTrackerPack;
using headtracker_testing::Pose;
using headtracker_testing::ScriptedHeadModelTracker;
using headtracker_testing::Velocity;

// QRgb holds alpha, red, green and blue from the top byte down, so the leading FF makes these
// colours opaque. The drawing test compares the full 32-bit values, alpha included.
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF0000FF;

/// Frame n: 640 x 480 under the synthetic features' pinhole lens (the world is the camera
/// frame), at 30 Hz.
std::shared_ptr<CameraPack::VideoFrame> pinholeFrame(std::uint32_t n)
{
  // A uniform grey picture is enough, because the features come from the scripted tracker and not
  // from the pixels. The transform chain set below is the synthetic features' own, so pixel
  // positions and poses agree.
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(640, 480));
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      image->rowPointer(y)[x] = 100;
  image->setImageTransformChain(headtracker_testing::pinholeChain());
  auto frame = std::make_shared<CameraPack::VideoFrame>();
  frame->setSourceImage(image);
  frame->setFrameNumber(n);
  // The clock runs at the same 30 Hz as pathPose(): frame 0 is at 1.0 s, frame 30 at 2.0 s. The
  // offset of one second drops out of time differences, so rates measured between frames match
  // kVelocity. Changing the rate here alone would break the velocity and prediction checks.
  frame->setUpTime(ov::timer::PreciseTimeValue(1.0 + n / 30.0));
  return frame;
}

// Rates per second, applied over n / 30 s: a rate of 0.3 moves its component by 0.01 from one
// frame to the next.
constexpr Velocity kVelocity{0.3, -0.4, 0.1, 0.05, -0.03, 0.06};

/// A head moving at constant rates in front of the camera.
Pose pathPose(std::uint32_t n)
{
  return headtracker_testing::movedPose(headtracker_testing::startPose(), kVelocity, n / 30.0);
}

// Wires a tracker to a scripted feature source and a fresh head model. The settings object is
// shared by the tracker and the script, so a test can change a setting between frames through the
// rig. The script's callback holds the rig's address, so a rig must stay where it was built and
// not be copied or moved.
struct TrackerRig
{
  // The callback reads path when it is called, not when it is built. A test can therefore replace
  // path at any time and the next tracked frame follows the new one.
  TrackerRig()
      : settings(std::make_shared<RdHeadTrackerSettings>()),
        tracker(nullptr, std::make_shared<HeadModelBuilderThread>(), settings),
        scripted(std::make_shared<ScriptedHeadModelTracker>(
            settings, [this](const CameraPack::VideoFrame& frame) { return path(frame.frameNumber()); })),
        model(std::make_shared<RenderedHeadModelPack::HeadModelV1>())
  {
    tracker.setHeadModelTracker(scripted);
    tracker.setHeadModel(model);
  }

  /// Starts at the path's pose of frame first and tracks frames first to last.
  std::shared_ptr<HeadTrackerData> run(std::uint32_t first, std::uint32_t last)
  {
    // A path without a pose at the first frame makes value() throw. Tests whose path starts empty
    // call startTracking() and track() themselves. Continuing an earlier run also needs track()
    // directly, because this call starts tracking anew.
    tracker.startTracking(path(first).value());
    std::shared_ptr<HeadTrackerData> record;
    for (std::uint32_t n = first; n <= last; ++n)
      record = tracker.track(pinholeFrame(n));
    // This is the record of the last frame alone; earlier ones are dropped. If last is below
    // first, no frame is tracked and the pointer is null.
    return record;
  }

  // Members are built in this order. The settings must come before the tracker and the script,
  // whose initialisers take them.
  std::function<std::optional<Pose>(std::uint32_t)> path = [](std::uint32_t n) { return pathPose(n); };
  std::shared_ptr<RdHeadTrackerSettings> settings;
  RdHeadTrackerV3 tracker;
  std::shared_ptr<ScriptedHeadModelTracker> scripted;
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> model;
};

TEST(RdHeadTrackerV3, ANewTrackerStandsAtTheIdentityWithItsOwnLimits)
{
  TrackerRig s;
  EXPECT_EQ(s.tracker.currentPose(), Pose());
  EXPECT_EQ(s.tracker.predictedPose(), Pose());
  EXPECT_EQ(s.tracker.predictedPose2(), Pose());
  EXPECT_EQ(s.tracker.numTrackedFrames(), 0u);
  // The minimiser is not made on construction. The test of the type change finds one after a
  // single tracked frame.
  EXPECT_FALSE(s.tracker.poseMinimizer());
  const PoseLimits limits = s.tracker.poseLimits();
  EXPECT_EQ(limits.nearClipPlane(), 0.2);
  EXPECT_EQ(limits.farClipPlane(), 4.5);
  // The limit is kept as a cosine: 2 pi / 3 is 120 degrees, so the value is -0.5, and larger
  // angles give smaller cosines.
  EXPECT_NEAR(limits.cosMaxAngleHeadCamZAxes(), std::cos(2.0 * std::numbers::pi / 3.0), 1e-15);
  EXPECT_FALSE(s.settings->maxRotationVelocity().isActive());
  EXPECT_FALSE(s.settings->maxTranslationVelocity().isActive());
  EXPECT_TRUE(s.settings->searchSizeMm().isActive());
}

TEST(RdHeadTrackerV3, AFrameOnThePathIsTrackedNearTheTruth)
{
  TrackerRig s;
  const auto record = s.run(0, 5);
  ASSERT_TRUE(record->valid);
  // The failed frames further down carry the same state id of 4, so success must be read from
  // valid and not from this number.
  EXPECT_EQ(record->stateId, 4);
  EXPECT_EQ(s.tracker.numTrackedFrames(), 6u);
  EXPECT_LT(headtracker_testing::translationError(record->w_RT_h, pathPose(5)), 5e-4);
  EXPECT_LT(headtracker_testing::rotationError(record->w_RT_h, pathPose(5)), 2e-3);
  EXPECT_NEAR(record->confidence, 1.0, 1e-12) << "every located feature found with score 1";
  // One start gives one reset, and the six frames after it add none.
  EXPECT_EQ(s.scripted->resets, 1);
  // The rendered-model tracker got the last pose and the prediction by the last motion.
  EXPECT_LT(headtracker_testing::translationError(s.scripted->predictedPoses.back(), pathPose(5)), 1e-3);
}

// One way to fail: setup spoils a fresh rig before tracking starts, message is the complete log
// line expected, and confidence is what the record must then hold.
struct FailureCase
{
  const char* name;
  std::function<void(TrackerRig&)> setup;
  std::string message;
  double confidence;
};

TEST(RdHeadTrackerV3, EachFailedTestIsReportedAloneAndLoggedOnlyInDebugMode)
{
  // The entries follow one another so that each passes the tests before its own. With 40 points
  // found and 400 unfound, the fraction is 40 / 440 = 0.0909091, below 0.1. With 8 points, all
  // found, the fraction is 1 and the count of 8 fails against 10. Scores of 0.1 pass both and fail
  // on confidence. The record holds a confidence above 0 in that last case alone, so the earlier
  // failures leave it at 0.
  const FailureCase cases[] = {
      {"no pose", [](TrackerRig& s) { s.path = [](std::uint32_t) { return std::optional<Pose>(); }; },
       "Failed due to HeadPoseMinimizer", 0.0},
      {"out of view",
       [](TrackerRig& s) {
         s.path = [](std::uint32_t) {
           // The depth of 0.7 lies between the clip planes at 0.2 and 4.5, so it is the sideways
           // offset of 3.0 that takes the head out of view. The rotation stays that of the path.
           return std::optional(Pose(pathPose(0).rotation(), ov::vector::dVector3(3.0, 0.0, 0.7)));
         };
       },
       "Failed due to !isAnyPointInsideViewVolume()", 0.0},
      {"turned away",
       [](TrackerRig& s) {
         // A half turn about Y reverses the head's Z axis against the camera's, a cosine of -1 and
         // so past the limit of -0.5. The translation is taken from the path, which keeps the head
         // in view and leaves the facing test as the one that fails. The inner callback copies
         // turn because it outlives this setup function.
         const Pose turn(ov::projgeom::ops::toRotationQuaternion(ov::vector::dVector3(0.0, std::numbers::pi, 0.0),
                                                                 ov::geom::XYZ),
                         ov::vector::dVector3(0.0, 0.0, 0.0));
         s.path = [turn](std::uint32_t) {
           return std::optional(Pose(turn.rotation(), pathPose(0).translation()));
         };
       },
       "Failed due to !pose_limits.facingCamera", 0.0},
      {"small fraction", [](TrackerRig& s) { s.scripted->unfound = 400; },
       "Failed due to tracking_fraction (0.0909091) < _settings->minTrackFraction() (0.1)", 0.0},
      {"few features", [](TrackerRig& s) { s.scripted->points.resize(8); },
       "Failed due to num_good_features (8) < _settings->minTrackFeatures() (10)", 0.0},
      {"low scores", [](TrackerRig& s) { s.scripted->score = 0.1f; },
       "Failed due to tracking_confidence (0.1) < _settings->trackingConfidenceThreshold() (0.2)",
       0.1f},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Carries the pose of the debug run over to the run without debug mode. It is empty in the
    // first pass, so the comparison below is made in the second.
    std::optional<Pose> pose;
    for (const bool debug : {true, false}) {
      // A new rig for each pass keeps frame counts and poses of one run from reaching the next.
      TrackerRig s;
      s.settings->headPoseMinimizerNumFrames().set(2, true, false);
      s.settings->debugMode().set(debug, true, false);
      c.setup(s);
      // In the "no pose" case the path is empty from the start, yet tracking needs a pose to begin
      // with, so the usual start is used.
      const Pose start = s.path(0).value_or(pathPose(0));
      s.tracker.startTracking(start);
      // Capturing begins after startTracking(), so the messages are those of the tracked frame.
      testing_support::LogCapture log;
      const auto record = s.tracker.track(pinholeFrame(0));
      EXPECT_FALSE(record->valid);
      EXPECT_EQ(record->stateId, 4);
      EXPECT_NEAR(record->confidence, c.confidence, 1e-6);
      EXPECT_EQ(s.tracker.numTrackedFrames(), 0u);
      std::vector<std::string> failures;
      // Debug mode may log other lines too, so the list is cut down to those that begin with the
      // failure text. Comparing whole lists then shows that one test was reported, and not
      // several.
      for (const std::string& message : log.messages())
        if (message.rfind("Failed due to", 0) == 0)
          failures.push_back(message);
      if (debug)
        EXPECT_EQ(failures, std::vector<std::string>{c.message});
      else
        EXPECT_TRUE(failures.empty());
      if (pose) {
        EXPECT_EQ(record->w_RT_h, *pose) << "the same record with and without debug mode";
      }
      pose = record->w_RT_h;
    }
  }
}

TEST(RdHeadTrackerV3, NoLocatedFeatureFailsOnTheFeatureCountAfterTheMinimiserRanOnTheLastFrame)
{
  TrackerRig s;
  // With 3 here the minimiser still delivers a pose for frame 2 although that frame has no
  // features. With 2, as in the test of the kept poses, the same loss ends in the minimiser and
  // the feature count is not reached.
  s.settings->headPoseMinimizerNumFrames().set(3, true, false);
  s.settings->debugMode().set(true, true, false);
  s.path = [](std::uint32_t n) { return n < 2 ? std::optional(pathPose(n)) : std::nullopt; };
  ASSERT_TRUE(s.run(0, 1)->valid);
  testing_support::LogCapture log;
  // Calls track() directly, since run() would restart the tracker and ask the path for a pose it
  // does not have at frame 2.
  const auto record = s.tracker.track(pinholeFrame(2));
  EXPECT_FALSE(record->valid);
  EXPECT_TRUE(log.contains("Failed due to num_good_features (0) < _settings->minTrackFeatures() (10)"))
      << "the fraction 0 / 0 is no number and does not fail";
  EXPECT_FALSE(log.contains("HeadPoseMinimizer"));
}

TEST(RdHeadTrackerV3, ValuesEqualToTheirThresholdsPass)
{
  TrackerRig s;
  // The value 0.5 is exact in float and in double, so these are true equalities. The fraction is
  // 20 / 40, the count is 20, and the confidence is the score sum of 20 over the 40 located
  // features, so unfound features count as score 0.
  s.settings->minTrackFraction().set(0.5f, true, false);
  s.settings->minTrackFeatures().set(20, true, false);
  s.scripted->points.resize(20);
  s.scripted->unfound = 20; // 20 found of 40 located, each of score 1
  s.settings->trackingConfidenceThreshold().set(0.5f, true, false);
  const auto record = s.run(0, 0);
  EXPECT_TRUE(record->valid);
  EXPECT_EQ(record->confidence, 0.5);
}

TEST(RdHeadTrackerV3, AFailedMinimisationKeepsThePosesAndALaterFailedTestMovesThem)
{
  TrackerRig s;
  s.settings->headPoseMinimizerNumFrames().set(2, true, false);
  ASSERT_TRUE(s.run(0, 3)->valid);
  // Copies of the state after frame 3, against which both kinds of failure are measured.
  const Pose current = s.tracker.currentPose();
  const Pose predicted = s.tracker.predictedPose();
  const Pose predicted2 = s.tracker.predictedPose2();

  s.path = [](std::uint32_t) { return std::optional<Pose>(); };
  EXPECT_FALSE(s.tracker.track(pinholeFrame(4))->valid);
  EXPECT_EQ(s.tracker.currentPose(), current);
  EXPECT_EQ(s.tracker.predictedPose(), predicted);
  EXPECT_EQ(s.tracker.predictedPose2(), predicted2);

  // The view volume ends before the head: the minimiser's pose stands, the predictions move.
  s.path = [](std::uint32_t n) { return std::optional(pathPose(n)); };
  // Works on a copy of the limits and hands it back, so the angle limit stays as it was and the
  // far plane alone moves in, from 4.5 to 0.5.
  PoseLimits near_only = s.tracker.poseLimits();
  near_only.setNearAndFarClipPlanes(0.2, 0.5);
  s.tracker.setPoseLimits(near_only);
  const auto record = s.tracker.track(pinholeFrame(5));
  EXPECT_FALSE(record->valid);
  EXPECT_EQ(s.tracker.currentPose(), record->w_RT_h);
  // Two frames on from the kept pose, with no motion measured over the failed frame.
  EXPECT_LT(headtracker_testing::translationError(record->w_RT_h, pathPose(5)), 5e-3);
  // The motion from the pose kept since frame 3 to that of frame 5, expressed in the head's own
  // frame. Frame 4 left the current pose alone, so delta covers two frames of the path. The first
  // prediction applies it once to the new pose and the second applies it twice, multiplying from
  // the right.
  const Pose delta = current.inverse().compose(record->w_RT_h);
  EXPECT_LT(headtracker_testing::translationError(s.tracker.predictedPose(), record->w_RT_h.compose(delta)),
            1e-12);
  EXPECT_LT(headtracker_testing::translationError(s.tracker.predictedPose2(),
                                                  record->w_RT_h.compose(delta).compose(delta)),
            1e-12);
  // Frames 0 to 3 count. The two failed frames neither add to the number nor set it back to 0.
  EXPECT_EQ(s.tracker.numTrackedFrames(), 4u);
}

TEST(RdHeadTrackerV3, TheMotionStateHoldsTheEulerAnglesTheTranslationAndTheVelocity)
{
  TrackerRig s;
  const auto record = s.run(0, 8);
  ASSERT_TRUE(record->valid);
  const auto angles = record->w_RT_h.rotation().toEulerAngles(ov::geom::XYZ);
  // Entries 0 to 2 are the XYZ Euler angles and 3 to 5 the translation. They are compared exactly
  // because they must be the record's own pose rewritten, not a filtered estimate of it.
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_EQ(record->w_kalman_state[k], angles[k]);
    EXPECT_EQ(record->w_kalman_state[3 + k], record->w_RT_h.translation()[k]);
  }
  // The rates carry the pose on to the next frame of the path.
  const Pose next = record->predictedw_RT_h(1.0 / 30.0);
  EXPECT_LT(headtracker_testing::translationError(next, pathPose(9)), 5e-4);
  EXPECT_LT(headtracker_testing::rotationError(next, pathPose(9)), 4e-3);
}

/// An updater that counts its calls and improves the model when asked to.
class CountingUpdater : public AutomaticHeadModelUpdater
{
public:
  CountingUpdater() : AutomaticHeadModelUpdater(nullptr, std::make_shared<HeadModelBuilderThread>()) {}
  bool updateHeadModel(const ov::camera::VideoFrame&, const ov::projgeom::dEuclidean3D&, double) override
  {
    ++updates;
    return improve;
  }
  void setHeadModel(const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& model) override
  {
    models.push_back(model);
  }
  int updates = 0;
  bool improve = false;
  std::vector<std::shared_ptr<RenderedHeadModelPack::HeadModelV1>> models;
};

TEST(RdHeadTrackerV3, TheUpdaterIsFirstAskedOnceMoreFramesThanTheMinimumAreTracked)
{
  TrackerRig s;
  auto updater = std::make_shared<CountingUpdater>();
  s.tracker.setHeadModelUpdater(updater);
  EXPECT_EQ(s.tracker.headModelUpdater(), updater);
  // The rig had already set a head model, so connecting an updater passes that model on at once.
  ASSERT_EQ(updater->models.size(), 1u) << "given the head model";
  s.tracker.setHeadModelUpdater(updater);
  EXPECT_EQ(updater->models.size(), 1u) << "the updater held: nothing happens";

  // Frames 0 to 9 make ten tracked frames and no call. The eleventh brings the first one, so the
  // count must exceed the minimum of 10 and not just reach it.
  s.run(0, 9);
  EXPECT_EQ(updater->updates, 0);
  s.tracker.track(pinholeFrame(10));
  EXPECT_EQ(s.tracker.numTrackedFrames(), 11u);
  EXPECT_EQ(updater->updates, 1);

  // An improved model is handed round again and announced.
  int announced = 0;
  // A slot binds an object and a member function, so this small type passes the signal on to the
  // local count. The connection is direct and the count is read straight after track().
  struct Counter
  {
    void onChanged() { ++*count; }
    int* count;
  } counter{&announced};
  ov::pattern::signalslot::Slot<void()> slot(&counter, &Counter::onChanged);
  s.model->changedSignal().connect(slot, ov::pattern::signalslot::policy::DirectConnection());
  // The model was already handed out when the rig was built, so the check is for one more and not
  // for a fixed number.
  const std::size_t given = s.scripted->modelsSet.size();
  updater->improve = true;
  s.tracker.track(pinholeFrame(11));
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(s.scripted->modelsSet.size(), given + 1);
  EXPECT_EQ(updater->models.back(), s.model);
  // The slot and its counter are destroyed before the rig that holds the model, so they are taken
  // off the signal first.
  s.model->changedSignal().disconnect(slot);
}

TEST(RdHeadTrackerV3, AChangeOfTheMinimiserTypeReplacesTheMinimiserOnTheNextFrame)
{
  struct TypeCase
  {
    RdHeadTrackerSettings::HeadPoseMinimizerType type;
    std::function<bool(const PoseMinimizerInterface<double>*)> is;
  };
  // CVFP comes last because it is the type a new tracker starts with. Put first, it would be no
  // change, and the check for a new minimiser would fail. The two constant-dynamics types share
  // one class and are told apart by the name of their dynamics.
  const TypeCase cases[] = {
      {RdHeadTrackerSettings::CONST_VELOCITY,
       [](const PoseMinimizerInterface<double>* m) {
         const auto* d = dynamic_cast<const ConstDynamicsMinimizer<double, 256>*>(m);
         return d && d->function().dynamics().modelName() == "CONST_VELOCITY";
       }},
      {RdHeadTrackerSettings::CONST_ACCELERATION,
       [](const PoseMinimizerInterface<double>* m) {
         const auto* d = dynamic_cast<const ConstDynamicsMinimizer<double, 256>*>(m);
         return d && d->function().dynamics().modelName() == "CONST_ACCELERATION";
       }},
      {RdHeadTrackerSettings::HEADPOSEMINIMIZER_OLD,
       [](const PoseMinimizerInterface<double>* m) { return dynamic_cast<const HeadPoseMinimizerProxy*>(m); }},
      {RdHeadTrackerSettings::CVFP,
       [](const PoseMinimizerInterface<double>* m) { return dynamic_cast<const CVFPMinimizer*>(m); }},
  };
  TrackerRig s;
  s.run(0, 0);
  // Holding the old minimiser keeps its memory in use, so a new one cannot get the same address
  // and the later comparison of pointers is reliable.
  auto previous = s.tracker.poseMinimizer();
  ASSERT_TRUE(dynamic_cast<const CVFPMinimizer*>(previous.get()));
  s.tracker.track(pinholeFrame(1));
  EXPECT_EQ(s.tracker.poseMinimizer(), previous) << "kept while the type stays";
  std::uint32_t n = 2;
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    s.settings->headPoseMinimizerType().set(c.type, true, false);
    EXPECT_EQ(s.tracker.poseMinimizer(), previous) << "nothing before the next frame";
    s.tracker.track(pinholeFrame(n++));
    EXPECT_TRUE(c.is(s.tracker.poseMinimizer().get()));
    EXPECT_NE(s.tracker.poseMinimizer(), previous);
    previous = s.tracker.poseMinimizer();
  }
}

TEST(RdHeadTrackerV3, TrackingWithoutARenderedModelTrackerIsAProgrammingError)
{
  // Built without the rig, because the rig always sets a rendered-model tracker. Construction and
  // the plain getters work without one; the precondition is checked when a frame is tracked.
  auto settings = std::make_shared<RdHeadTrackerSettings>();
  RdHeadTrackerV3 tracker(nullptr, std::make_shared<HeadModelBuilderThread>(), settings);
  EXPECT_EQ(tracker.brightness(), 128.0);
  EXPECT_TRUE(tracker.debugImages().empty());
  headtracker_testing::expectFatal([&] { tracker.track(pinholeFrame(0)); },
                                   "Precondition failure: head_model_tracker");
}

/// The shapes of an overlay, in order.
struct Shapes
{
  explicit Shapes(const videoLib::OverlayData& overlay)
  {
    for (std::size_t i = 0; i < overlay.size(); ++i) {
      const videoLib::OverlayObject* object = overlay.objectAt(i);
      if (dynamic_cast<const videoLib::OverlayCross*>(object))
        kinds += "x";
      else if (dynamic_cast<const videoLib::OverlaySegment*>(object))
        kinds += "-";
      else if (dynamic_cast<const videoLib::OverlayRect*>(object))
        kinds += "r";
      else
        kinds += "?";
      colours.push_back(object->colour().rgba());
    }
  }
  std::string kinds;
  std::vector<QRgb> colours;
};

TEST(RdHeadTrackerV3, TheFeaturesAreDrawnByFoundFlagAndScore)
{
  TrackerRig s;
  s.scripted->points.resize(3);
  // One feature for each colour: the first stays found (green), the second is not found but scores
  // 0.5 (white), and the third is not found and scores 0 (red).
  s.scripted->edit = [](std::vector<TrackingFeature>& features) {
    features[1].inlier = false;
    features[1].location_score = 0.5f; // above the correlation threshold 0.3
    features[2].inlier = false;
    features[2].location_score = 0.0f;
  };
  s.settings->minTrackFeatures().set(3, true, false);
  s.run(0, 0);
  const auto features = s.scripted->trackingFeatures();

  struct DrawCase
  {
    int mode;
    bool debug;
    std::string kinds;
    std::vector<QRgb> colours;
  };
  // The debug entry of mode 0 reads by feature as "-xx", "-xx" and "xx", followed by two
  // rectangles. The third feature has a score of 0 and gets no segment.
  const DrawCase cases[] = {
      {1, false, "xxx", {kGreen, kWhite, kRed}},
      {0, false, "xxx", {kGreen, kWhite, kRed}},
      {1, true, "xxxrr", {kGreen, kWhite, kRed, kGreen, kRed}},
      {0, true, "-xx-xxxxrr", {kBlue, kWhite, kGreen, kBlue, kWhite, kWhite, kWhite, kRed, kGreen, kRed}},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.debug ? " debug" : ""));
    s.settings->debugMode().set(c.debug, true, false);
    videoLib::OverlayData overlay;
    s.tracker.drawTrackingFeatures(c.mode, overlay);
    const Shapes shapes(overlay);
    EXPECT_EQ(shapes.kinds, c.kinds);
    EXPECT_EQ(shapes.colours, c.colours);

    // Mode 1 marks the predicted positions, mode 0 the found ones, last in each feature.
    std::size_t i = 0;
    for (std::size_t f = 0; f < features.size(); ++f) {
      // Skips what is drawn before a feature's last cross: a segment and a cross when it has a
      // score, otherwise one cross. The crosses checked are thus objects 2, 5 and 7, and the
      // rectangles follow as 8 and 9.
      if (c.mode == 0 && c.debug)
        i += features[f].location_score > 0.0f ? 2 : 1;
      const auto* cross = dynamic_cast<const videoLib::OverlayCross*>(overlay.objectAt(i++));
      ASSERT_TRUE(cross);
      const auto& expected = c.mode == 1 ? features[f].projected : features[f].located;
      EXPECT_NEAR(cross->centre().x(), expected.x(), 1e-3);
      EXPECT_NEAR(cross->centre().y(), expected.y(), 1e-3);
      EXPECT_EQ(cross->halfSize(), 0.5f);
    }
    if (c.debug) {
      // The rectangles are drawn after the features, so they are found from the end whatever the
      // mode put before them.
      const auto* window = dynamic_cast<const videoLib::OverlayRect*>(overlay.objectAt(overlay.size() - 2));
      const auto* square = dynamic_cast<const videoLib::OverlayRect*>(overlay.objectAt(overlay.size() - 1));
      ASSERT_TRUE(window && square);
      // Both are centred on (25, 25) to within a pixel: the side of 40 spans about 5 to 45, the
      // side of 9 about 20.5 to 29.5.
      for (const auto& [rect, side] : {std::pair(window, 40.0f), std::pair(square, 9.0f)}) {
        const auto& r = rect->rectangle();
        EXPECT_NEAR(r.position.x() + r.size.x() / 2.0f, 25.0f, 1.0f);
        EXPECT_NEAR(r.position.y() + r.size.y() / 2.0f, 25.0f, 1.0f);
        EXPECT_NEAR(r.size.x(), side, 1.0f);
        EXPECT_NEAR(r.size.y(), side, 1.0f);
      }
    }
  }
}

} // namespace rd_head_tracker_v3_test
