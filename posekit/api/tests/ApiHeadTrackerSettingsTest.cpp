// The head tracker settings through the exports, over a head tracking engine
// whose settings tree holds parameters built as the engine's components build
// theirs (ranges that limit their two bounds, a choice of five, clamped floats),
// all active and in reach at once; the flags and the real engine's tree are
// tested in the utility tests, through the shared library.
#include "ApiCameraTesting.h"

#include "posekit/api/ApiHeadTrackerSettings.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/HeadTrackerEngineControls.h"
#include "posekit/engines/HeadTrackerEngineInterface.h"
#include "posekit/facedetection/RangeBounds.h"
#include "posekit/foundation/Mutex.h"

#include <gtest/gtest.h>

#include <QString>

#include <cmath>
#include <memory>
#include <limits>

namespace api_head_tracker_settings_test {

using testing_support::LogCapture;

// Drives the ovHT functions on stub engines and checks three things: the return code, the logged
// warning and the value left in the settings. A handle leads through the engine registry to a stub
// engine, whose controls are this tree of real parameters, so the clamping under test is that of
// the parameters themselves. Tests read results back through the matching getter or straight from
// the tree. The fixture makes the camera first, because the engines take it when built, and builds
// new engines for each test, so every test starts from the defaults below.
class SettingsTree final : public ov::engine::HeadTrackerEngineControls
{
public:
  void notifyParameterChanged(Property::ParameterBase*) override {}
  // The same mutex serves mutex(), lock() and unlock(), so callers that lock by either route
  // exclude each other.
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }
  void showControlPanel(QWidget*, int) override {}
  void closeControlPanels() override {}
  Property::ParamBool& tracking() override { return _tracking; }
  Property::ParamBool& realtimeTracking() override { return _realtime; }
  Property::ParamBool& automaticBrightnessControl() override { return _brightness; }
  Property::ParamBool& logToUDP() override { return _udp; }
  Property::ParamString& loggingUDPAddress() override { return _address; }
  Property::ParamInt& loggingUDPPort() override { return _port; }
  Property::ParamBool& autoRestartTracking() override { return _autoRestart; }
  Property::ParamFloat& restartTrackingThreshold() override { return _threshold; }
  Property::ParamFloat& restartTrackingTimeout() override { return _timeout; }
  Property::ParamBool& useHeadPosePrediction() override { return _prediction; }
  Property::ParamInt& headPosePredictionPeriodOffset() override { return _offset; }
  // Both bounds belong to one range object, so a write to one can be limited by the current value
  // of the other. The setter tests depend on that coupling.
  Property::ParamFloat& trackingRangeMin() override { return _depth.lower(); }
  Property::ParamFloat& trackingRangeMax() override { return _depth.upper(); }
  Property::ParamFloat& headPosePitchMin() override { return _pitch.lower(); }
  Property::ParamFloat& headPosePitchMax() override { return _pitch.upper(); }
  Property::ParamBool& trackLips() override { return _lips; }
  Property::ParamBool& trackEyebrows() override { return _eyebrows; }
  Property::ParamEnum& eyebrowShapeDOF() override { return _dof; }
  Property::ParamBool& trackEyeClosure() override { return _eyeClosure; }

private:
  ov::thread::Mutex _mutex;
  Property::ParamBool _tracking{false, "Tracking"};
  Property::ParamBool _realtime{true, "Realtime Tracking"};
  Property::ParamBool _brightness{false, "Automatic Brightness Control"};
  Property::ParamBool _udp{false, "Log via UDP"};
  Property::ParamString _address{"127.0.0.1", "Host:"};
  Property::ParamInt _port{2001, 1024, 49151, "Port:"};
  Property::ParamBool _autoRestart{true, "Auto Restart Tracking"};
  // The interface speaks in percent, mapped linearly onto 0.1 to 0.5. The default 0.2 is therefore
  // 25 percent: (0.2 - 0.1) / 0.4.
  Property::ParamFloat _threshold{0.2f, 0.1f, 0.5f, "Poor Tracking Threshold"};
  // The parameter itself allows 0, but the interface refuses it; the upper limit 10 is applied by
  // clamping.
  Property::ParamFloat _timeout{2.0f, 0.0f, 10.0f, "Restart Timeout (secs)"};
  Property::ParamBool _prediction{true, "Perform Latency-Offset Prediction"};
  Property::ParamInt _offset{0, -100, 100, "Prediction Offset Period (ms)"};
  // The last pair of numbers holds the hard limits, 0.01 and 10; a request for 0.001 to 20 ends up
  // on them.
  Property::ParamFloatRange _depth{0.8f, {0.4f, 1.5f}, {0.01f, 10.0f}, "Default Z (m)", "Min Z (m)", "Max Z (m)"};
  Property::ParamFloatRange _pitch{0.0f, {-30.0f, 30.0f}, {-90.0f, 90.0f}, "Pitch (deg)", "Min Pitch (deg)",
                                   "Max Pitch (deg)"};
  Property::ParamBool _lips{false, "Track Lips"};
  Property::ParamBool _eyebrows{false, "Track Eyebrows"};
  // Each choice carries the number in its name as its value, so a request for 3 must select "3
  // Degrees Of Freedom", not the entry at index 3.
  Property::ParamEnum _dof{5,
                          {{"1 Degree Of Freedom", 1},
                           {"2 Degrees Of Freedom", 2},
                           {"3 Degrees Of Freedom", 3},
                           {"4 Degrees Of Freedom", 4},
                           {"5 Degrees Of Freedom", 5}},
                          "Eyebrow Shape DOF"};
  Property::ParamBool _eyeClosure{false, "Track Eye Closure"};
};

/// An initialised engine of the type, on the camera, that only holds its settings.
class SettingsEngine final : public ov::engine::HeadTrackerEngineInterface
{
public:
  SettingsEngine(int type, std::shared_ptr<CameraPack::Camera> camera) : _type(type), _camera(std::move(camera)) {}
  // The type is the one thing that tells the two fixture engines apart. A face searcher made from
  // this class has a full head tracker tree too, so a refusal has to come from a check of the
  // type.
  int type() const override { return _type; }
  int state() override { return ov::engine::engine_state::kIdle; }
  void init() override {}
  void reset() override {}
  void start() override {}
  void stop() override {}
  bool enterRawRecordingState() override { return false; }
  void pause(bool) override {}
  // Both accessors return the same tree, so a setting changed through one is seen through the
  // other.
  ov::engine::EngineControls& controls() override { return tree; }
  ov::engine::HeadTrackerEngineControls& headTrackerControls() override { return tree; }
  // The three notifications can share one signal because this class never raises them.
  NotifySignal& trackingStoppedSignal() override { return _signal; }
  NotifySignal& trackingStartedSignal() override { return _signal; }
  NotifySignal& autoInitCompleteSignal() override { return _signal; }
  OutputDataSignal& outputDataSignal() override { return _output; }
  // Returns at once, without waiting out the time given, as no output is ever produced.
  bool waitNextOutputData(EODAndImage&, int) override { return false; }
  std::shared_ptr<ov::eod::EngineOutputData> latestOutputData() override { return {}; }
  QString lastRecordingFileName() override { return {}; }
  int rawRecordingStatus() override { return 0; }
  void registerDisplay(videoLib::VideoDisplay*) override {}
  void unregisterDisplay(videoLib::VideoDisplay*) override {}
  std::shared_ptr<ov::engine::DisplayControls> displayControls(videoLib::VideoDisplay*) override { return {}; }
  // The range bounds are worked out from this camera's image size and lens, which is why the
  // engine needs a real one.
  std::shared_ptr<CameraPack::Camera> camera() override { return _camera; }
  void changeCameraFromInfo(const CameraPack::CameraInstanceInfo&, bool) override {}
  void changeCamera(const std::shared_ptr<CameraPack::Camera>& camera, bool) override { _camera = camera; }

  // Public so that tests can read a stored value without going through the getter under test.
  SettingsTree tree;

private:
  int _type;
  std::shared_ptr<CameraPack::Camera> _camera;
  NotifySignal _signal;
  OutputDataSignal _output;
};

class HeadTrackerSettings : public api_testing::InitialisedTest
{
protected:
  void SetUp() override
  {
    // The base set-up goes first, ahead of the camera and engine handles made below.
    api_testing::InitialisedTest::SetUp();
    camera = api_testing::makePushCamera(api_testing::videoFormat(OV_API_IMAGECODE_GRAY_8U, 640, 480));
    tracker = add(ov::engine::engine_type::kHeadTracker);
    searcher = add(ov::engine::engine_type::kFaceSearcher);
  }

  ovEngineHandle add(int type)
  {
    // The engine is kept in the vector as well as registered, so the fixture can still reach its
    // tree after only a handle is passed around.
    auto engine = std::make_shared<SettingsEngine>(type, api_testing::cameraOf(camera));
    engines.push_back(engine);
    return ov::miravue::engineRegistry().add(engine);
  }
  // Index 0 is the tracker because SetUp adds it before the searcher; swapping those two calls
  // would make the tests inspect the wrong tree.
  SettingsTree& tree() { return engines[0]->tree; }

  ovCameraHandle camera = nullptr;
  std::vector<std::shared_ptr<SettingsEngine>> engines;
  ovEngineHandle tracker = nullptr;
  ovEngineHandle searcher = nullptr;
  /// Forgets the lines logged so far.
  void clearLog() { log = std::make_unique<LogCapture>(); }
  // Exists from construction of the fixture, so SetUp is captured too. Replacing it builds the new
  // capture before the old one is destroyed, so two exist for a moment.
  std::unique_ptr<LogCapture> log = std::make_unique<LogCapture>();
};

TEST_F(HeadTrackerSettings, RangesAreStoredExactlyWithinTheirLimitsAndRefusedReversed)
{
  struct Case {
    float min, max;
    float storedMin, storedMax;
  };
  // Each case starts from the one before.
  const Case depths[] = {
      {0.5f, 0.5f, 0.5f, 0.5f},  // equal bounds
      {2.0f, 3.0f, 2.0f, 3.0f},  // wholly above the stored range
      {0.2f, 0.3f, 0.2f, 0.3f},  // wholly below
      {0.001f, 20.0f, 0.01f, 10.0f}, // clamped to the limits
  };
  // Neither order of writing the two bounds suits all cases. Going from 0.5..0.5 to 2..3, a
  // minimum written first would be held at the old maximum 0.5; going from 2..3 to 0.2..0.3, a
  // maximum written first would be held at the old minimum 2.
  for (const Case& c : depths) {
    EXPECT_EQ(ovHTSetTrackingRanges(tracker, c.min, c.max), OV_API_RC_OK);
    float min = 0, max = 0;
    EXPECT_EQ(ovHTGetTrackingRanges(tracker, &min, &max), OV_API_RC_OK);
    EXPECT_FLOAT_EQ(min, c.storedMin) << c.min << ".." << c.max;
    EXPECT_FLOAT_EQ(max, c.storedMax) << c.min << ".." << c.max;
  }
  clearLog();
  EXPECT_EQ(ovHTSetTrackingRanges(tracker, 1.0f, 0.9f), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log->contains("WARNING: Precondition failure: max >= min"));
  // Any comparison with NaN is false, so max >= min fails and the call is refused. A test written
  // as max < min would let NaN through.
  EXPECT_EQ(ovHTSetTrackingRanges(tracker, 1.0f, std::numeric_limits<float>::quiet_NaN()),
            OV_API_RC_INVALID_ARGUMENT);
  // These are the values left by the last case of the table, which shows that a refused call
  // changes neither bound.
  EXPECT_FLOAT_EQ(tree().trackingRangeMin().value(), 0.01f);
  EXPECT_FLOAT_EQ(tree().trackingRangeMax().value(), 10.0f);

  // Values outside the limits are not an error here: the call succeeds and each bound is clamped
  // to 90 degrees on its side.
  EXPECT_EQ(ovHTSetHeadPosePitchRange(tracker, -120.0f, 120.0f), OV_API_RC_OK);
  float low = 0, high = 0;
  EXPECT_EQ(ovHTGetHeadPosePitchRange(tracker, &low, &high), OV_API_RC_OK);
  EXPECT_FLOAT_EQ(low, -90.0f);
  EXPECT_FLOAT_EQ(high, 90.0f);
  EXPECT_EQ(ovHTGetHeadPosePitchRange(tracker, &low, nullptr), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(HeadTrackerSettings, NumbersAreCheckedThenClamped)
{
  // NaN fails the first comparison made on it, so the NaN threshold is reported against the lower
  // bound, while 100.5 passes that one and fails the upper.
  const struct {
    const char* name;
    ovReturnCode (*set)(ovEngineHandle, float);
    float value;
    ovReturnCode rc;
    const char* warning;
  } cases[] = {
      {"time-out 0", ovHTSetRestartTimeout, 0.0f, OV_API_RC_INVALID_ARGUMENT, "secs > 0.0f"},
      {"time-out NaN", ovHTSetRestartTimeout, std::nanf(""), OV_API_RC_INVALID_ARGUMENT, "secs > 0.0f"},
      {"threshold 100.5", ovHTSetRestartThreshold, 100.5f, OV_API_RC_INVALID_ARGUMENT, "percent <= 100.0f"},
      {"threshold -1", ovHTSetRestartThreshold, -1.0f, OV_API_RC_INVALID_ARGUMENT, "percent >= 0.0f"},
      {"threshold NaN", ovHTSetRestartThreshold, std::nanf(""), OV_API_RC_INVALID_ARGUMENT, "percent >= 0.0f"},
  };
  for (const auto& c : cases) {
    // Cleared for every case, since neighbouring cases expect the same text and an earlier line
    // would satisfy the check.
    clearLog();
    EXPECT_EQ(c.set(tracker, c.value), c.rc) << c.name;
    EXPECT_TRUE(log->contains(std::string("WARNING: Precondition failure: ") + c.warning)) << c.name;
  }
  // Still the defaults of the tree: none of the refused values was stored.
  EXPECT_FLOAT_EQ(tree().restartTrackingTimeout().value(), 2.0f);
  EXPECT_FLOAT_EQ(tree().restartTrackingThreshold().value(), 0.2f);

  // Above the limit but a valid number, so it is accepted and stored as 10.
  EXPECT_EQ(ovHTSetRestartTimeout(tracker, 20.0f), OV_API_RC_OK);
  float secs = 0;
  EXPECT_EQ(ovHTGetRestartTimeout(tracker, &secs), OV_API_RC_OK);
  EXPECT_FLOAT_EQ(secs, 10.0f);

  // Stored value is 0.1 + percent / 100 * 0.4, so 75 gives 0.1 + 0.3 = 0.4, and 0 and 100 land on
  // the limits.
  for (const auto& [percent, stored] : {std::pair{25.0f, 0.2f}, {0.0f, 0.1f}, {100.0f, 0.5f}, {75.0f, 0.4f}}) {
    EXPECT_EQ(ovHTSetRestartThreshold(tracker, percent), OV_API_RC_OK);
    EXPECT_FLOAT_EQ(tree().restartTrackingThreshold().value(), stored) << percent;
    float back = -1;
    EXPECT_EQ(ovHTGetRestartThreshold(tracker, &back), OV_API_RC_OK);
    // The way back is compared with a tolerance, as the value has been rounded to float in
    // between.
    EXPECT_NEAR(back, percent, 1e-3) << percent;
  }

  // Both ends are included in the permitted range. 7 comes last so that the refusals below have a
  // stored value, distinct from the default and the limits, to leave alone.
  for (int32_t offset : {-100, 100, 7}) {
    EXPECT_EQ(ovHTSetHeadPosePredictionPeriodOffset(tracker, offset), OV_API_RC_OK);
    int32_t back = 0;
    EXPECT_EQ(ovHTGetHeadPosePredictionPeriodOffset(tracker, &back), OV_API_RC_OK);
    EXPECT_EQ(back, offset);
  }
  clearLog();
  EXPECT_EQ(ovHTSetHeadPosePredictionPeriodOffset(tracker, 101), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log->contains("WARNING: Precondition failure: offset <= OV_HT_MAX_HEADPOSE_PRED_PERIOD_OFFSET_MS"));
  EXPECT_EQ(ovHTSetHeadPosePredictionPeriodOffset(tracker, -101), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log->contains("WARNING: Precondition failure: offset >= OV_HT_MIN_HEADPOSE_PRED_PERIOD_OFFSET_MS"));
  EXPECT_EQ(tree().headPosePredictionPeriodOffset().value(), 7);

  for (int32_t dof : {0, 6}) {
    // Without this, the line logged for 0 would also satisfy the check for 6. The expected text
    // stops after "dof " because the two values break different bounds.
    clearLog();
    EXPECT_EQ(ovHTSetEyebrowTrackingDOF(tracker, dof), OV_API_RC_INVALID_ARGUMENT) << dof;
    EXPECT_TRUE(log->contains("WARNING: Precondition failure: dof ")) << dof;
  }
  EXPECT_EQ(ovHTSetEyebrowTrackingDOF(tracker, 3), OV_API_RC_OK);
  EXPECT_EQ(tree().eyebrowShapeDOF().selectedName(), "3 Degrees Of Freedom");
  int32_t dof = 0;
  EXPECT_EQ(ovHTGetEyebrowTrackingDOF(tracker, &dof), OV_API_RC_OK);
  EXPECT_EQ(dof, 3);
}

TEST_F(HeadTrackerSettings, TheCameraGivesTheRangeBounds)
{
  // Negative starting values cannot pass for distances, so the checks below fail if the call
  // leaves them unwritten.
  float nearest = -1, farthest = -1;
  ASSERT_EQ(ovHTGetTrackingRangeBounds(tracker, &nearest, &farthest), OV_API_RC_OK);
  EXPECT_GT(nearest, 0.0f);
  EXPECT_LT(nearest, farthest);
  EXPECT_EQ(ovHTGetTrackingRangeBounds(tracker, nullptr, &farthest), OV_API_RC_INVALID_ARGUMENT);

  // The far end is that of the engine's limits: where a 0.105 m face spans 24 pixels, or, in
  // small images, the farther end of the default range (a 0.0865 m face a sixteenth of the width).
  for (const auto& [w, h] : {std::pair{640, 480}, {160, 120}}) {
    ovCameraHandle sized = api_testing::makePushCamera(api_testing::videoFormat(OV_API_IMAGECODE_GRAY_8U, w, h));
    const std::shared_ptr<CameraPack::Camera> camera_of_size = api_testing::cameraOf(sized);
    // A separate engine for each size, as the bounds follow the engine's own camera; the fixture's
    // tracker stays on its 640 by 480 one.
    auto engine = std::make_shared<SettingsEngine>(ov::engine::engine_type::kHeadTracker, camera_of_size);
    const ovEngineHandle handle = ov::miravue::engineRegistry().add(engine);
    ASSERT_EQ(ovHTGetTrackingRangeBounds(handle, &nearest, &farthest), OV_API_RC_OK) << w;
    const auto lens = camera_of_size->lensParams();
    const auto [near_24, far_24] = ov::facesearch::findRangeBounds(ov::vector::iVector2(w, h), lens);
    // The two widths fall on opposite sides of the choice. At 640 a sixteenth is 40 pixels, and
    // 0.0865 / 40 is less than 0.105 / 24, so the 24-pixel distance is farther. At 160 it is 10
    // pixels, and 0.0865 / 10 is more, so the default wins.
    const double default_far = ov::facesearch::lFaceWidthToZ(static_cast<std::uint32_t>(w / 16), lens);
    EXPECT_FLOAT_EQ(nearest, static_cast<float>(near_24)) << w;
    EXPECT_FLOAT_EQ(farthest, static_cast<float>(w == 640 ? far_24 : default_far)) << w;
    // Confirms that each size really exercises its own branch; otherwise the comparison above
    // could pass without telling the two apart.
    EXPECT_GT(w == 640 ? far_24 : default_far, w == 640 ? default_far : far_24) << w;
  }

  // A format too small for the smallest face.
  ovCameraHandle tiny = api_testing::makePushCamera(api_testing::videoFormat(OV_API_IMAGECODE_GRAY_8U, 16, 16));
  auto engine = std::make_shared<SettingsEngine>(ov::engine::engine_type::kHeadTracker, api_testing::cameraOf(tiny));
  const ovEngineHandle small = ov::miravue::engineRegistry().add(engine);
  // 16 pixels cannot hold a face 24 pixels wide. The failure reaches the caller as a return code.
  EXPECT_EQ(ovHTGetTrackingRangeBounds(small, &nearest, &farthest), OV_API_RC_INTERNAL_EXCEPTION);
}

TEST_F(HeadTrackerSettings, EngineHandleAndTypeAreCheckedAroundTheArguments)
{
  clearLog();
  // The arguments are valid here, so the engine type is the sole reason for refusal.
  EXPECT_EQ(ovHTSetLipTrackingEnabled(searcher, 1), OV_API_RC_NOT_POSSIBLE);
  EXPECT_TRUE(log->contains("Function not supported for this engine type"));
  // Wrong in both type and arguments: the argument code comes back, so arguments are checked
  // before the type. The null output in the next call shows the same for a getter.
  EXPECT_EQ(ovHTSetTrackingRanges(searcher, 1.0f, 0.5f), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovHTGetLipTrackingEnabled(searcher, nullptr), OV_API_RC_INVALID_ARGUMENT);
  int32_t flag = 0;
  EXPECT_EQ(ovHTGetLipTrackingEnabled(searcher, &flag), OV_API_RC_NOT_POSSIBLE);
  // Drops lines from the calls above, among them one with a null output, so the absence check
  // below concerns the next call alone.
  clearLog();
  ovEngineHandle unknown = nullptr;
  // Both the handle and the output are null, yet just the handle is reported: it is checked first
  // and ends the call.
  EXPECT_EQ(ovHTGetEyebrowTrackingDOF(unknown, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log->contains("WARNING: Invalid ovEngineHandle."));
  EXPECT_FALSE(log->contains("NULL pointer passed."));
  // The mapping behind the threshold, in both directions: 0.1 + 25 / 100 * 0.4 = 0.2, and (0.3 -
  // 0.1) / 0.4 * 100 = 50. Swapping the input and output ranges gives the inverse.
  EXPECT_DOUBLE_EQ(ov::miravue::piecewiseLinearMap(25.0, 0.0, 100.0, 0.1, 0.5), 0.2);
  EXPECT_DOUBLE_EQ(ov::miravue::piecewiseLinearMap(0.3, 0.1, 0.5, 0.0, 100.0), 50.0);
}

} // namespace api_head_tracker_settings_test
