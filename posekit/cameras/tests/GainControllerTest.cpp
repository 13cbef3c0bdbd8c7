#include "posekit/cameras/BrightnessPController.h"
#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/GainControlMeasure.h"
#include "posekit/cameras/GainControllerFactory.h"
#include "posekit/cameras/GainControllerLoop.h"
#include "posekit/cameras/NullGainController.h"
#include "posekit/cameras/PdControlStep.h"

#include "posekit/cameras/tests/TestCamera.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace gain_controller_test {

using CameraPack::CameraInstanceInfo;
using GainControllerPack::BrightnessPController;
using GainControllerPack::BrightnessReading;
using GainControllerPack::GainControllerBase;
using GainControllerPack::GainControlMeasure;
using GainControllerPack::NullGainController;

// A camera controller whose "Bright Adj" is a writable 0..255 control at 127.
class BrightController : public CameraPack::CameraController
{
public:
  BrightController()
  {
    brightAdj.setActive(true);
    brightAdj.setRange(0, 255, false);
    brightAdj.set(127, false, false);
  }
  const std::string& typeName() const override
  {
    static const std::string name = "BrightController";
    return name;
  }
  void notifyParameterChanged(Property::ParameterBase*) override {}
};

// A test camera with a controller and the gain controller type it asks for.
class GainCamera : public testing_support::TestCamera
{
public:
  explicit GainCamera(std::string gainType = "BrightnessPController")
      : TestCamera(CameraInstanceInfo("TestCamera", 0, "Test Model", {}, "", "", 55.0f),
                   ov::image::coords::LensParameters(500, 500, 319.5, 239.5, 0, 0, 640, 480)),
        controller(std::make_shared<BrightController>()), _gainType(std::move(gainType))
  {
    setCameraController(controller);
  }
  std::string gainControllerType() const override { return _gainType; }
  std::shared_ptr<BrightController> controller;

private:
  std::string _gainType;
};

// Readings per camera index on a 0..255 scale (or another), counting its calls.
class FakeMeasure : public GainControlMeasure
{
public:
  // A running loop may be reading it: detach before the members go.
  ~FakeMeasure() override { detachFromGainControllers(); }
  float measureRate() const override { return 30.0f; }
  float secondaryValue(int) const override { return 127.5f; }
  BrightnessReading brightness(int camera) const override
  {
    ++calls;
    if (throwing)
      throw std::runtime_error("measure failed");
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = readings.find(camera);
    return found == readings.end() ? BrightnessReading{} : BrightnessReading{true, found->second};
  }
  float maxBrightness(int) const override { return hi; }
  float minBrightness(int) const override { return lo; }

  void setReading(int camera, float value)
  {
    std::lock_guard<std::mutex> lock(mutex);
    readings[camera] = value;
  }

  mutable std::mutex mutex;
  std::map<int, float> readings;
  float lo = 0.0f;
  float hi = 255.0f;
  std::atomic<bool> throwing{false};
  mutable std::atomic<int> calls{0};
};

// The reading whose error against the default target 110 is e on a 0..255 scale.
float readingFor(float e)
{
  return 110.0f + e * 255.0f;
}

template <class Condition> bool waitFor(Condition condition)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(GainController, ErrorIsTheWeightedMeanOfValidReadings)
{
  auto camera = std::make_shared<GainCamera>();
  NullGainController controller({camera});
  EXPECT_EQ(controller.computeError(0), 0.0f); // no measures

  FakeMeasure first;
  FakeMeasure second;
  controller.addGainControlMeasure(&first, 1.0f);
  controller.addGainControlMeasure(&second, 3.0f);
  EXPECT_EQ(first.controller, &controller);
  EXPECT_EQ(controller.computeError(0), 0.0f); // no valid reading

  first.setReading(0, readingFor(0.2f));
  second.setReading(0, readingFor(-0.2f));
  EXPECT_NEAR(controller.computeError(0), -0.1f, 1e-6f);

  // An empty scale would divide by zero: that measure is left out.
  second.hi = second.lo;
  EXPECT_NEAR(controller.computeError(0), 0.2f, 1e-6f);
  second.hi = 255.0f;

  controller.setGainControlMeasureWeight(&second, 0.0f);
  controller.setGainControlMeasureWeight(&first, 0.0f);
  EXPECT_EQ(controller.computeError(0), 0.0f); // weight sum not above 0

  controller.removeGainControlMeasure(&first);
  EXPECT_FALSE(controller.hasGainControlMeasure(&first));
  EXPECT_TRUE(controller.hasGainControlMeasure(&second));
  EXPECT_THROW(controller.removeGainControlMeasure(&first), Debug::FatalProgramError);
  EXPECT_TRUE(controller.controlsCamera(camera));
  EXPECT_FALSE(controller.controlsCamera(std::make_shared<GainCamera>()));
}

TEST(GainController, EnablingStartsTheLoopOnceAndPausingParksIt)
{
  auto camera = std::make_shared<GainCamera>();
  auto controller = std::make_unique<NullGainController>(std::vector<std::shared_ptr<CameraPack::Camera>>{camera});
  FakeMeasure measure;
  controller->addGainControlMeasure(&measure, 1.0f);
  EXPECT_EQ(controller->updatePeriod.value(), 17);
  EXPECT_FALSE(controller->loop()->isRunning());

  testing_support::LogCapture log;
  controller->enabled.set(true);
  ASSERT_TRUE(controller->loop()->isRunning());
  EXPECT_TRUE(controller->updatePeriod.isActive());
  ASSERT_TRUE(waitFor([&] { return measure.calls.load() > 0; }));

  controller->enabled.set(false);
  EXPECT_FALSE(controller->updatePeriod.isActive());
  ASSERT_TRUE(waitFor([&] { return controller->loop()->paused(); }));
  const int parkedCalls = measure.calls.load();
  controller->enabled.set(true);
  ASSERT_TRUE(waitFor([&] { return measure.calls.load() > parkedCalls; }));
  EXPECT_FALSE(log.contains("Thread already started"));

  // Parked once more, then destroyed: the destructor wakes and stops the thread.
  controller->enabled.set(false);
  ASSERT_TRUE(waitFor([&] { return controller->loop()->paused(); }));
  controller.reset();
  EXPECT_EQ(measure.controller, nullptr);
}

TEST(GainController, AFailingCycleIsLoggedAndTheLoopGoesOn)
{
  auto camera = std::make_shared<GainCamera>();
  NullGainController controller({camera});
  FakeMeasure measure;
  measure.throwing = true;
  controller.addGainControlMeasure(&measure, 1.0f);
  testing_support::LogCapture log;
  controller.enabled.set(true);
  ASSERT_TRUE(waitFor([&] { return measure.calls.load() >= 3; }));
  EXPECT_TRUE(log.contains("Error occurred in GainController loop: measure failed"));
  EXPECT_TRUE(controller.loop()->loopRunning());
}

TEST(BrightnessPController, MovesBrightAdjAgainstTheError)
{
  auto camera = std::make_shared<GainCamera>();
  BrightnessPController controller({camera});
  EXPECT_EQ(controller.updatePeriod.value(), 120);
  Property::ParamInt& brightAdj = camera->controller->brightAdj;

  // 255 × 0.16 × 0.1 = 4.08, rounded to 4.
  controller.controlGain(0, 0.1f);
  EXPECT_EQ(brightAdj.value(), 123);
  controller.controlGain(0, -0.1f);
  EXPECT_EQ(brightAdj.value(), 127);
  // The parameter clamps a step past its range.
  controller.controlGain(0, -1.0f);
  EXPECT_EQ(brightAdj.value(), 168);
  controller.gain.set(0.5f);
  controller.controlGain(0, -1.0f);
  EXPECT_EQ(brightAdj.value(), 255);

  // adjustGains drives the same law from the measures.
  brightAdj.set(127);
  controller.gain.set(0.16f);
  FakeMeasure measure;
  measure.setReading(0, readingFor(0.1f));
  controller.addGainControlMeasure(&measure, 1.0f);
  EXPECT_EQ(controller.adjustGains(), 120);
  EXPECT_EQ(brightAdj.value(), 123);
}

TEST(BrightnessPController, ACycleSkipsACameraWithoutAController)
{
  // A camera that never got a controller (as a file camera may be) sits beside one that has.
  auto bare = std::make_shared<testing_support::TestCamera>(
      CameraInstanceInfo("TestCamera", 0, "Bare", {}, "", "", 55.0f),
      ov::image::coords::LensParameters(500, 500, 319.5, 239.5, 0, 0, 640, 480));
  auto camera = std::make_shared<GainCamera>();
  BrightnessPController controller({bare, camera});
  FakeMeasure measure;
  measure.setReading(0, readingFor(0.1f));
  measure.setReading(1, readingFor(0.1f));
  controller.addGainControlMeasure(&measure, 1.0f);
  EXPECT_NO_THROW(controller.adjustGains());
  EXPECT_EQ(camera->controller->brightAdj.value(), 123);
}

TEST(BrightnessPController, FilterDeadBandAndGainChange)
{
  auto camera = std::make_shared<GainCamera>();
  BrightnessPController controller({camera});
  Property::ParamInt& brightAdj = camera->controller->brightAdj;
  controller.gain.set(0.5f);

  // The filter closes 10 % of the gap per step: 0.1, 0.19, 0.271 of an error of 1.
  controller.lpfAmount.set(0.9f);
  const int expectedSteps[] = {13, 24, 35}; // round(255 × 0.5 × y), y = 0.1, 0.19, 0.271
  int value = 200;
  for (int step : expectedSteps) {
    brightAdj.set(value);
    controller.controlGain(0, 1.0f);
    EXPECT_EQ(brightAdj.value(), value - step);
  }

  // Within the dead band nothing moves (the error no longer flips its sign there);
  // past it, only the excess counts.
  BrightnessPController banded({camera});
  banded.gain.set(0.5f);
  banded.threshold.set(0.05f);
  brightAdj.set(100); // the Gain change skips the band once
  banded.controlGain(0, 0.01f);
  EXPECT_EQ(brightAdj.value(), 99); // round(1.275)
  brightAdj.set(100);
  banded.controlGain(0, 0.01f);
  EXPECT_EQ(brightAdj.value(), 100);
  banded.controlGain(0, -0.01f);
  EXPECT_EQ(brightAdj.value(), 100);
  banded.controlGain(0, -0.45f);
  EXPECT_EQ(brightAdj.value(), 151); // 255 × 0.5 × 0.4
}

TEST(BrightnessPController, LeavesAnInactiveOrReadOnlyControlAlone)
{
  auto camera = std::make_shared<GainCamera>();
  BrightnessPController controller({camera});
  Property::ParamInt& brightAdj = camera->controller->brightAdj;
  brightAdj.setReadOnly(true);
  controller.controlGain(0, 0.5f);
  EXPECT_EQ(brightAdj.value(), 127);
  brightAdj.setReadOnly(false);
  brightAdj.setActive(false);
  controller.controlGain(0, 0.5f);
  EXPECT_EQ(brightAdj.value(), 127);

  // Its own settings follow "Enabled".
  controller.enabled.set(true);
  EXPECT_TRUE(controller.gain.isActive());
  controller.enabled.set(false);
  EXPECT_FALSE(controller.gain.isActive());
  EXPECT_FALSE(controller.lpfAmount.isActive());
}

TEST(PdControlStep, HoldsADeadBandWithHysteresis)
{
  using GainControllerPack::pdControlStep;
  bool settled = false;
  // Outside both thresholds: a plain step, 10 - (0.5 × 0.2) × 100.
  EXPECT_FLOAT_EQ(pdControlStep(0.2f, 0.0f, 10.0f, 0.0f, 100.0f, false, 0.5f, 0.0f, 0.1f, 0.02f, settled), 0.0f);
  EXPECT_FALSE(settled);
  // Between the thresholds while not settled: still correcting.
  EXPECT_FLOAT_EQ(pdControlStep(0.05f, 0.0f, 50.0f, 0.0f, 100.0f, false, 0.5f, 0.0f, 0.1f, 0.02f, settled),
                  47.5f);
  // Below the inner threshold: settled, held; then held between the thresholds too.
  EXPECT_FLOAT_EQ(pdControlStep(0.01f, 0.0f, 50.0f, 0.0f, 100.0f, false, 0.5f, 0.0f, 0.1f, 0.02f, settled),
                  50.0f);
  EXPECT_TRUE(settled);
  EXPECT_FLOAT_EQ(pdControlStep(-0.08f, 0.0f, 50.0f, 0.0f, 100.0f, false, 0.5f, 0.0f, 0.1f, 0.02f, settled),
                  50.0f);
  EXPECT_TRUE(settled);
  // Past the outer threshold it corrects again, relative to the value's place in its range,
  // with the rate term, and clamped.
  EXPECT_FLOAT_EQ(pdControlStep(-0.2f, 0.1f, 50.0f, 0.0f, 100.0f, true, 0.5f, 0.4f, 0.1f, 0.02f, settled),
                  53.0f); // (0.04 - 0.1) × 0.5 × 100
  EXPECT_FALSE(settled);
  EXPECT_FLOAT_EQ(pdControlStep(-1.0f, 0.0f, 90.0f, 0.0f, 100.0f, false, 0.5f, 0.0f, 0.1f, 0.02f, settled),
                  100.0f);
  EXPECT_FLOAT_EQ(pdControlStep(-1.0f, 0.0f, 0.0f, 0.0f, 100.0f, true, 1.0f, 0.0f, 0.1f, 0.02f, settled),
                  0.1f); // the relative scale never falls below 0.001
  // A setting without a range stays where it is.
  EXPECT_FLOAT_EQ(pdControlStep(0.5f, 0.0f, 7.0f, 7.0f, 7.0f, true, 1.0f, 0.0f, 0.1f, 0.02f, settled), 7.0f);
}

TEST(GainControllerFactory, MakesTheTypeTheCamerasAskFor)
{
  GainControllerPack::GainControllerFactory factory;
  EXPECT_THROW(factory.create({}), std::out_of_range);

  auto brightness = std::make_shared<GainCamera>("BrightnessPController");
  auto pd = std::make_shared<GainCamera>("ShutterAndGainPDController");
  try {
    factory.create({brightness, pd});
    ADD_FAILURE() << "mixed types were accepted";
  } catch (const Debug::ProgramError& error) {
    EXPECT_EQ(std::string(error.title()), "Pattern::FactoryError");
    EXPECT_EQ(std::string(error.message()), "Cameras require different types of GainController");
  }
  try {
    factory.create({std::make_shared<GainCamera>("NoSuchController")});
    ADD_FAILURE() << "an unknown type was accepted";
  } catch (const Debug::ProgramError& error) {
    EXPECT_EQ(std::string(error.message()), "Unrecognized GainController type");
    EXPECT_EQ(std::string(error.details()), "NoSuchController");
  }

  auto fileLike = std::make_shared<GainCamera>("NullGainController");
  std::shared_ptr<GainControllerBase> null = factory.create({fileLike});
  ASSERT_NE(dynamic_cast<NullGainController*>(null.get()), nullptr);
  null->controlGain(0, 0.5f);
  EXPECT_EQ(fileLike->controller->brightAdj.value(), 127);

  std::shared_ptr<GainControllerBase> law = factory.create({brightness});
  EXPECT_EQ(law->typeName(), "BrightnessPController");
  EXPECT_EQ(factory.controllerForCamera(brightness), law);
  EXPECT_EQ(factory.controllerForCamera(fileLike), null);
  EXPECT_EQ(factory.controllerForCamera(pd), nullptr);
  law.reset();
  EXPECT_EQ(factory.controllerForCamera(brightness), nullptr);
  EXPECT_EQ(factory.controllerForCamera(fileLike), null);
}

// --- A measure and its controllers outlive each other in either order.

enum class LoopState { NeverStarted, Running, Paused };

void bringLoopTo(GainControllerBase& controller, LoopState state, const FakeMeasure& measure)
{
  if (state == LoopState::NeverStarted)
    return;
  const int before = measure.calls.load();
  controller.enabled.set(true);
  ASSERT_TRUE(waitFor([&] { return measure.calls.load() > before; }));
  if (state == LoopState::Paused) {
    controller.enabled.set(false);
    ASSERT_TRUE(waitFor([&] { return controller.loop()->paused(); }));
  }
}

TEST(GainControllerAttachment, EitherMayBeDestroyedFirst)
{
  auto camera = std::make_shared<GainCamera>();
  const std::vector<std::shared_ptr<CameraPack::Camera>> cameras{camera};
  for (LoopState state : {LoopState::NeverStarted, LoopState::Running, LoopState::Paused}) {
    SCOPED_TRACE(static_cast<int>(state));
    {
      // The measure goes first, attached twice: the controller forgets both entries and
      // its loop goes on without it.
      auto controller = std::make_unique<NullGainController>(cameras);
      auto measure = std::make_unique<FakeMeasure>();
      FakeMeasure stays;
      measure->setReading(0, readingFor(0.1f));
      controller->addGainControlMeasure(measure.get(), 1.0f);
      controller->addGainControlMeasure(&stays, 1.0f);
      controller->addGainControlMeasure(measure.get(), 2.0f);
      bringLoopTo(*controller, state, *measure);
      const GainControlMeasure* gone = measure.get();
      measure.reset();
      EXPECT_FALSE(controller->hasGainControlMeasure(gone));
      EXPECT_TRUE(controller->hasGainControlMeasure(&stays));
      EXPECT_EQ(controller->computeError(0), 0.0f); // only the reading-less measure is left
      if (state == LoopState::Running) {
        const int before = stays.calls.load();
        ASSERT_TRUE(waitFor([&] { return stays.calls.load() > before + 1; }));
      }
      controller.reset();
      EXPECT_EQ(stays.controller, nullptr);
    }
    {
      // The controller goes first: the measure points nowhere and is destroyed quietly.
      auto controller = std::make_unique<NullGainController>(cameras);
      auto measure = std::make_unique<FakeMeasure>();
      controller->addGainControlMeasure(measure.get(), 1.0f);
      controller->addGainControlMeasure(measure.get(), 1.0f);
      bringLoopTo(*controller, state, *measure);
      controller.reset();
      EXPECT_EQ(measure->controller, nullptr);
      const int calls = measure->calls.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      EXPECT_EQ(measure->calls.load(), calls);
      measure.reset();
    }
  }
}

// A measure without a destructor of its own is detached by the base's: enough while no cycle
// can be reading it (the loop not started, or parked).
class QuietMeasure : public GainControlMeasure
{
public:
  float measureRate() const override { return 30.0f; }
  float secondaryValue(int) const override { return 0.0f; }
  BrightnessReading brightness(int) const override { return {}; }
  float maxBrightness(int) const override { return 255.0f; }
  float minBrightness(int) const override { return 0.0f; }
};

TEST(GainControllerAttachment, TheBaseDestructorDetachesTheMeasure)
{
  auto camera = std::make_shared<GainCamera>();
  for (LoopState state : {LoopState::NeverStarted, LoopState::Paused}) {
    SCOPED_TRACE(static_cast<int>(state));
    NullGainController controller({camera});
    FakeMeasure driver;
    controller.addGainControlMeasure(&driver, 1.0f);
    auto quiet = std::make_unique<QuietMeasure>();
    controller.addGainControlMeasure(quiet.get(), 1.0f);
    controller.addGainControlMeasure(quiet.get(), 1.0f);
    bringLoopTo(controller, state, driver);
    const GainControlMeasure* gone = quiet.get();
    quiet.reset();
    EXPECT_FALSE(controller.hasGainControlMeasure(gone));
    EXPECT_TRUE(controller.hasGainControlMeasure(&driver));
  }
}

TEST(GainControllerAttachment, AMeasureOnTwoControllersLeavesBothClean)
{
  auto camera = std::make_shared<GainCamera>();
  const std::vector<std::shared_ptr<CameraPack::Camera>> cameras{camera};
  // One controller shut down: the measure keeps pointing at the other, which still holds it.
  {
    auto first = std::make_unique<NullGainController>(cameras);
    auto second = std::make_unique<NullGainController>(cameras);
    FakeMeasure measure;
    first->addGainControlMeasure(&measure, 1.0f);
    second->addGainControlMeasure(&measure, 1.0f);
    EXPECT_EQ(measure.controller, second.get());
    first.reset();
    EXPECT_EQ(measure.controller, second.get());
    EXPECT_TRUE(second->hasGainControlMeasure(&measure));
    second.reset();
    EXPECT_EQ(measure.controller, nullptr);
  }
  // The current controller goes first, then the measure: the earlier one no longer holds it.
  {
    auto first = std::make_unique<NullGainController>(cameras);
    auto second = std::make_unique<NullGainController>(cameras);
    auto measure = std::make_unique<FakeMeasure>();
    first->addGainControlMeasure(measure.get(), 1.0f);
    second->addGainControlMeasure(measure.get(), 1.0f);
    second.reset();
    EXPECT_EQ(measure->controller, nullptr);
    first->enabled.set(true);
    const GainControlMeasure* gone = measure.get();
    measure.reset();
    EXPECT_FALSE(first->hasGainControlMeasure(gone));
    first.reset();
  }
  // Removing the last entry clears the back-pointer; one entry of two leaves it.
  {
    NullGainController controller(cameras);
    FakeMeasure measure;
    controller.addGainControlMeasure(&measure, 1.0f);
    controller.addGainControlMeasure(&measure, 1.0f);
    controller.removeGainControlMeasure(&measure);
    EXPECT_EQ(measure.controller, &controller);
    controller.removeGainControlMeasure(&measure);
    EXPECT_EQ(measure.controller, nullptr);
    // Attached again after a shutdown: the destructor's shutdown detaches it once more.
    controller.shutdownLoop();
    controller.addGainControlMeasure(&measure, 1.0f);
    EXPECT_EQ(measure.controller, &controller);
  }
}

// A measure whose reading takes a while, recording what the cycle does with it in
// counters that outlive it.
struct CycleRecord {
  std::atomic<bool> inside{false};
  std::atomic<int> entered{0};
  std::atomic<int> readWhileDestroyed{0};
};

class SlowMeasure : public FakeMeasure
{
public:
  explicit SlowMeasure(std::shared_ptr<CycleRecord> record) : _record(std::move(record)) {}
  ~SlowMeasure() override
  {
    detachFromGainControllers();
    // Past the detach no cycle is inside, nor will one come.
    if (_record->inside.load())
      ++_record->readWhileDestroyed;
  }
  BrightnessReading brightness(int camera) const override
  {
    _record->inside = true;
    ++_record->entered;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const BrightnessReading reading = FakeMeasure::brightness(camera);
    _record->inside = false;
    return reading;
  }

private:
  std::shared_ptr<CycleRecord> _record;
};

TEST(GainControllerAttachment, AMeasureDestroyedDuringACycleWaitsForIt)
{
  auto camera = std::make_shared<GainCamera>();
  NullGainController controller({camera});
  controller.updatePeriod.set(16);
  auto record = std::make_shared<CycleRecord>();
  auto measure = std::make_unique<SlowMeasure>(record);
  measure->setReading(0, readingFor(0.1f));
  controller.addGainControlMeasure(measure.get(), 1.0f);
  controller.enabled.set(true);
  // Destroyed on this thread while the loop thread is inside its reading.
  ASSERT_TRUE(waitFor([&] { return record->inside.load(); }));
  measure.reset();
  EXPECT_EQ(record->readWhileDestroyed.load(), 0);
  const int entered = record->entered.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(record->entered.load(), entered);
  EXPECT_TRUE(controller.loop()->loopRunning());
}

} // namespace gain_controller_test
