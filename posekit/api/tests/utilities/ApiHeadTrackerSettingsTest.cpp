// The head tracker settings of engines made through the interface on
// image-push cameras: the settings reach the real engine's tree, and a face
// search engine refuses them.
#include "UtilityTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace api_head_tracker_settings_test {

using api_test::LogCapture;
using api_test::Str;

// Every test gets a fresh pair of engines, each on a camera of its own: the tracker takes the
// settings, and the searcher is the engine of the wrong type that has to refuse them.
class EngineSettings : public ::testing::Test
{
protected:
  void SetUp() override
  {
    api_test::initialise();
    tracker = engineOn(OV_API_ENGINE_TYPE_HEAD_TRACKER, trackerCamera);
    searcher = engineOn(OV_API_ENGINE_TYPE_FACE_SEARCHER, searcherCamera);
    // Drops what creating the cameras and engines logged, so that a test which expects an empty
    // log or a certain message sees the effect of its own calls.
    log.clear();
  }
  void TearDown() override
  {
    // Engines go before the cameras they were created on. The checks don't abort, so one failed
    // destroy still lets the remaining handles be destroyed.
    for (ovEngineHandle* engine : {&tracker, &searcher})
      EXPECT_EQ(ovEngineDestroy(engine), OV_API_RC_OK);
    for (ovCameraHandle* camera : {&trackerCamera, &searcherCamera})
      EXPECT_EQ(ovCameraDestroy(camera), OV_API_RC_OK);
  }

  // Hands the camera back through the reference and the engine as the result, so that TearDown can
  // destroy both. It returns a value, which rules out the ASSERT macros; a failure is recorded
  // with EXPECT and the handle may then still be null.
  static ovEngineHandle engineOn(ovEngineType type, ovCameraHandle& camera)
  {
    ovCameraVideoFormat format{};
    format.res = {640, 480};
    format.format = OV_API_IMAGECODE_GRAY_8U;
    format.frame_rate = 30.0f;
    EXPECT_EQ(ovCameraCreateImagePush(&format, 2, nullptr, &camera), OV_API_RC_OK);
    ovEngineHandle engine = nullptr;
    EXPECT_EQ(ovEngineCreateWithCamera(type, camera, &engine), OV_API_RC_OK);
    return engine;
  }

  ovCameraHandle trackerCamera = nullptr, searcherCamera = nullptr;
  ovEngineHandle tracker = nullptr, searcher = nullptr;
  LogCapture log;
};

TEST_F(EngineSettings, FlagsOfBothFamiliesAreOnOnlyForOne)
{
  using Set = ovReturnCode (*)(ovEngineHandle, int32_t);
  using Get = ovReturnCode (*)(ovEngineHandle, int32_t*);
  const struct {
    const char* name;
    Set set;
    Get get;
  } flags[] = {
      {"eye closure", ovHTSetEyeClosureTrackingEnabled, ovHTGetEyeClosureTrackingEnabled},
      {"eyebrows", ovHTSetEyebrowTrackingEnabled, ovHTGetEyebrowTrackingEnabled},
      {"lips", ovHTSetLipTrackingEnabled, ovHTGetLipTrackingEnabled},
      {"brightness", ovHTSetAutoBrightness, ovHTGetAutoBrightness},
      {"prediction", ovHTSetHeadPosePredictionEnabled, ovHTGetHeadPosePredictionEnabled},
      {"auto restart", ovHTSetAutoRestartMode, ovHTGetAutoRestartMode},
      {"realtime", ovHTV2SetRealtimeTracking, ovHTV2GetRealtimeTracking},
      {"face texture", ovHTV2SetFaceTexturePerFrame, ovHTV2GetFaceTexturePerFrame},
      {"motion detection", ovHTV2SetMotionFaceDetection, ovHTV2GetMotionFaceDetection},
      {"strict detection", ovHTV2SetStrictFaceDetection, ovHTV2GetStrictFaceDetection},
      {"poor tracking", ovHTV2SetRestartPoorTrackingEnabled, ovHTV2GetRestartPoorTrackingEnabled},
      {"restart time-out", ovHTV2SetRestartTimeoutEnabled, ovHTV2GetRestartTimeoutEnabled},
  };
  // Exactly 1 means on: 2 and -1 are accepted with OK but read back as 0. A 1 precedes each of
  // them, so the 0 must come from the setter and not from a flag that was off already.
  for (const auto& flag : flags)
    // Each flag ends on: "Auto Restart Tracking" off would make the restart settings inactive.
    for (const auto& [argument, stored] : {std::pair{1, 1}, {2, 0}, {1, 1}, {-1, 0}, {1, 1}}) {
      EXPECT_EQ(flag.set(tracker, argument), OV_API_RC_OK) << flag.name;
      // -5 is no value a flag can have, so a getter that returns OK without writing is caught.
      int32_t value = -5;
      EXPECT_EQ(flag.get(tracker, &value), OV_API_RC_OK) << flag.name;
      EXPECT_EQ(value, stored) << flag.name << " set with " << argument;
    }
}

TEST_F(EngineSettings, RangesThresholdTimeoutOffsetAndShapeOfTheHeadTracker)
{
  float nearest = 0, farthest = 0;
  // The ranges below are computed from these bounds, so the test stops here if they can't be read.
  ASSERT_EQ(ovHTGetTrackingRangeBounds(tracker, &nearest, &farthest), OV_API_RC_OK);
  EXPECT_GT(nearest, 0.0f);
  EXPECT_LT(nearest, farthest);

  // A range wholly above the stored one, then equal bounds, within the camera's bounds.
  const float low = nearest + 0.75f * (farthest - nearest), high = nearest + 0.9f * (farthest - nearest);
  // With bounds of 0.5 and 2.5, for example, low is 2.0 and high is 2.3. The first pair puts the
  // new minimum above the old maximum, which a setter storing one bound after the other must
  // survive; the second pulls the maximum down onto the minimum.
  for (const auto& [min, max] : {std::pair{low, high}, {low, low}}) {
    ASSERT_EQ(ovHTSetTrackingRanges(tracker, min, max), OV_API_RC_OK);
    float storedMin = 0, storedMax = 0;
    ASSERT_EQ(ovHTGetTrackingRanges(tracker, &storedMin, &storedMax), OV_API_RC_OK);
    EXPECT_FLOAT_EQ(storedMin, min);
    EXPECT_FLOAT_EQ(storedMax, max);
  }
  // Crossed bounds are an error, while the equal bounds above were accepted.
  EXPECT_EQ(ovHTSetTrackingRanges(tracker, 1.0f, 0.9f), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: Precondition failure: max >= min"));

  // A pitch range that is too wide is not refused: -120 to 120 succeeds and is cut to -90 to 90.
  ASSERT_EQ(ovHTSetHeadPosePitchRange(tracker, -120.0f, 120.0f), OV_API_RC_OK);
  float pitchMin = 0, pitchMax = 0;
  ASSERT_EQ(ovHTGetHeadPosePitchRange(tracker, &pitchMin, &pitchMax), OV_API_RC_OK);
  EXPECT_FLOAT_EQ(pitchMin, -90.0f);
  EXPECT_FLOAT_EQ(pitchMax, 90.0f);

  // The two ends behave differently: a time-out of 0 is refused, but 20 is accepted and stored as
  // 10.
  EXPECT_EQ(ovHTSetRestartTimeout(tracker, 0.0f), OV_API_RC_INVALID_ARGUMENT);
  ASSERT_EQ(ovHTSetRestartTimeout(tracker, 20.0f), OV_API_RC_OK);
  float secs = 0;
  ASSERT_EQ(ovHTGetRestartTimeout(tracker, &secs), OV_API_RC_OK);
  EXPECT_FLOAT_EQ(secs, 10.0f);

  ASSERT_EQ(ovHTSetRestartThreshold(tracker, 25.0f), OV_API_RC_OK);
  float percent = 0;
  ASSERT_EQ(ovHTGetRestartThreshold(tracker, &percent), OV_API_RC_OK);
  // Compared within 0.001, so a small rounding difference between the percentage set and the one
  // read back is tolerated.
  EXPECT_NEAR(percent, 25.0f, 1e-3);
  EXPECT_EQ(ovHTSetRestartThreshold(tracker, 100.5f), OV_API_RC_INVALID_ARGUMENT);
  // Comparisons with NaN are false, so a check that merely looks for values below or above the
  // limits would let it through.
  EXPECT_EQ(ovHTSetRestartThreshold(tracker, std::nanf("")), OV_API_RC_INVALID_ARGUMENT);

  // As the tracking server does: prediction on, then its offset (inactive while it is off).
  ASSERT_EQ(ovHTSetHeadPosePredictionEnabled(tracker, 1), OV_API_RC_OK);
  // Both ends of the offset range are valid and come back unchanged. One step beyond, 101 is
  // refused and not clamped as the pitch range is.
  for (int32_t offset : {-100, 100}) {
    ASSERT_EQ(ovHTSetHeadPosePredictionPeriodOffset(tracker, offset), OV_API_RC_OK);
    int32_t back = 0;
    ASSERT_EQ(ovHTGetHeadPosePredictionPeriodOffset(tracker, &back), OV_API_RC_OK);
    EXPECT_EQ(back, offset);
  }
  EXPECT_EQ(ovHTSetHeadPosePredictionPeriodOffset(tracker, 101), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: Precondition failure: offset <= OV_HT_MAX_HEADPOSE_PRED_PERIOD_OFFSET_MS"));

  // The values 0 and 6 are refused, and 3 between them is stored as given.
  EXPECT_EQ(ovHTSetEyebrowTrackingDOF(tracker, 0), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovHTSetEyebrowTrackingDOF(tracker, 6), OV_API_RC_INVALID_ARGUMENT);
  ASSERT_EQ(ovHTSetEyebrowTrackingDOF(tracker, 3), OV_API_RC_OK);
  int32_t dof = 0;
  ASSERT_EQ(ovHTGetEyebrowTrackingDOF(tracker, &dof), OV_API_RC_OK);
  EXPECT_EQ(dof, 3);
}

TEST_F(EngineSettings, EffortAndFilterLevelKeepToTheirSettingsMaximum)
{
  int32_t maximum = 0;
  ASSERT_EQ(ovHTV2GetHeadPoseMaxFilterLevel(tracker, &maximum), OV_API_RC_OK);
  EXPECT_EQ(maximum, 2);
  EXPECT_EQ(ovHTV2SetHeadPoseFilterLevel(tracker, 3), OV_API_RC_INVALID_ARGUMENT);
  // The expected text quotes the checked condition as it stands in the source, so rewording that
  // condition breaks this test even if the behaviour stays the same.
  EXPECT_TRUE(log.has("WARNING: Precondition failure: level <= engine->controls().poseFilterLevel().maxInt()"));
  ASSERT_EQ(ovHTV2SetHeadPoseFilterLevel(tracker, 2), OV_API_RC_OK);
  int32_t level = 0;
  ASSERT_EQ(ovHTV2GetHeadPoseFilterLevel(tracker, &level), OV_API_RC_OK);
  EXPECT_EQ(level, 2);

  // The setting has two levels, 0 and 1. A value of 2 and a value of -1 fail in separate checks,
  // each with its own message.
  EXPECT_EQ(ovHTV2SetTrackingEffort(tracker, 2), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: Precondition failure: effort <= engine->controls().trackingEffort().maxInt()"));
  EXPECT_EQ(ovHTV2SetTrackingEffort(tracker, -1), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: Precondition failure: effort >= 0"));
  for (int32_t effort : {0, 1}) {
    ASSERT_EQ(ovHTV2SetTrackingEffort(tracker, effort), OV_API_RC_OK);
    int32_t back = -1;
    ASSERT_EQ(ovHTV2GetTrackingEffort(tracker, &back), OV_API_RC_OK);
    EXPECT_EQ(back, effort);
  }
}

TEST_F(EngineSettings, WithoutAGpuTheGpuSettingsAnswerGpuFailedSilently)
{
  // The -1 start values show which outputs a failing call writes: accel becomes 0 although the
  // call fails, while index keeps its -1.
  int32_t count = -1, accel = -1, index = -1;
  EXPECT_EQ(ovHTV2GetNumGPUs(tracker, &count), OV_API_RC_OK);
  // The rest of the test depends on this: on a machine where the library finds a GPU, the answers
  // below would differ.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ovHTV2GetGPUAccel(tracker, &accel), OV_API_RC_GPU_FAILED);
  EXPECT_EQ(accel, 0);
  EXPECT_EQ(ovHTV2SetGPUAccel(tracker, 1), OV_API_RC_GPU_FAILED);
  EXPECT_EQ(ovHTV2GetGPUAffinity(tracker, &index), OV_API_RC_GPU_FAILED);
  EXPECT_EQ(index, -1);
  // The index makes no difference here: -1, 0 and 5 get the same answer and not an argument error.
  for (int32_t gpu : {-1, 0, 5})
    EXPECT_EQ(ovHTV2SetGPUAffinity(tracker, gpu), OV_API_RC_GPU_FAILED) << gpu;
  Str name;
  EXPECT_EQ(ovHTV2GetGPUName(tracker, 0, name.handle()), OV_API_RC_GPU_FAILED);
  // The lack of a GPU is reported by return code alone, without a log line.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EngineSettings, AnEngineWithoutAHeadModelHasNoKnowledgeToHandOver)
{
  // Passing the same engine twice gets past the checks of handle and type, so the failure comes
  // from the absent head model, which the log names.
  EXPECT_EQ(ovHTV2TransferTrackingKnowledge(tracker, tracker), OV_API_RC_UNKNOWN_ERROR);
  EXPECT_TRUE(log.has("head_model"));
  // A wrong engine type and an invalid handle are told apart by their return codes.
  EXPECT_EQ(ovHTV2TransferTrackingKnowledge(tracker, searcher), OV_API_RC_NOT_POSSIBLE);
  ovEngineHandle unknown = nullptr;
  EXPECT_EQ(ovHTV2TransferTrackingKnowledge(unknown, tracker), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(EngineSettings, AFaceSearchEngineRefusesAfterTheArgumentChecks)
{
  EXPECT_EQ(ovHTSetLipTrackingEnabled(searcher, 1), OV_API_RC_NOT_POSSIBLE);
  EXPECT_TRUE(log.has("Function not supported for this engine type"));
  EXPECT_EQ(ovHTV2SetRealtimeTracking(searcher, 1), OV_API_RC_NOT_POSSIBLE);
  // The crossed range and the null pointers would be errors on a tracker too. That they win over
  // NOT_POSSIBLE shows that arguments are checked before the engine type.
  EXPECT_EQ(ovHTSetTrackingRanges(searcher, 1.0f, 0.5f), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovHTV2GetTrackingEffort(searcher, nullptr), OV_API_RC_INVALID_ARGUMENT);
  ovStringHandle noString = nullptr;
  EXPECT_EQ(ovHTV2GetGPUName(searcher, 0, noString), OV_API_RC_INVALID_ARGUMENT);
  // The null pointer passed above may have left its message in the log, which would spoil the last
  // check of this test.
  log.clear();
  ovEngineHandle unknown = nullptr;
  // Both arguments are bad, but only the handle is reported: it is checked before the pointer.
  EXPECT_EQ(ovHTGetEyebrowTrackingDOF(unknown, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: Invalid ovEngineHandle."));
  EXPECT_FALSE(log.has("NULL pointer passed."));
}

} // namespace api_head_tracker_settings_test
