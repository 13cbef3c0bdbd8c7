// The cyclic auto-initialisation end point over frames carrying state records: the
// parameters, the time-out, the triggers, resets, the Active switch, triggers that do not
// load, and parameter changes from another thread while frames run.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/AutoInitTriggerV2.h"
#include "posekit/headtracker/CyclicAutoInitProcessorV2.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace cyclic_auto_init_processor_test {

using HeadTrackerPack::CyclicAutoInitProcessorV2;
using Item = std::shared_ptr<VideoPipePack::VideoData>;

constexpr int kIdle = 0, kBrightness = 1, kAutoInit = 2, kSearch = 3, kTrack = 4;
constexpr int kNoState = -1;

struct Counter
{
  int count = 0;
  void hit() { ++count; }
  ov::pattern::signalslot::Slot<void()> slot{this, &Counter::hit};
};

// A frame of the given number in the given tracker state (kNoState: no state record);
// with a head record at a pose jittered by the given noise (metres, radians) unless
// with_head is false.
Item frame(int number, int state, bool with_head = true, double noise = 0.0, std::mt19937* rng = nullptr)
{
  Item item = VideoPipePack::VideoData::create(0);
  const auto eod = item->engineOutputData();
  eod->setFrameNumber(static_cast<std::uint32_t>(number));
  if (state != kNoState) {
    const auto engine = eod->addNewSubObject<ov::eod::EngineStateOutputData>(ov::eod::EngineStateOutputData::OBJECT_ID);
    engine->setState(1);
    engine->addNewSubObject<ov::eod::HeadTrackerStateOutputData>(ov::eod::HeadTrackerStateOutputData::OBJECT_ID)
        ->setState(state);
  }
  if (with_head) {
    std::normal_distribution<double> g(0.0, 1.0);
    auto n = [&] { return rng ? noise * g(*rng) : 0.0; };
    const auto head = eod->ensureHeadOutputData();
    head->setTrackState(1);
    head->setPos({0.01 + n(), 0.02 + n(), 0.6 + n()});
    head->setRotationEuler({0.05 + n() / 3, -0.1 + n() / 3, 0.02 + n() / 3});
  }
  return item;
}

class CyclicAutoInitTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    processor.autoInitTriggeredSignal().connect(requests.slot, ov::pattern::signalslot::policy::DirectConnection());
  }

  void run(const Item& item)
  {
    VideoPipePack::EndPointProcessor::Window window{item};
    processor.processData(window.begin(), window.begin());
  }

  const HeadTrackerPack::AutoInitTriggerV2& headTrigger() const { return *processor.trigger(1); }
  bool headWindowUntouched() const
  {
    for (const auto& item : headTrigger().buffer())
      if (item.values[5] != 0.0)
        return false;
    return true;
  }

  std::shared_ptr<HeadTrackerPack::RdHeadTrackerSettings> settings =
      std::make_shared<HeadTrackerPack::RdHeadTrackerSettings>();
  CyclicAutoInitProcessorV2 processor{1.0f / 30.0f, settings};
  Counter requests;
};

TEST_F(CyclicAutoInitTest, ConstructionGivesTheParametersAndTheTimeOutInFrames)
{
  EXPECT_EQ(processor.processorName(), "Cyclic Autoinit Processor V2");
  EXPECT_EQ(processor.maxFrames(), 1);
  ASSERT_EQ(processor.parameterCount(), 5);
  const char* names[] = {"AutoInit Trigger Threshold", "Use Eyelid Trigger", "Use Head Trigger",
                         "Use Time Out Trigger", "Max Search Period Timeout"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(processor.parameterName(i), names[i]);
  EXPECT_EQ(processor.autoInitTriggerThreshold().value(), 0.2f);
  EXPECT_FALSE(processor.useEyelidTrigger().value());
  EXPECT_TRUE(processor.useHeadTrigger().value());
  EXPECT_TRUE(processor.useTimeOutTrigger().value());
  EXPECT_EQ(processor.maxSearchPeriodTimeout().value(), 2.0f);
  ASSERT_TRUE(processor.trigger(0));
  ASSERT_TRUE(processor.trigger(1));
  EXPECT_EQ(processor.trigger(0)->triggerName(), "EYE_CONF_TRIGGER");
  EXPECT_EQ(processor.trigger(1)->triggerName(), "HEAD_POSE_TRIGGER");
  EXPECT_EQ(processor.searchCounter(), -11);

  struct Case
  {
    float period;
    float timeout;
    int frames;
  };
  for (const Case& c : {Case{1.0f / 30.0f, 2.0f, 60}, Case{1.0f / 30.0f, 1.5f, 45}, Case{1.0f, 2.5f, 2},
                        Case{1.0f, 3.5f, 4}}) {
    CyclicAutoInitProcessorV2 p(c.period, settings);
    p.maxSearchPeriodTimeout().set(c.timeout);
    EXPECT_EQ(p.maxSearchFrames(), c.frames) << c.timeout;
  }
}

TEST_F(CyclicAutoInitTest, UnknownCameraPeriodCountsAtThirtyHertz)
{
  for (const float period : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    testing_support::LogCapture log;
    CyclicAutoInitProcessorV2 p(period, settings);
    EXPECT_EQ(p.cameraPeriod(), 1.0f / 30.0f);
    EXPECT_EQ(p.maxSearchFrames(), 60);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "WARNING: camera period unknown, taking 30 Hz"),
              messages.end());
  }
}

TEST_F(CyclicAutoInitTest, SearchTimeOutAfterTheGraceCount)
{
  ASSERT_EQ(settings->minTrackingFrames().value(), 10);
  testing_support::LogCapture log;
  int n = 100;
  run(frame(n++, kAutoInit));
  int search_frames = 0;
  while (requests.count == 0 && search_frames < 200) {
    run(frame(n++, kSearch));
    ++search_frames;
  }
  EXPECT_EQ(search_frames, 72);
  EXPECT_EQ(requests.count, 1);
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "TRIGGERING AUTOINIT: timeout"), messages.end());
  EXPECT_EQ(processor.searchCounter(), -11);

  // One TRACK frame in the middle starts the count again from the grace count.
  for (int i = 0; i < 50; ++i)
    run(frame(n++, kSearch));
  run(frame(n++, kTrack));
  search_frames = 0;
  while (requests.count == 1 && search_frames < 200) {
    run(frame(n++, kSearch));
    ++search_frames;
  }
  EXPECT_EQ(search_frames, 72);

  // Without the time-out trigger SEARCH frames never move the counter.
  processor.useTimeOutTrigger().set(false);
  EXPECT_FALSE(processor.maxSearchPeriodTimeout().isActive());
  for (int i = 0; i < 200; ++i)
    run(frame(n++, kSearch));
  EXPECT_EQ(processor.searchCounter(), -11);
  EXPECT_EQ(requests.count, 2);
}

TEST_F(CyclicAutoInitTest, JitteryTrackingGivesOneRequestAndResetsTheTriggers)
{
  std::mt19937 rng(3);
  testing_support::LogCapture log;
  int n = 10;
  run(frame(n++, kAutoInit));
  for (int i = 0; i < 280; ++i)
    run(frame(n++, kTrack, true, 0.004, &rng));
  EXPECT_EQ(requests.count, 1);
  const auto messages = log.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "TRIGGERING AUTOINIT: poor head tracking"), 1);

  // Steady tracking after auto-initialisation asks for nothing.
  run(frame(n++, kAutoInit));
  EXPECT_TRUE(headTrigger().armed());
  EXPECT_EQ(headTrigger().filteredDecision(), 1.0);
  for (int i = 0; i < 400; ++i)
    run(frame(n++, kTrack, true, 0.0001, &rng));
  EXPECT_EQ(requests.count, 1);
}

TEST_F(CyclicAutoInitTest, EyeTriggerReadsTheFramesEyeClosureRecord)
{
  processor.useHeadTrigger().set(false);
  processor.useEyelidTrigger().set(true);
  run(frame(0, kAutoInit));
  int n = 61;
  // Eyes seen with no confidence: the smoothed decision falls by 0.1 % a frame from 1 to
  // below 0.2 (1609 tests), the first window of 64 at the reset confidences of 1 aside.
  while (requests.count == 0 && n < 3000) {
    const Item item = frame(n++, kTrack);
    const auto closure = item->engineOutputData()->ensureEyeOutputData()->addNewSubObject<ov::eod::EyeClosureOutputData>(
        ov::eod::EyeClosureOutputData::OBJECT_ID);
    closure->setEyeClosure(0, 0.5f);
    closure->setEyeClosure(1, 0.5f);
    closure->setClosureConfidence(0, 0.0f);
    closure->setClosureConfidence(1, 0.0f);
    run(item);
  }
  EXPECT_EQ(requests.count, 1);
  EXPECT_GT(n - 61, 1609);
  EXPECT_LT(n - 61, 1609 + 64);
  EXPECT_TRUE(headWindowUntouched());
}

TEST_F(CyclicAutoInitTest, TrackFramesFeedTheTriggersOnlyOnceTheSearchPeriodHasPassed)
{
  // Before any AUTO_INIT frame no TRACK frame is far enough from one.
  for (int n = 0; n < 200; ++n)
    run(frame(n, kTrack));
  EXPECT_TRUE(headWindowUntouched());

  run(frame(1000, kAutoInit));
  for (int n = 1001; n <= 1060; ++n)
    run(frame(n, kTrack));
  EXPECT_TRUE(headWindowUntouched());
  run(frame(1061, kTrack));
  EXPECT_EQ(headTrigger().buffer().newest().values[5], 0.6);
}

TEST_F(CyclicAutoInitTest, HeadRecordIsReadOnlyWhileATriggerIsInUse)
{
  run(frame(0, kAutoInit));
  try {
    run(frame(100, kTrack, false));
    ADD_FAILURE();
  } catch (const Debug::FatalProgramError& e) {
    EXPECT_EQ(e.message(), "Condition failure: hod");
  }
  processor.useHeadTrigger().set(false);
  EXPECT_FALSE(processor.autoInitTriggerThreshold().isActive());
  EXPECT_NO_THROW(run(frame(101, kTrack, false)));
}

TEST_F(CyclicAutoInitTest, ThresholdChangeResetsTheTriggersAtTheNextFrame)
{
  processor.useHeadTrigger().set(false);
  auto trigger = processor.trigger(1);
  trigger->addMeasurement({0.1, 0.1, 0.1}, {0.1, 0.1, 0.5}, {0, 0}, {1, 1}, 0.2f);
  run(frame(1, kIdle));
  EXPECT_FALSE(headWindowUntouched()) << "no change, no reset";
  // Inactive with neither trigger in use: a change without notification still lands.
  processor.autoInitTriggerThreshold().set(0.35f, false, false);
  EXPECT_FALSE(headWindowUntouched()) << "not before the next frame";
  run(frame(2, kNoState));
  EXPECT_TRUE(headWindowUntouched());
}

TEST_F(CyclicAutoInitTest, FramesWithoutStateOrBeforeAutoInitChangeNothing)
{
  run(frame(0, kAutoInit));
  for (int i = 0; i < 30; ++i)
    run(frame(i + 1, kSearch));
  const auto counter = processor.searchCounter();
  int n = 200;
  for (const int state : {kNoState, kIdle, kBrightness}) {
    for (int i = 0; i < 100; ++i)
      run(frame(n++, state));
  }
  EXPECT_EQ(processor.searchCounter(), counter);
  EXPECT_TRUE(headWindowUntouched());
  EXPECT_EQ(requests.count, 0);
}

TEST_F(CyclicAutoInitTest, ActiveSwitchesAllFiveParameters)
{
  processor.useHeadTrigger().set(false);
  processor.useTimeOutTrigger().set(false);
  processor.active().set(false);
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(processor.parameter(i)->isActive()) << i;
  processor.active().set(true);
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(processor.parameter(i)->isActive()) << i;
}

TEST_F(CyclicAutoInitTest, TriggersThatDoNotLoadAreLeftOut)
{
  QTemporaryDir dir;
  struct Case
  {
    const char* what;
    HeadTrackerPack::AutoInitTriggerFiles files;
    int missing;
  };
  auto files = HeadTrackerPack::AutoInitTriggerFiles::embedded();
  auto no_eye = files, no_head = files, no_model = files;
  no_eye.eyeConfiguration = dir.filePath(QStringLiteral("none.txt")).toStdString();
  no_head.headConfiguration = no_eye.eyeConfiguration;
  no_model.headModel = dir.filePath(QStringLiteral("none.bin")).toStdString();
  for (const Case& c : {Case{"eye configuration", no_eye, 0}, Case{"head configuration", no_head, 1},
                        Case{"head model", no_model, 1}}) {
    SCOPED_TRACE(c.what);
    testing_support::LogCapture log;
    CyclicAutoInitProcessorV2 p(1.0f / 30.0f, settings, c.files);
    EXPECT_FALSE(p.trigger(c.missing));
    EXPECT_TRUE(p.trigger(1 - c.missing));
    auto& use = c.missing == 0 ? p.useEyelidTrigger() : p.useHeadTrigger();
    EXPECT_FALSE(use.value());
    EXPECT_TRUE(use.isReadOnly());
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("WARNING: Could", 0) == 0; }));
    // It runs on.
    VideoPipePack::EndPointProcessor::Window window{frame(0, kAutoInit)};
    p.processData(window.begin(), window.begin());
    for (int n = 1; n < 100; ++n) {
      VideoPipePack::EndPointProcessor::Window w{frame(n, kTrack)};
      p.processData(w.begin(), w.begin());
    }
  }
}

// What a request saw: the parameters in force when the frame asked, read under the lock the
// frame holds, and the state of that frame.
struct Sighting
{
  float threshold;
  bool eyelid, head, timeOut;
  float timeOutSeconds;
  int timeOutFrames;
  int state;
};

TEST_F(CyclicAutoInitTest, ParameterChangesFromAnotherThreadWhileFramesRun)
{
  // The other thread changes the group in steps of one pattern, each step whole under the
  // processor's lock. A trigger stays in use, so that the threshold stays active and takes
  // every change; the time-out stays on, at most half a second, so that every search phase
  // asks at least once.
  const auto step = [](int k) {
    const bool eyelid = k % 2 == 0;
    return Sighting{0.1f + 0.01f * static_cast<float>(k % 30), eyelid, !eyelid || k % 3 != 0, true,
                    0.25f * static_cast<float>(k % 3), 0, 0};
  };
  std::atomic<bool> done{false};
  std::atomic<int> steps{0};
  std::thread changer([&] {
    for (int i = 0; !done.load(); ++i) {
      const Sighting s = step(i);
      {
        ov::thread::Lock lock(&processor.mutex());
        processor.useEyelidTrigger().set(s.eyelid);
        processor.useHeadTrigger().set(s.head);
        processor.autoInitTriggerThreshold().set(s.threshold);
        processor.maxSearchPeriodTimeout().set(s.timeOutSeconds);
      }
      ++steps;
      std::this_thread::yield();
    }
  });
  // The frames start once the first step is made: from then on no time-out is the default's.
  while (steps.load() == 0)
    std::this_thread::yield();
  int state = kIdle;
  std::vector<Sighting> sightings;
  struct Probe
  {
    std::function<void()> onRequest;
    void hit() { onRequest(); }
    ov::pattern::signalslot::Slot<void()> slot{this, &Probe::hit};
  } probe{[&] {
    sightings.push_back({processor.autoInitTriggerThreshold().value(), processor.useEyelidTrigger().value(),
                         processor.useHeadTrigger().value(), processor.useTimeOutTrigger().value(),
                         processor.maxSearchPeriodTimeout().value(), processor.maxSearchFrames(), state});
  }};
  processor.autoInitTriggeredSignal().connect(probe.slot, ov::pattern::signalslot::policy::DirectConnection());
  // 40 frames a state: three search phases, each longer than the grace and the longest time-out.
  const int states[] = {kAutoInit, kSearch, kTrack, kTrack, kTrack, kIdle};
  for (int n = 0; n < 600; ++n) {
    state = states[(n / 40) % 6];
    run(frame(n, state));
  }
  done = true;
  changer.join();

  int timeOuts = 0;
  for (const Sighting& seen : sightings) {
    // One whole step of the pattern, never parts of two.
    const int k = static_cast<int>(std::lround((seen.threshold - 0.1f) / 0.01f));
    ASSERT_TRUE(k >= 0 && k < 30) << seen.threshold;
    const Sighting expected = step(k);
    EXPECT_EQ(seen.threshold, expected.threshold);
    EXPECT_EQ(seen.eyelid, expected.eyelid) << k;
    EXPECT_EQ(seen.head, expected.head) << k;
    EXPECT_EQ(seen.timeOutSeconds, expected.timeOutSeconds) << k;
    // The frame count of the time-out is the one of the seconds in force.
    EXPECT_LE(std::abs(static_cast<float>(seen.timeOutFrames) - seen.timeOutSeconds * 30.0f), 0.51f) << k;
    // A search frame asks through the time-out, a tracking frame through a trigger in use.
    if (seen.state == kSearch) {
      EXPECT_TRUE(seen.timeOut);
      ++timeOuts;
    } else {
      EXPECT_EQ(seen.state, kTrack);
      EXPECT_TRUE(seen.eyelid || seen.head) << k;
    }
  }
  EXPECT_GE(timeOuts, 3);
}

} // namespace cyclic_auto_init_processor_test
