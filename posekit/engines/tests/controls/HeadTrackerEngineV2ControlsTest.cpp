// The head tracking engine's settings tree over real components (processors on a pipe of the
// scripted camera, the head tracker's settings, the state factory, predictor, UDP output,
// gain controller and a file camera), with a scripted engine that writes down what the
// controls ask of it.

#include "posekit/engines/HeadTrackerEngineV2Controls.h"

#include "posekit/cameras/NullGainController.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/diagnostics/ParamString.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineOverlayProcessor.h"
#include "posekit/engines/HeadPosePredictor.h"
#include "posekit/engines/HeadTrackerStateFactory.h"
#include "posekit/engines/NetworkLogger.h"
#include "posekit/facetrackers/EyeClosureProcessor.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/EyebrowTrackerSettings.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/CyclicAutoInitProcessorV2.h"
#include "posekit/headtracker/HeadPoseLowPassFilterProcessor.h"
#include "posekit/headtracker/HeadPoseMedianFilterProcessor.h"
#include "posekit/image/LensParameters.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/FileVideoSource.h"
#include "posekit/videopipe/VideoPipe.h"
#include "posekit/videopipe/VideoPipeConfiguration.h"
#include "posekit/videopipe/VideoPipePolicies.h"
#include "posekit/videopipe/VideoPipeThreadInterface.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace head_tracker_engine_v2_controls_test {

using ov::engine::HeadTrackerEngineV2Controls;
using Components = ov::engine::HeadTrackerEngineV2Hooks::Components;
namespace engine_state = ov::engine::engine_state;

// Order counts here: tests compare the whole list with what the tree reports, and the connecting
// test also matches it index by index. These names take positions 0 to 7 and the proxies start at
// 8, so a name added here also moves that offset and the expected total of 28.
const std::vector<std::string> kOwnNames{"Tracking",
                                         "Realtime Tracking",
                                         "Track Lips",
                                         "Track Eyebrows",
                                         "Track Eye Closure",
                                         "Head-Pose Filter Level",
                                         "Tracking Effort",
                                         "Auto Restart Tracking"};

/// The engine's components, real objects on a pipe that is never started.
struct Parts
{
  // The body runs once all the members below exist, so it can hand the pipe the addresses of
  // processors that are already built.
  Parts()
  {
    CameraPack::registerFileCameraType();
    CameraPack::FileCameraDetector detector;
    // Taking the front entry relies on the detector listing at least one file camera; the
    // description is a copy, changed before the camera is made from it.
    CameraPack::CameraInstanceInfo description = detector.detect().instanceInfo().front();
    description.setInstanceIndex(-1);
    movie = std::make_shared<CameraPack::FileCamera>(description, ov::image::coords::LensParameters(),
                                                     ov::geom::EuclideanTransform3Adaptor<double>());
    // The three processors added with 2 share one thread and the predictor is the end point.
    // Together they give the pipe the two buffered threads that the realtime test counts, so
    // adding a processor on another thread here can change that count. The mouth, eyebrow and
    // overlay processors are built on the pipe but not added to it.
    pipe.addProcessor(&lowPass, 2);
    pipe.addProcessor(&median, 2);
    pipe.addProcessor(&eyeClosure, 2);
    pipe.addEndPointProcessor(&predictor);
  }

  // Each call fills a new struct with the addresses of the same members. That is why tests can
  // compare a parameter's address in the tree with its address here, and why this object must
  // outlive the engine and any tree that uses it.
  Components components()
  {
    Components c;
    c.pipe = &pipe;
    c.camera = movie.get();
    c.headTrackerSettings = &settings;
    c.stateFactory = &factory;
    c.eyeClosure = &eyeClosure;
    c.mouth = &mouth;
    c.eyebrows = &eyebrows;
    c.lowPassFilter = &lowPass;
    c.medianFilter = &median;
    c.overlay = &overlay;
    c.cyclicAutoInit = &cyclic;
    c.predictor = &predictor;
    c.udp = &udp;
    c.gainController = &gain;
    return c;
  }

  // Leads to the same settings object that the tree's range, pitch and face detection proxies
  // belong to, so a test sees through it exactly what the controls wrote.
  HeadTrackerPack::AutoInitSettings& autoInit() { return *settings.autoInitSettings(); }
  HeadTrackerPack::RdHeadTrackerSettings& rd() { return *settings.rdHeadTrackerSettings(); }

  // Members are built in the order they are declared, and several need an earlier one: the pipe
  // and the gain controller take the camera, the processors take the pipe, and the cyclic
  // processor takes a pointer out of the settings. Destruction runs the other way round, so the
  // processors go before the pipe they refer to. Keep that order when adding a component.
  std::shared_ptr<testing_support::ScriptedCamera> camera = std::make_shared<testing_support::ScriptedCamera>();
  VideoPipePack::VideoPipe pipe{camera, 0, 3, 12, 2};
  // Null until the constructor's body fills it, as the camera needs a description that the
  // detector must supply first.
  std::shared_ptr<CameraPack::FileCamera> movie;
  HeadTrackerPack::HeadTrackerV4Settings settings;
  // The callable handed over yields null. In these tests the factory serves only as the owner of
  // the two GPU parameters.
  ov::engine::HeadTrackerStateFactory factory{[] { return nullptr; }, ov::engine::GpuTrackingState{}};
  EyeTrackerPack::EyeClosureProcessor eyeClosure{pipe};
  FaceTrackerPack::MouthProcessorV3 mouth{pipe};
  FaceTrackerPack::EyebrowProcessorV3 eyebrows{pipe};
  HeadTrackerPack::HeadPoseLowPassFilterProcessor lowPass{pipe};
  HeadTrackerPack::HeadPoseMedianFilterProcessor median{pipe};
  ov::engine::EngineOverlayProcessor overlay{pipe};
  HeadTrackerPack::CyclicAutoInitProcessorV2 cyclic{1.0f / 30.0f, settings.rdHeadTrackerSettings()};
  ov::engine::HeadPosePredictor predictor;
  ov::engine::NetworkLogger udp;
  GainControllerPack::NullGainController gain{{camera}};
};

/// An engine whose operations write down their calls, with what "Search for lips" and
/// "Search for eyebrows" were at each, so that a test sees what changed while it was stopped.
class ScriptedEngine : public ov::engine::HeadTrackerEngineV2Hooks
{
public:
  // Only a reference is kept, so the parts have to be declared before the engine and destroyed
  // after it.
  explicit ScriptedEngine(Parts& parts) : _parts(parts) {}

  // Hands out the one mutex of this engine on every call. The tree must use this very object as
  // its own lock, which the first test checks by address and the last one by holding it.
  ov::thread::Mutex& engineMutex() override { return _mutex; }
  // Validity follows from the state alone: any state above uninitialised counts as valid. A test
  // therefore turns the engine valid or invalid by writing publicState, with no second flag to
  // keep in step.
  bool isValid() override { return publicState > engine_state::kUninitialized; }
  int state() override { return publicState; }
  // The call is noted before the state moves, with the search settings the engine would start on.
  // The state ends at initializing, not tracking, so a test that needs another state afterwards
  // has to set it itself.
  void start() override
  {
    note("start");
    publicState = engine_state::kInitializing;
  }
  // Leaves the engine idle, which is still a valid state by the rule in isValid, so settings
  // changed between a stop and the following start are not refused for want of a valid engine.
  void stop() override
  {
    note("stop");
    publicState = engine_state::kIdle;
  }
  // Only records the request. The state stays as it was, so switching tracking on in a test does
  // not make later changes see a running engine.
  void setTracking(bool on) override { note(on ? "setTracking(true)" : "setTracking(false)"); }
  void setCyclicAutoInit(bool on) override { note(on ? "setCyclicAutoInit(true)" : "setCyclicAutoInit(false)"); }
  Components components() override { return _parts.components(); }

  // Tests write this directly to put the engine in a state. It begins uninitialised, so a tree
  // built on a fresh engine starts unconnected; raise it first if the tree should connect while it
  // is constructed.
  int publicState = engine_state::kUninitialized;
  // Grows in call order and is never cleared by the engine itself. A test that compares it as a
  // whole therefore also covers calls made while connecting, unless it clears the list in between.
  std::vector<std::string> calls;

private:
  // Reads both search settings at the moment of the call. With lips on and eyebrows off,
  // note("start") adds "start lips=1 brows=0", so the text shows whether a setting changed before
  // or after the engine was stopped or started.
  void note(const std::string& call)
  {
    calls.push_back(call + " lips=" + (_parts.autoInit().searchForLips().value() ? "1" : "0") +
                    " brows=" + (_parts.autoInit().searchForEyebrows().value() ? "1" : "0"));
  }

  Parts& _parts;
  ov::thread::Mutex _mutex;
};

// Collects the names by position, duplicates included, so comparing the result checks order and
// count as well as the names.
std::vector<std::string> listedNames(const Property::ParameterParent& tree)
{
  std::vector<std::string> names;
  for (int i = 0; i < tree.parameterCount(); ++i)
    names.push_back(tree.parameterName(i));
  return names;
}

// Returns the listed parameter itself, so a value set through the result reaches the parameter's
// owner. The first match wins. A missing name throws a runtime_error and a parameter of another
// type makes the reference cast throw bad_cast; either one fails the test rather than giving it a
// wrong object.
template <class Parameter> Parameter& listed(const Property::ParameterParent& tree, const std::string& name)
{
  for (int i = 0; i < tree.parameterCount(); ++i)
    if (tree.parameterName(i) == name)
      return dynamic_cast<Parameter&>(*tree.parameter(i));
  throw std::runtime_error("not listed: " + name);
}

// The members are declared in the order they depend on each other: the engine refers to the parts
// and the tree to the engine. They are destroyed in reverse, so the tree can still reach its
// engine while it goes. The tree is built while the engine is uninitialised, so each test starts
// unconnected.
class HeadTrackerEngineV2ControlsTest : public testing::Test
{
protected:
  /// The engine initialised (idle) and the tree connected.
  void connect()
  {
    // The state has to be raised before connecting, because connecting to an uninitialised engine
    // leaves the tree with its own settings only.
    engine.publicState = engine_state::kIdle;
    controls.connectEngineComponents();
  }

  Parts parts;
  ScriptedEngine engine{parts};
  HeadTrackerEngineV2Controls controls{engine};
};

// Nothing is connected here, so the values are the tree's own defaults. The maxima set the choices
// the later tests run through: filter levels 0 to 2 and efforts 0 and 1.
TEST_F(HeadTrackerEngineV2ControlsTest, AFreshTreeListsItsOwnEightWithTheirDefaults)
{
  EXPECT_EQ(listedNames(controls), kOwnNames);
  EXPECT_FALSE(controls.engineComponentsConnected());
  EXPECT_FALSE(controls.tracking().value());
  EXPECT_TRUE(controls.realtimeTracking().value());
  EXPECT_FALSE(controls.trackLips().value());
  EXPECT_FALSE(controls.trackEyebrows().value());
  EXPECT_FALSE(controls.trackEyeClosure().value());
  EXPECT_TRUE(controls.autoRestartTracking().value());
  EXPECT_EQ(controls.headPoseFilterLevel().value(), 0);
  EXPECT_EQ(controls.headPoseFilterLevel().maximum(), 2);
  EXPECT_EQ(controls.trackingEffort().value(), 1);
  EXPECT_EQ(controls.trackingEffort().maximum(), 1);
  // One lock for engine and tree.
  EXPECT_EQ(&controls.mutex(), &engine.engineMutex());
}

// Comparing addresses rather than values shows that the tree lists the owners' own parameters. A
// copy holding the same value would fail.
TEST_F(HeadTrackerEngineV2ControlsTest, ConnectingListsTheProxiesOfTheOwnersParametersAndDisconnectingDropsThem)
{
  connect();
  auto& auto_init = parts.autoInit();
  // The rows stand in the order the tree must list them: row i is expected at index i + 8, so
  // "Detect Poor Tracking" is at 8 and "Port:" at 27. Twenty rows and the eight own settings make
  // the total of 28.
  const std::vector<std::pair<std::string, Property::ParameterBase*>> proxies{
      {"Detect Poor Tracking", &parts.cyclic.useHeadTrigger()},
      {"Poor Tracking Threshold", &parts.cyclic.autoInitTriggerThreshold()},
      {"Use Restart Timeout", &parts.cyclic.useTimeOutTrigger()},
      {"Restart Timeout (secs)", &parts.cyclic.maxSearchPeriodTimeout()},
      {"Automatic Brightness Control", &parts.gain.enabled},
      {"Perform Latency-Offset Prediction", &parts.predictor.dataPrediction()},
      {"Prediction Offset Period (ms)", &parts.predictor.predictionPeriodOffset()},
      {"Min Range (m)", &auto_init.zRange().lower()},
      {"Max Range (m)", &auto_init.zRange().upper()},
      {"Min Pitch (X) Angle (deg)", &auto_init.pitchRange().lower()},
      {"Max Pitch (X) Angle (deg)", &auto_init.pitchRange().upper()},
      {"Strict Face Detection", &auto_init.strict()},
      {"Motion Face Detection", &auto_init.motionDetection()},
      {"Emit Face Texture Per-Frame", &parts.settings.emitFactOutputDataTextures()},
      {"GPU Acceleration", &parts.factory.gpuAcceleration()},
      {"GPU Affinity", &parts.factory.gpuAffinity()},
      {"Eyebrow Shape DOF", &parts.eyebrows.trackerSettings()->eyebrowShapeConfig},
      {"Log via UDP", &parts.udp.logToUDP()},
      {"Host:", &parts.udp.loggingAddress()},
      {"Port:", &parts.udp.portNumber()},
  };
  ASSERT_TRUE(controls.engineComponentsConnected());
  // A fatal check, because the loops below index up to 27 and should not run on a shorter list.
  ASSERT_EQ(controls.parameterCount(), 28);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(controls.parameterName(i), kOwnNames[i]);
  for (std::size_t i = 0; i < proxies.size(); ++i) {
    EXPECT_EQ(controls.parameterName(int(i) + 8), proxies[i].first);
    EXPECT_EQ(controls.parameter(int(i) + 8), proxies[i].second) << proxies[i].first;
    // The owner keeps its parameter: reports and saving stay with it.
    EXPECT_NE(controls.parameter(int(i) + 8)->parent(), &controls) << proxies[i].first;
  }
  // The owners' defaults and bounds, as the panel shows them.
  EXPECT_FLOAT_EQ(listed<Property::ParamFloat>(controls, "Poor Tracking Threshold").value(), 0.2f);
  EXPECT_FLOAT_EQ(listed<Property::ParamFloat>(controls, "Restart Timeout (secs)").maximum(), 10.0f);
  EXPECT_EQ(listed<Property::ParamInt>(controls, "Prediction Offset Period (ms)").minimum(), -100);
  EXPECT_FLOAT_EQ(listed<Property::ParamFloat>(controls, "Min Range (m)").value(), 0.4f);
  EXPECT_FLOAT_EQ(listed<Property::ParamFloat>(controls, "Max Pitch (X) Angle (deg)").value(), 30.0f);
  EXPECT_EQ(listed<Property::ParamEnum>(controls, "Eyebrow Shape DOF").value(), 5);
  EXPECT_EQ(listed<Property::ParamString>(controls, "Host:").value(), "localhost");
  EXPECT_EQ(listed<Property::ParamInt>(controls, "Port:").value(), 2001);

  // The panel is opened before disconnecting so that the null check after it shows that
  // disconnecting closes an open panel too, which would otherwise go on showing parameters the
  // tree no longer lists.
  controls.showControlPanel(nullptr, int(Qt::Window));
  ASSERT_NE(controls.controlPanel(), nullptr);
  controls.disconnectEngineComponents();
  EXPECT_EQ(listedNames(controls), kOwnNames);
  EXPECT_FALSE(controls.engineComponentsConnected());
  EXPECT_EQ(controls.controlPanel(), nullptr);

  // Connecting again gives the same list once, not twice.
  controls.connectEngineComponents();
  EXPECT_EQ(controls.parameterCount(), 28);
}

// Calls the tree directly and not through the fixture's helper, which would raise the state to
// idle first. The attempt must return normally and leave the list as it was.
TEST_F(HeadTrackerEngineV2ControlsTest, ConnectingAnEngineThatIsNotInitialisedListsOnlyTheOwnSettings)
{
  controls.connectEngineComponents();
  EXPECT_EQ(listedNames(controls), kOwnNames);
  EXPECT_FALSE(controls.engineComponentsConnected());
}

/// An accessor of a component's setting, and what it answers once connected.
struct AccessorCase
{
  // The fully qualified function name, compared with the last entry of the error's trace; renaming
  // or moving an accessor shows up here.
  const char* name;
  std::function<Property::ParameterBase&(HeadTrackerEngineV2Controls&)> call;
  std::function<Property::ParameterBase*(Parts&)> owner;
};

// The accessor's name is used twice, as text for the expected trace entry and as the call itself,
// so the two cannot drift apart. The owner expression is pasted into a lambda whose parameter is
// called p, so it must be written in terms of p.
#define OV_ACCESSOR_CASE(accessor, owner_expression)                                                  \
  AccessorCase                                                                                     \
  {                                                                                                \
    "ov::engine::HeadTrackerEngineV2Controls::" #accessor,                                            \
        [](HeadTrackerEngineV2Controls& c) -> Property::ParameterBase& { return c.accessor(); },   \
        [](Parts& p) -> Property::ParameterBase* { return &(owner_expression); }                   \
  }

// Built once on the first call and returned by reference, so it stays valid for both loops of the
// test. The brightness and eyebrow shape accessors are left out because they do not depend on the
// connection and have tests of their own.
const std::vector<AccessorCase>& checkedAccessors()
{
  static const std::vector<AccessorCase> cases{
      OV_ACCESSOR_CASE(GPUAffinity, p.factory.gpuAffinity()),
      OV_ACCESSOR_CASE(GPUAcceleration, p.factory.gpuAcceleration()),
      OV_ACCESSOR_CASE(loggingUDPPort, p.udp.portNumber()),
      OV_ACCESSOR_CASE(loggingUDPAddress, p.udp.loggingAddress()),
      OV_ACCESSOR_CASE(logToUDP, p.udp.logToUDP()),
      OV_ACCESSOR_CASE(headPosePredictionPeriodOffset, p.predictor.predictionPeriodOffset()),
      OV_ACCESSOR_CASE(useHeadPosePrediction, p.predictor.dataPrediction()),
      OV_ACCESSOR_CASE(restartTrackingTimeout, p.cyclic.maxSearchPeriodTimeout()),
      OV_ACCESSOR_CASE(useTrackingTimeout, p.cyclic.useTimeOutTrigger()),
      OV_ACCESSOR_CASE(detectPoorTracking, p.cyclic.useHeadTrigger()),
      OV_ACCESSOR_CASE(restartTrackingThreshold, p.cyclic.autoInitTriggerThreshold()),
      OV_ACCESSOR_CASE(headPosePitchMax, p.autoInit().pitchRange().upper()),
      OV_ACCESSOR_CASE(headPosePitchMin, p.autoInit().pitchRange().lower()),
      OV_ACCESSOR_CASE(trackingRangeMax, p.autoInit().zRange().upper()),
      OV_ACCESSOR_CASE(trackingRangeMin, p.autoInit().zRange().lower()),
      OV_ACCESSOR_CASE(emitFaceTextureOutputDataPerFrame, p.settings.emitFactOutputDataTextures()),
      OV_ACCESSOR_CASE(motionFaceDetection, p.autoInit().motionDetection()),
      OV_ACCESSOR_CASE(strictFaceDetection, p.autoInit().strict()),
  };
  return cases;
}

// Each accessor is tried twice on the same tree: unconnected, when it must throw, and connected,
// when it must return the owner's parameter.
TEST_F(HeadTrackerEngineV2ControlsTest, ComponentAccessorsRequireTheConnectionAndNameThemselves)
{
  for (const AccessorCase& c : checkedAccessors()) {
    SCOPED_TRACE(c.name);
    // The try block sits inside the loop so that an accessor that fails to throw is reported and
    // the remaining ones are still checked.
    try {
      c.call(controls);
      ADD_FAILURE() << "no failure";
    } catch (const Debug::FatalProgramError& error) {
      EXPECT_EQ(error.title(), "Fatal Error");
      EXPECT_EQ(error.message(), "Precondition failure: _engine_components_connected");
      EXPECT_EQ(error.details(), "_engine_components_connected");
      // Must be fatal, since back() on an empty trace is undefined.
      ASSERT_FALSE(error.trace().empty());
      // The last trace entry has to name the accessor that was called. A check moved into a shared
      // helper that reports its own name would fail here.
      EXPECT_EQ(error.trace().back().function(), c.name);
      // Looks for the file name inside the recorded path, as the directories before it can differ
      // between builds.
      EXPECT_NE(error.trace().back().file().find("HeadTrackerEngineV2Controls.cpp"), std::string::npos);
    }
  }
  connect();
  for (const AccessorCase& c : checkedAccessors())
    EXPECT_EQ(&c.call(controls), c.owner(parts)) << c.name;
}

// All the parts exist here although the tree is unconnected, so both accessors must find their
// parameter through the engine's components and not through the connection.
TEST_F(HeadTrackerEngineV2ControlsTest, BrightnessAndEyebrowShapeAnswerWithoutTheConnection)
{
  ASSERT_FALSE(controls.engineComponentsConnected());
  EXPECT_EQ(&controls.automaticBrightnessControl(), &parts.gain.enabled);
  EXPECT_EQ(&controls.eyebrowShapeDOF(), &parts.eyebrows.trackerSettings()->eyebrowShapeConfig);
}

TEST(HeadTrackerEngineV2ControlsWithoutComponents, BrightnessAndEyebrowShapeFailCleanlyWithoutTheComponent)
{
  // An engine that has not built its components: a clear failure, not a dangling reference.
  struct EmptyEngine : ov::engine::HeadTrackerEngineV2Hooks
  {
    ov::thread::Mutex& engineMutex() override { return mutex; }
    bool isValid() override { return false; }
    int state() override { return engine_state::kUninitialized; }
    void start() override {}
    void stop() override {}
    void setTracking(bool) override {}
    void setCyclicAutoInit(bool) override {}
    // Nothing is filled in, so the accessors find neither a gain controller nor an eyebrow
    // processor.
    Components components() override { return {}; }
    ov::thread::Mutex mutex;
  } engine;
  HeadTrackerEngineV2Controls controls(engine);
  // The expected messages name the absent component, unlike the other accessors' message about the
  // connection, so the test tells the two kinds of check apart.
  const std::vector<std::pair<std::string, std::function<void()>>> calls{
      {"Precondition failure: gain controller", [&] { controls.automaticBrightnessControl(); }},
      {"Precondition failure: eyebrow processor", [&] { controls.eyebrowShapeDOF(); }},
  };
  for (const auto& [message, call] : calls) {
    try {
      call();
      ADD_FAILURE() << message << ": no failure";
    } catch (const Debug::FatalProgramError& error) {
      EXPECT_EQ(error.message(), message);
    }
  }
}

/// The pose filters' settings at one level.
struct FilterRow
{
  // Labels the row in failure output and, in the table of expected rows, is also the level to set.
  // It is never compared, so a snapshot whose level does not matter carries -1.
  int level;
  int window;
  float exponent;
  float margin;
  std::array<int, 3> position;
  std::array<int, 3> rotation;
};

// Takes a snapshot by value, which later changes to the filters leave untouched. The level is
// simply passed through, not read back from the filters.
FilterRow filtersNow(Parts& parts, int level)
{
  FilterRow row{level, parts.median.windowSize().value(), parts.median.weightExponent().value(),
                parts.median.meanMargin().value(), {}, {}};
  for (int axis = 0; axis < 3; ++axis) {
    row.position[axis] = parts.lowPass.filterLevelPos(axis).value();
    row.rotation[axis] = parts.lowPass.filterLevelRot(axis).value();
  }
  return row;
}

// Compares everything but the level, and takes the label from the expected row.
void expectFilters(const FilterRow& actual, const FilterRow& expected)
{
  SCOPED_TRACE("level " + std::to_string(expected.level));
  EXPECT_EQ(actual.window, expected.window);
  EXPECT_FLOAT_EQ(actual.exponent, expected.exponent);
  EXPECT_FLOAT_EQ(actual.margin, expected.margin);
  EXPECT_EQ(actual.position, expected.position);
  EXPECT_EQ(actual.rotation, expected.rotation);
}

TEST_F(HeadTrackerEngineV2ControlsTest, HeadPoseFilterLevelSetsBothFilters)
{
  // Level 0's window of 0 is clamped to the median filter's minimum of 1.
  const std::vector<FilterRow> rows{
      {0, 1, 0.0f, 0.0f, {0, 0, 0}, {0, 0, 0}},
      {1, 6, 3.0f, 5.0f, {1, 1, 4}, {0, 0, 0}},
      {2, 12, 3.0f, 5.0f, {2, 2, 5}, {1, 1, 1}},
  };
  connect();
  // Connecting pushes the current level (0) into the filters, whose own defaults differ.
  expectFilters(filtersNow(parts, 0), rows[0]);
  // Each level is reached from the top and from the bottom, so a setting that one level forgets to
  // write shows up as a leftover. For level 1 the window must become 6 whether it was 12 at level
  // 2 or 1 at level 0.
  for (int from : {2, 0}) {
    for (const FilterRow& row : rows) {
      controls.headPoseFilterLevel().set(from);
      controls.headPoseFilterLevel().set(row.level);
      expectFilters(filtersNow(parts, row.level), row);
    }
  }
}

// Both settings are made inactive before connecting, because connecting itself pushes the current
// values into the components.
TEST_F(HeadTrackerEngineV2ControlsTest, AnInactiveFilterLevelOrEffortChangesNothing)
{
  controls.headPoseFilterLevel().setActive(false);
  controls.trackingEffort().setActive(false);
  // Taken before connecting, while the filters still hold their own defaults. Since these differ
  // from what level 0 would write, an unwanted push during connect would be noticed as well as one
  // from the later changes.
  const FilterRow defaults = filtersNow(parts, -1);
  const int features = parts.rd().maxNumFeatures().value();
  connect();
  expectFilters(filtersNow(parts, -1), defaults);
  EXPECT_EQ(parts.rd().maxNumFeatures().value(), features);
  controls.headPoseFilterLevel().set(2);
  controls.trackingEffort().set(0);
  expectFilters(filtersNow(parts, -1), defaults);
  EXPECT_EQ(parts.rd().maxNumFeatures().value(), features);
}

// Only five of the nine values differ between the two efforts: feature count, template size,
// search size, adaptive RANSAC and minimizer frames. The separations, the threshold and the cache
// size are the same in both rows and are checked all the same.
TEST_F(HeadTrackerEngineV2ControlsTest, TrackingEffortSetsTheRenderedTrackersNineSettings)
{
  struct Row
  {
    int effort;
    int maxNumFeatures;
    int templateSize;
    float searchSizeMm;
    float minSeparation;
    float maxSeparation;
    bool adaptiveRansac;
    float discreteThreshold;
    int cacheSize;
    int minimizerFrames;
  };
  const std::vector<Row> rows{
      {0, 80, 9, 32.0f, 5.0f, 30.0f, true, 0.01f, 1000, 2},
      {1, 150, 13, 50.0f, 5.0f, 30.0f, false, 0.01f, 1000, 5},
  };
  connect();
  // The effort starts at 1, so two passes take it through 0, 1, 0, 1. Each row is thus checked
  // twice, and going back must restore every value, for instance 80 features after 150.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Row& row : rows) {
      SCOPED_TRACE("effort " + std::to_string(row.effort));
      controls.trackingEffort().set(row.effort);
      auto& rd = parts.rd();
      EXPECT_EQ(rd.maxNumFeatures().value(), row.maxNumFeatures);
      EXPECT_EQ(rd.templateSize().value(), row.templateSize);
      EXPECT_FLOAT_EQ(rd.searchSizeMm().value(), row.searchSizeMm);
      EXPECT_FLOAT_EQ(rd.minFeatureSeparationMm().value(), row.minSeparation);
      EXPECT_FLOAT_EQ(rd.maxFeatureSeparationMm().value(), row.maxSeparation);
      EXPECT_EQ(rd.adaptiveRansac().value(), row.adaptiveRansac);
      EXPECT_FLOAT_EQ(rd.discreteRenderingThreshold().value(), row.discreteThreshold);
      EXPECT_EQ(rd.maxTrackingFeaturesCacheSize().value(), row.cacheSize);
      EXPECT_EQ(rd.headPoseMinimizerNumFrames().value(), row.minimizerFrames);
    }
  }
}

/// A face feature the engine tracks on request, and the three settings it switches.
struct FeatureCase
{
  const char* name;
  std::function<Property::ParamBool&(HeadTrackerEngineV2Controls&)> own;
  // This and the next two read the settings from their owners, not from the tree, so they show
  // what actually reached the components.
  std::function<bool(Parts&)> searched;
  std::function<int(Parts&)> trackingConfig;
  std::function<bool(Parts&)> shown;
  // Expected records of the two engine calls, in the format ScriptedEngine writes. The stop
  // carries the old search settings and the start the new ones.
  const char* stopCall;
  const char* startCall;
};

// For lips the pair reads "stop lips=0 brows=0", then "start lips=1 brows=0": the engine is
// stopped before the search setting flips and started after it, and the other feature's setting
// stays off.
const std::vector<FeatureCase>& featureCases()
{
  static const std::vector<FeatureCase> cases{
      {"Track Lips", [](HeadTrackerEngineV2Controls& c) -> Property::ParamBool& { return c.trackLips(); },
       [](Parts& p) { return p.autoInit().searchForLips().value(); },
       [](Parts& p) { return p.mouth.trackerSettings()->mouthTrackingConfig.value(); },
       [](Parts& p) { return p.overlay.showLips().value(); }, "stop lips=0 brows=0", "start lips=1 brows=0"},
      {"Track Eyebrows", [](HeadTrackerEngineV2Controls& c) -> Property::ParamBool& { return c.trackEyebrows(); },
       [](Parts& p) { return p.autoInit().searchForEyebrows().value(); },
       [](Parts& p) { return p.eyebrows.trackerSettings()->eyebrowTrackingConfig.value(); },
       [](Parts& p) { return p.overlay.showEyebrows().value(); }, "stop lips=0 brows=0", "start lips=0 brows=1"},
  };
  return cases;
}

TEST(HeadTrackerEngineV2ControlsFeatures, TrackingAFeatureWhileTrackingStopsTheEngineAroundTheChange)
{
  for (const FeatureCase& c : featureCases()) {
    SCOPED_TRACE(c.name);
    // Every case gets its own parts, engine and tree, so neither the recorded calls nor the
    // settings of one feature leak into the next. This is why the test does without the fixture.
    Parts own_parts;
    ScriptedEngine own_engine(own_parts);
    HeadTrackerEngineV2Controls tree(own_engine);
    // The tree above was built on an uninitialised engine, so it needs the explicit connect once
    // the state is raised.
    own_engine.publicState = engine_state::kTracking;
    tree.connectEngineComponents();

    c.own(tree).set(true);
    // The list was not cleared after connecting, so an exact match also shows that connecting to a
    // tracking engine neither stops nor starts it.
    EXPECT_EQ(own_engine.calls, (std::vector<std::string>{c.stopCall, c.startCall}));
    EXPECT_TRUE(c.searched(own_parts));
    EXPECT_EQ(c.trackingConfig(own_parts), 1); // "Track All Frames"
    EXPECT_TRUE(c.shown(own_parts));

    // Idle: only the settings change.
    own_engine.calls.clear();
    // Needed because the scripted start left the engine at initializing.
    own_engine.publicState = engine_state::kIdle;
    c.own(tree).set(false);
    EXPECT_TRUE(own_engine.calls.empty());
    EXPECT_FALSE(c.searched(own_parts));
    EXPECT_EQ(c.trackingConfig(own_parts), 0); // "No Tracking"
    EXPECT_FALSE(c.shown(own_parts));
  }
}

TEST_F(HeadTrackerEngineV2ControlsTest, RawRecordingAlsoCountsAsRunning)
{
  // Set by hand, since the fixture's helper would put the engine in the idle state, in which no
  // stop and start are expected.
  engine.publicState = engine_state::kRawRecording;
  controls.connectEngineComponents();
  controls.trackLips().set(true);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"stop lips=0 brows=0", "start lips=1 brows=0"}));
}

// Off comes first, so that switching on is a real change of the processor. The empty call list
// shows that an idle engine is neither stopped nor started for it.
TEST_F(HeadTrackerEngineV2ControlsTest, TrackEyeClosureSwitchesTheProcessor)
{
  connect();
  controls.trackEyeClosure().set(false);
  EXPECT_FALSE(parts.eyeClosure.enabled().value());
  controls.trackEyeClosure().set(true);
  EXPECT_TRUE(parts.eyeClosure.enabled().value());
  EXPECT_TRUE(parts.eyeClosure.active().value());
  EXPECT_TRUE(engine.calls.empty());
}

// Goes through the pipe's threads and keeps those that have a buffer policy; for the others the
// pointer cast gives null and they are skipped. The result has one entry per buffered thread, in
// the pipe's order.
std::vector<int> bufferPolicies(VideoPipePack::VideoPipe& pipe)
{
  std::vector<int> policies;
  for (VideoPipePack::Private::VideoPipeThreadInterface* thread : pipe.configuration().threads())
    if (auto* buffered = dynamic_cast<VideoPipePack::Private::BufferSourcePolicy*>(thread))
      policies.push_back(buffered->defaultFullPolicy());
  return policies;
}

TEST_F(HeadTrackerEngineV2ControlsTest, RealtimeTrackingOffMakesThePipeWaitAndTheTrackerDeterministic)
{
  connect();
  ASSERT_EQ(bufferPolicies(parts.pipe).size(), 2u); // processor thread 2 and the end point
  struct Row
  {
    bool realtime;
    int policy;
    bool blocking;
    bool movieAfap;
  };
  // Realtime starts out on, so running the off row first makes both rows real changes, and the
  // second one shows that everything is put back.
  for (const Row& row : {Row{false, 2, true, true}, Row{true, 0, false, false}}) {
    SCOPED_TRACE(row.realtime ? "realtime" : "not realtime");
    controls.realtimeTracking().set(row.realtime);
    // Round brackets matter: they make two copies of the policy, {2, 2} and then {0, 0}. Braces
    // would make a list of the numbers 2 and the policy.
    EXPECT_EQ(bufferPolicies(parts.pipe), std::vector<int>(2, row.policy));
    EXPECT_EQ(parts.settings.blockOnWorkerThread().value(), row.blocking);
    EXPECT_EQ(parts.rd().deterministicMode().value(), row.blocking);
    EXPECT_EQ(parts.movie->source().frameRateParameter().value() == VideoSourcePack::FileVideoSource::afap,
              row.movieAfap);
  }
}

// Tracking starts off and auto restart on, so each of the three sets changes a value and must give
// exactly one engine call, in the same order.
TEST_F(HeadTrackerEngineV2ControlsTest, TrackingAndAutoRestartReachTheEngine)
{
  connect();
  controls.tracking().set(true);
  controls.autoRestartTracking().set(false);
  controls.tracking().set(false);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"setTracking(true) lips=0 brows=0",
                                                     "setCyclicAutoInit(false) lips=0 brows=0",
                                                     "setTracking(false) lips=0 brows=0"}));
}

TEST_F(HeadTrackerEngineV2ControlsTest, WhileTheEngineIsNotValidAChangeChangesOnlyTheSetting)
{
  // Connecting first and invalidating the engine afterwards keeps the components within the tree's
  // reach, so it is the engine's validity, not a lacking connection, that holds the changes back.
  connect();
  const FilterRow before = filtersNow(parts, 0);
  const int features = parts.rd().maxNumFeatures().value();
  auto& mouth_config = parts.mouth.trackerSettings()->mouthTrackingConfig;
  // Set to 0 beforehand so that a write of 1 by the lip setting could not pass unnoticed.
  mouth_config.set(0);
  engine.publicState = engine_state::kUninitialized;
  controls.tracking().set(true);
  controls.autoRestartTracking().set(false);
  controls.trackLips().set(true);
  controls.trackEyebrows().set(true);
  controls.trackEyeClosure().set(true);
  controls.realtimeTracking().set(false);
  controls.headPoseFilterLevel().set(2);
  controls.trackingEffort().set(0);

  EXPECT_TRUE(engine.calls.empty());
  EXPECT_FALSE(parts.autoInit().searchForLips().value());
  EXPECT_FALSE(parts.autoInit().searchForEyebrows().value());
  EXPECT_EQ(mouth_config.value(), 0);
  EXPECT_FALSE(parts.settings.blockOnWorkerThread().value());
  // Both policies are still 0, the realtime value, although the setting now says otherwise. In the
  // same way the filters stay at level 0, with a window of 1 and not 12.
  EXPECT_EQ(bufferPolicies(parts.pipe), std::vector<int>(2, 0));
  expectFilters(filtersNow(parts, 0), before);
  EXPECT_EQ(parts.rd().maxNumFeatures().value(), features);
  // The settings themselves took the values.
  EXPECT_TRUE(controls.tracking().value());
  EXPECT_FALSE(controls.realtimeTracking().value());
  EXPECT_EQ(controls.headPoseFilterLevel().value(), 2);
}

// Values are set through the tree and read from the owner: 80 is raised to 1024 and 60000 lowered
// to 49151.
TEST_F(HeadTrackerEngineV2ControlsTest, AProxyClampsAsItsOwnerDoes)
{
  connect();
  auto& port = listed<Property::ParamInt>(controls, "Port:");
  port.set(80);
  EXPECT_EQ(parts.udp.portNumber().value(), 1024);
  port.set(60000);
  EXPECT_EQ(parts.udp.portNumber().value(), 49151);
  // A bound proxy moves within the other bound, as the range's member does.
  auto& max_range = listed<Property::ParamFloat>(controls, "Max Range (m)");
  // The lower bound starts at 0.4, so an upper bound of 0.1 would turn the range round; it stops
  // at the lower bound instead.
  max_range.set(0.1f);
  EXPECT_FLOAT_EQ(parts.autoInit().zRange().upper().value(), parts.autoInit().zRange().lower().value());
}

// Like any test that makes widgets, this one needs a running QApplication.
TEST_F(HeadTrackerEngineV2ControlsTest, OnePanelTitledAfterTheEngineShownAndDeleted)
{
  connect();
  controls.showControlPanel(nullptr, int(Qt::Window));
  // A QPointer turns null when its widget is destroyed. The test can thus tell a deleted panel
  // from one the tree has merely forgotten.
  QPointer<QWidget> panel = controls.controlPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("HeadTrackerEngineV2 Controls"));
  EXPECT_TRUE(panel->isVisible());

  // Minimised on purpose: showing again must bring back the same panel and not make a second one.
  panel->showMinimized();
  controls.showControlPanel(nullptr, int(Qt::Window));
  EXPECT_EQ(controls.controlPanel(), panel.data());
  EXPECT_FALSE(panel->isMinimized());

  // Another parent takes the same panel.
  QWidget parent;
  controls.showControlPanel(&parent, int(Qt::Window));
  EXPECT_EQ(controls.controlPanel(), panel.data());
  EXPECT_EQ(panel->parentWidget(), &parent);

  // Closes the panel while its new parent is still alive; at the end of the test the parent's
  // destructor then has no panel left to delete.
  controls.closeControlPanels();
  EXPECT_EQ(controls.controlPanel(), nullptr);
  EXPECT_TRUE(panel.isNull());
  // Closing with no panel open must do nothing.
  controls.closeControlPanels();
}

TEST_F(HeadTrackerEngineV2ControlsTest, APanelDeletedByItsParentLeavesNothingBehind)
{
  connect();
  {
    // Qt deletes a widget's children with it, so leaving this block destroys the panel without the
    // tree being asked. The tree must notice that, or the close below would act on a dead pointer,
    // and it must be able to make a new panel afterwards.
    QWidget parent;
    controls.showControlPanel(&parent, int(Qt::Window));
    ASSERT_NE(controls.controlPanel(), nullptr);
  }
  EXPECT_EQ(controls.controlPanel(), nullptr);
  controls.closeControlPanels();
  controls.showControlPanel(nullptr, int(Qt::Window));
  EXPECT_NE(controls.controlPanel(), nullptr);
}

TEST_F(HeadTrackerEngineV2ControlsTest, DestroyingTheTreeDeletesItsOpenPanel)
{
  // Raised before the tree is built, because this test relies on the constructor connecting by
  // itself when the engine is already valid. The fixture's own tree was built earlier and stays
  // unconnected.
  engine.publicState = engine_state::kIdle;
  auto tree = std::make_unique<HeadTrackerEngineV2Controls>(engine);
  ASSERT_TRUE(tree->engineComponentsConnected());
  tree->showControlPanel(nullptr, int(Qt::Window));
  // Held outside the tree, so it can still be asked once the tree is gone.
  QPointer<QWidget> panel = tree->controlPanel();
  ASSERT_NE(panel, nullptr);
  tree.reset();
  EXPECT_TRUE(panel.isNull());
}

TEST_F(HeadTrackerEngineV2ControlsTest, ASettingChangedOnAnotherThreadWaitsForTheEngineOperationInProgress)
{
  // An engine operation holds the engine's lock and sets one of the tree's settings (as
  // start sets "Tracking") while a panel's thread changes another. With the tree's lock apart
  // from the engine's, the panel's thread would hold the tree's lock and wait for the
  // engine's, and the operation would wait for the tree's: one lock makes the panel wait.
  connect();
  // Declared outside the locked block so that it can be joined after the lock is released. Joining
  // inside would never end, as the thread waits for that same lock.
  std::thread panel;
  {
    ov::thread::Lock operation(engine.engineMutex());
    panel = std::thread([&] { controls.trackLips().set(true); });
    // Gives the other thread time to reach the lock. The result does not hang on it: if the thread
    // starts later, the test still passes but does not exercise the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This thread already holds the lock that changing a setting takes, so the mutex must let its
    // holder lock it again.
    controls.tracking().set(true);
    EXPECT_FALSE(parts.autoInit().searchForLips().value());
  }
  panel.join();
  EXPECT_TRUE(parts.autoInit().searchForLips().value());
  // The engine is idle, so the lip change adds no stop or start, and lips=0 shows that tracking
  // was set before the waiting thread got through.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"setTracking(true) lips=0 brows=0"}));
}

} // namespace head_tracker_engine_v2_controls_test
