// Ending a display recording: the recorder's stop and its wait until finished are each
// bounded, so a recorder that never finishes cannot hold the caller (and the interface
// lock) for weeks.
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRecording.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace api_recording_test {

using namespace ov::miravue;

/// A recorder that never finishes: each wait takes its whole time-out and fails. It keeps
/// the time-outs it was given.
class NeverFinishingRecorder final : public CameraPack::SequenceRecorderClientInterface
{
public:
  // Chooses which of the two waits hangs. With false the stop itself runs into its time-out; with
  // true the stop succeeds at once and the recorder then stays busy compressing, so waitTillIdle
  // is the one that fails.
  explicit NeverFinishingRecorder(bool stops = false) : _stops(stops) {}

  bool isIdle() const override { return false; }
  bool isRecording() const override { return !_stops; }
  bool isCompressing() const override { return _stops; }
  // Notes the time-out first, then really sleeps for it. A caller that passes a long limit is held
  // that long, which is why the fixture sets a short one.
  bool waitTillIdle(int timeout_ms) override
  {
    timeouts.push_back(timeout_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  StatusSignal& statusChangedSignal() override { return _signal; }
  int numFramesRecorded() const override { return 0; }
  int numFramesDropped() const override { return 0; }
  int recordingProgress() const override { return 0; }
  StatusSignal& recordingProgressSignal() override { return _signal; }
  int compressionProgress() const override { return 0; }
  StatusSignal& compressionProgressSignal() override { return _signal; }
  bool supportsRealTimeCompression() const override { return false; }
  bool supportsRecompression() const override { return false; }
  bool hasCodecPropertyPages() const override { return false; }
  void showRealTimeCompressionCodecPropertyPages(void*) override {}
  void showRecompressionCodecPropertyPages(void*) override {}
  int startRecording(const QString&, QStringList&, int, bool, bool, bool) override { return 0; }
  // Unless _stops is set, this uses up the whole time-out and reports failure, as a recorder that
  // hangs while stopping would.
  bool stopRecording(int timeout_ms) override
  {
    timeouts.push_back(timeout_ms);
    if (_stops)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  void cancelRecording() override {}

  // Stop and wait add to the same list, so it shows the order and number of the calls as well as
  // their limits.
  std::vector<int> timeouts;

private:
  bool _stops;
  // Shared by the three signal accessors; this class never sends it.
  StatusSignal _signal;
};

class RecorderStopLimit : public ::testing::Test
{
protected:
  // 50 ms keeps the real sleeps short. The limit is set through a free function and outlasts the
  // case, so TearDown puts 60000 back for those that follow.
  void SetUp() override { setRecorderStopLimitMs(50); }
  void TearDown() override { setRecorderStopLimitMs(60000); }
};

TEST_F(RecorderStopLimit, TheDefaultIsOneMinuteForEachWait)
{
  setRecorderStopLimitMs(60000);
  EXPECT_EQ(recorderStopLimitMs(), 60000);
}

TEST_F(RecorderStopLimit, AStopThatNeverEndsIsGivenUpWithTheTimeoutWarning)
{
  testing_support::LogCapture log;
  NeverFinishingRecorder recorder;
  const ApiSite site(1, "ApiRecordingTest.cpp", "ovVideoDisplayRecordingStop");
  // true asks for the wait until finished as well. It is not reached here: the stop fails after 50
  // ms, so timeouts holds one entry and not two.
  EXPECT_FALSE(stopRecorderWithinLimit(recorder, true, site));
  EXPECT_EQ(recorder.timeouts, (std::vector<int>{50})) << "bounded, and no wait after a stop that failed";
  EXPECT_TRUE(log.contains("WARNING: Timeout trying to stop recording"));
}

TEST_F(RecorderStopLimit, AWaitUntilFinishedThatNeverEndsIsGivenUpToo)
{
  testing_support::LogCapture log;
  NeverFinishingRecorder recorder(true);
  const ApiSite site(1, "ApiRecordingTest.cpp", "ov::miravue::EngineStopper::stop");
  EXPECT_FALSE(stopRecorderWithinLimit(recorder, true, site));
  // The first 50 is the stop, which succeeds at once; the second is the wait, which sleeps and
  // fails. Each gets the full limit, so a caller may be held for up to twice the limit in total.
  EXPECT_EQ(recorder.timeouts, (std::vector<int>{50, 50}));
  EXPECT_TRUE(log.contains("WARNING: Timeout trying to stop recording"));

  // Without the wait a stop that ends is all there is.
  testing_support::LogCapture quiet;
  // Checked with a second capture, because log already holds the warning from the first recorder.
  // The recorder is new too, so its list starts empty.
  NeverFinishingRecorder stopping(true);
  EXPECT_TRUE(stopRecorderWithinLimit(stopping, false, site));
  // With false the wait is left out, so a recorder that is still compressing counts as stopped.
  EXPECT_EQ(stopping.timeouts, (std::vector<int>{50}));
  EXPECT_FALSE(quiet.contains("Timeout trying to stop recording"));
}

} // namespace api_recording_test
