// The head tracking engine's settings tree on the engine itself, over the image-push camera:
// the list follows the engine's pipe, the proxies are its components' settings, and the
// face-feature and tracking settings drive the running engine.

#include "posekit/engines/tests/engine/EngineTesting.h"

#include "posekit/cameras/GainControllerBase.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineOverlayProcessor.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headtracker/CyclicAutoInitProcessorV2.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headtracker/HeadPoseMedianFilterProcessor.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/videopipe/VideoPipe.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <atomic>
#include <memory>

namespace head_tracker_engine_controls_test {

using namespace engine_test;
using ov::engine::HeadTrackerEngineV2;
namespace ss = ov::pattern::signalslot;
namespace engine_state = ov::engine::engine_state;

/// Counts the sends of the engine's tracking signals.
struct TrackingSignals
{
  // With direct connections the slots run inside the send, on the sender's thread, so the counts
  // can be read as soon as a call that sends on the test's own thread returns.
  explicit TrackingSignals(HeadTrackerEngineV2& engine) : _engine(engine)
  {
    engine.trackingStartedSignal().connect(startedSlot, ss::policy::DirectConnection());
    engine.trackingStoppedSignal().connect(stoppedSlot, ss::policy::DirectConnection());
  }
  // The slots are members and are about to be destroyed, so they are taken off the signals first.
  // Only a reference to the engine is held, so the engine must outlive this object.
  ~TrackingSignals()
  {
    _engine.trackingStartedSignal().disconnect(startedSlot);
    _engine.trackingStoppedSignal().disconnect(stoppedSlot);
  }
  void onStarted() { ++started; }
  void onStopped() { ++stopped; }

  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  // The slot is bound to this object's address, so the object must stay in place while it is
  // connected.
  ss::Slot<void()> startedSlot{this, &TrackingSignals::onStarted};
  ss::Slot<void()> stoppedSlot{this, &TrackingSignals::onStopped};

private:
  HeadTrackerEngineV2& _engine;
};

struct ControlsSetup
{
  // With SSE2 and two processors init() passes its processor check without an error or a warning,
  // whatever machine runs the test.
  ControlsSetup() { engine->setProcessorDescription(std::make_shared<ScriptedProcessor>(true, 2)); }

  // The order of the members matters: the home sets HOME and clears the documents before the
  // camera and the engine are made, and the engine takes the camera declared above it.
  TemporaryHome home;
  std::shared_ptr<CameraPack::ImagePushCamera> camera = pushCamera();
  std::shared_ptr<HeadTrackerEngineV2> engine = std::make_shared<HeadTrackerEngineV2>(false, camera);
};

TEST(HeadTrackerEngineControls, TheListFollowsTheEnginesPipe)
{
  ControlsSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  ov::engine::HeadTrackerEngineV2Controls& controls = engine.engineControls();
  // Before init() the list holds only the engine's own eight settings, and asking for a setting
  // that belongs to a component throws.
  EXPECT_EQ(controls.parameterCount(), 8);
  EXPECT_THROW(controls.trackingRangeMin(), Debug::FatalProgramError);

  engine.init();
  // The components add twenty settings behind the engine's eight, at positions 8 to 27. The test
  // stops here if the count is wrong, because the names below are read by position.
  ASSERT_EQ(controls.parameterCount(), 28);
  EXPECT_EQ(controls.parameterName(8), "Detect Poor Tracking");
  EXPECT_EQ(controls.parameterName(27), "Port:");
  // Addresses are compared, not values: the list must hand out the component's own parameter, so
  // that a change on either side is the same change.
  EXPECT_EQ(&controls.loggingUDPPort(), &engine.networkLogger()->portNumber());
  EXPECT_EQ(&controls.trackingRangeMin(), &engine.headTracker()->settings()->autoInitSettings()->zRange().lower());
  EXPECT_EQ(&controls.automaticBrightnessControl(), &engine.gainController()->enabled);
  // A proxy clamps as its owner does.
  controls.loggingUDPPort().set(80);
  // Port 80 lies below the smallest value allowed and comes out as 1024.
  EXPECT_EQ(engine.networkLogger()->portNumber().value(), 1024);
  // The engine pushed the filter level (0) into its median filter.
  EXPECT_EQ(engine.medianFilter()->windowSize().value(), 1);

  // The panel is opened so that the reset has one to close; it must not outlive the component
  // settings it shows.
  controls.showControlPanel(nullptr, int(Qt::Window));
  ASSERT_NE(controls.controlPanel(), nullptr);
  engine.reset();
  EXPECT_EQ(controls.parameterCount(), 8);
  EXPECT_FALSE(controls.engineComponentsConnected());
  EXPECT_EQ(controls.controlPanel(), nullptr);
}

TEST(HeadTrackerEngineControls, TrackLipsWhileTrackingRestartsTheEngineAndIdleOnlyChangesTheSettings)
{
  ControlsSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  ov::engine::HeadTrackerEngineV2Controls& controls = engine.engineControls();
  engine.init();
  engine.start();
  ASSERT_EQ(engine.state(), engine_state::kInitializing);
  // Connected after start(), so the counts begin at zero and the first start is not among them.
  TrackingSignals signals(engine);

  controls.trackLips().set(true);
  // Switching the lips on while tracking stops and starts the engine once each, and leaves it in
  // the state it was in.
  EXPECT_EQ(signals.stopped.load(), 1);
  EXPECT_EQ(signals.started.load(), 1);
  EXPECT_EQ(engine.state(), engine_state::kInitializing);
  EXPECT_EQ(engine.mouthProcessor()->trackerSettings()->mouthTrackingConfig.value(), 1);
  EXPECT_TRUE(engine.engineOverlayProcessor()->showLips().value());
  EXPECT_TRUE(engine.headTracker()->settings()->autoInitSettings()->searchForLips().value());

  engine.stop();
  // The stop() above sent a signal of its own, so the count is cleared before the idle case is
  // measured.
  signals.stopped = 0;
  controls.trackLips().set(false);
  EXPECT_EQ(signals.stopped.load(), 0);
  // This is still the one start of the restart above, as the count was not cleared.
  EXPECT_EQ(signals.started.load(), 1);
  EXPECT_EQ(engine.state(), engine_state::kIdle);
  EXPECT_EQ(engine.mouthProcessor()->trackerSettings()->mouthTrackingConfig.value(), 0);
  EXPECT_FALSE(engine.engineOverlayProcessor()->showLips().value());
}

TEST(HeadTrackerEngineControls, TrackingAndRealtimeTrackingDriveTheEngine)
{
  ControlsSetup setup;
  HeadTrackerEngineV2& engine = *setup.engine;
  ov::engine::HeadTrackerEngineV2Controls& controls = engine.engineControls();
  engine.init();
  // The setting does the work of start() and stop(), without either being called.
  controls.tracking().set(true);
  EXPECT_EQ(engine.state(), engine_state::kInitializing);
  controls.tracking().set(false);
  EXPECT_EQ(engine.state(), engine_state::kIdle);

  controls.realtimeTracking().set(false);
  // The two settings are inverse: with realtime tracking off, the head tracker waits for its
  // worker thread.
  EXPECT_TRUE(engine.headTracker()->settings()->blockOnWorkerThread().value());
  controls.autoRestartTracking().set(false);
  EXPECT_FALSE(engine.cyclicAutoInitProcessor()->active().value());
}

} // namespace head_tracker_engine_controls_test
