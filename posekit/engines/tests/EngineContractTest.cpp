// The engine contract: the public state mapping, isValid and isRunning, the
// engine error, the rule by which errors leave engine operations, and the
// frame output record.

#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineError.h"
#include "posekit/engines/EngineErrorPassing.h"
#include "posekit/engines/EngineInterface.h"
#include "posekit/engines/EngineState.h"

#include <gtest/gtest.h>

#include <QtCore/QString>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine_contract_test {

using ov::engine::EngineError;
using ov::engine::EngineInterface;

// The smallest engine: a scripted public state, and pause and attachCamera
// bodies that raise what the test gives them through the passing rule.
class TestEngine final : public EngineInterface
{
public:
  // The starting value 1 counts as neither valid nor running, so a fresh engine behaves like one
  // that is not initialised.
  int scripted_state = 1;
  // Starts as a callable that does nothing, not as an empty std::function, whose call would throw
  // std::bad_function_call into the passing rule under test.
  std::function<void()> body = [] {};

  int type() const override { return ov::engine::engine_type::kHeadTracker; }
  int state() override { return scripted_state; }
  void init() override {}
  void reset() override {}
  void start() override {}
  void stop() override {}
  bool enterRawRecordingState() override { return false; }
  // The macro is expanded inside this method so that the location it yields names pause; the
  // passing tests search the trace for that name.
  void pause(bool) override { ov::engine::passEngineErrors(OV_ENGINE_OPERATION, body); }
  void attachCamera() { ov::engine::passCameraErrors(OV_ENGINE_OPERATION, body); }
  // There is no controls object to return a reference to, so a call must throw.
  ov::engine::EngineControls& controls() override { throw std::logic_error("no controls"); }
  NotifySignal& trackingStoppedSignal() override { return _stopped; }
  NotifySignal& trackingStartedSignal() override { return _started; }
  OutputDataSignal& outputDataSignal() override { return _output; }
  bool waitNextOutputData(EODAndImage&, int) override { return false; }
  std::shared_ptr<ov::eod::EngineOutputData> latestOutputData() override { return {}; }
  QString lastRecordingFileName() override { return {}; }
  int rawRecordingStatus() override { return 0; }
  void registerDisplay(videoLib::VideoDisplay*) override {}
  void unregisterDisplay(videoLib::VideoDisplay*) override {}
  std::shared_ptr<ov::engine::DisplayControls> displayControls(videoLib::VideoDisplay*) override
  {
    return {};
  }
  std::shared_ptr<CameraPack::Camera> camera() override { return {}; }
  void changeCameraFromInfo(const CameraPack::CameraInstanceInfo&, bool) override {}
  void changeCamera(const std::shared_ptr<CameraPack::Camera>&, bool) override {}

private:
  NotifySignal _stopped;
  NotifySignal _started;
  OutputDataSignal _output;
};

// The line recorded is that of this helper, not of its caller, so the tests tell locations apart
// by the function name they pass in.
Debug::CodeLocation here(const char* function) { return Debug::CodeLocation(__LINE__, __FILE__, function); }

TEST(EngineStateTest, MapsRunStateAndTrackerStateToThePublicState)
{
  // Run states 0 and 2 decide the answer by themselves; with run state 1 the tracker state
  // decides. The public numbers do not follow the tracker's order: tracker state 3 gives 6, while
  // 4 gives 5.
  struct Case
  {
    int run_state;
    int tracker_state;
    int expected;
  };
  const Case cases[] = {
      {0, 0, 1}, {0, 4, 1}, // not initialised, whatever the tracker
      {2, 0, 3}, {2, 4, 3}, // raw recording
      {1, 0, 2}, {1, 1, 2}, // idle, brightness control
      {1, 2, 4},            // auto-initialisation
      {1, 3, 6},            // search
      {1, 4, 5},            // tracking
  };
  for (const Case& c : cases)
    EXPECT_EQ(ov::engine::headTrackerEngineState(c.run_state, c.tracker_state), c.expected)
        << "run state " << c.run_state << ", tracker state " << c.tracker_state;
}

TEST(EngineStateTest, AnUnknownRunStateOrTrackerStateIsAnInvalidState)
{
  // Each pair has one bad half. Run states 3 and -1 come with the valid tracker state 0, and
  // tracker states 5 and -1 come with run state 1, where the tracker state matters.
  for (const auto& [run_state, tracker_state] : {std::pair{3, 0}, std::pair{-1, 0}, std::pair{1, 5}, std::pair{1, -1}}) {
    try {
      ov::engine::headTrackerEngineState(run_state, tracker_state);
      // Reached when the call returns normally. Without it a missing error would pass unnoticed,
      // and as it does not throw, the remaining pairs are still tried.
      ADD_FAILURE() << "no error for " << run_state << ", " << tracker_state;
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), -11);
      EXPECT_EQ(e.message(), "Engine is in an invalid state");
      EXPECT_EQ(e.title(), "EngineError");
      // Not fatal, although the same type can be caught as Debug::FatalProgramError, so handlers
      // of that base have to ask isFatal.
      EXPECT_FALSE(e.isFatal());
    }
  }
}

TEST(EngineStateTest, IsValidAndIsRunningFollowThePublicState)
{
  TestEngine engine;
  struct Case
  {
    int state;
    bool valid;
    bool running;
  };
  // State 2, idle, is the case that tells the two questions apart: valid but not running.
  for (const Case& c : {Case{1, false, false}, Case{2, true, false}, Case{3, true, true}, Case{4, true, true},
                        Case{5, true, true}, Case{6, true, true}}) {
    // One engine serves every case, so both answers must come from state() at the time of the call
    // and not from a remembered value.
    engine.scripted_state = c.state;
    EXPECT_EQ(engine.isValid(), c.valid) << "state " << c.state;
    EXPECT_EQ(engine.isRunning(), c.running) << "state " << c.state;
  }
}

TEST(EngineErrorTest, CarriesItsCodeThroughCopiesAndIsAFatalProgramErrorToo)
{
  const EngineError original("Already initialized", ov::engine::code::kInvalidState, here("init"));
  const EngineError copy(original);
  EXPECT_EQ(copy.code(), -11);
  EXPECT_EQ(copy.message(), "Already initialized");
  // Copying adds no location. The assertion stops the test here, because the next line indexes the
  // trace.
  ASSERT_EQ(copy.trace().size(), 1u);
  EXPECT_EQ(copy.trace()[0].function(), "init");

  try {
    throw copy;
  } catch (const Debug::FatalProgramError& e) {
    // Catching by reference keeps the whole object, so the cast can recover the engine error and
    // its code from the base.
    const auto* engine_error = dynamic_cast<const EngineError*>(&e);
    ASSERT_NE(engine_error, nullptr);
    EXPECT_EQ(engine_error->code(), -11);
    EXPECT_EQ(e.title(), "EngineError");
  }

  // The family alone carries no code.
  const Debug::Error<EngineError> family("EngineError", "plain", here("elsewhere"));
  // Looking through the base reference makes the cast depend on the object's real type.
  const Debug::ProgramError& as_program_error = family;
  EXPECT_EQ(dynamic_cast<const EngineError*>(&as_program_error), nullptr);
}

// One case of the passing rule: what the body raises, and what must come out.
struct PassingCase
{
  const char* what;
  // True runs the body through attachCamera, false through pause.
  bool camera_form;
  // Must throw; a body that returns leaves no error to check and fails the test.
  std::function<void()> raise;
  // May throw out of the test through as() when the error has the wrong type.
  std::function<void(std::exception_ptr)> check;
};

// The error inside error as an E; fails the test's check when it is not one. The caught
// object is kept alive for the caller, as rethrowing may hand out a copy.
template <class E>
const E& as(std::exception_ptr error)
{
  try {
    // The handler for const E& also accepts types derived from E, so a case that needs the exact
    // kind adds a dynamic_cast of its own.
    std::rethrow_exception(error);
  } catch (const E& e) {
    // The list is not cleared, so a returned reference stays valid until the thread ends.
    static thread_local std::vector<std::exception_ptr> keep;
    keep.push_back(std::current_exception());
    return e;
  } catch (...) {
  }
  // A mismatch lands here after the empty handler. There is no E to return a reference to, so the
  // throw is what fails the test.
  throw std::logic_error(std::string("not the expected type: ") + typeid(E).name());
}

TEST(EngineErrorPassingTest, AppliesTheRuleToEveryKindOfError)
{
  const std::vector<PassingCase> cases = {
      {"an engine error passes unchanged", false,
       [] { throw EngineError("Invalid engine state", -11, here("inner")); },
       [](std::exception_ptr error) {
         const auto& e = as<EngineError>(error);
         EXPECT_EQ(e.code(), -11);
         // Still one location: an error already of the engine's kind gets none added by the
         // operation.
         EXPECT_EQ(e.trace().size(), 1u);
       }},
      {"the family without a code passes unchanged", false,
       [] { throw Debug::Error<EngineError>("EngineError", "family", here("inner")); },
       [](std::exception_ptr error) {
         const auto& e = as<Debug::Error<EngineError>>(error);
         EXPECT_EQ(dynamic_cast<const EngineError*>(&e), nullptr);
         EXPECT_EQ(e.message(), "family");
         EXPECT_EQ(e.trace().size(), 1u);
       }},
      {"a foreign program error becomes the family with the operation's location", false,
       [] {
         // Two locations are recorded before the error reaches the operation, camera and then
         // relay, so the operation's own must come third.
         Debug::ProgramError first("Camera", "the camera went away", here("camera"));
         throw Debug::ProgramError(first, here("relay"));
       },
       [](std::exception_ptr error) {
         const auto& e = as<Debug::Error<EngineError>>(error);
         EXPECT_EQ(dynamic_cast<const EngineError*>(&e), nullptr);
         EXPECT_EQ(e.message(), "the camera went away");
         // The plain form keeps the foreign title, whereas the camera form below replaces it.
         EXPECT_EQ(e.title(), "Camera");
         ASSERT_EQ(e.trace().size(), 3u);
         EXPECT_EQ(e.trace()[0].function(), "camera");
         EXPECT_EQ(e.trace()[1].function(), "relay");
         // Searched for as a part of the text, so whatever surrounds the name does not matter.
         EXPECT_NE(e.trace()[2].function().find("TestEngine::pause"), std::string::npos)
             << e.trace()[2].function();
       }},
      {"a failed precondition passes unchanged", false,
       [] { DEBUG_PRECONDITION(1 + 1 == 3); },
       [](std::exception_ptr error) {
         const auto& e = as<Debug::FatalProgramError>(error);
         EXPECT_TRUE(e.isFatal());
         EXPECT_EQ(e.title(), "Fatal Error");
         // A handler for Debug::ProgramError alone would not catch this error.
         EXPECT_EQ(dynamic_cast<const Debug::ProgramError*>(&e), nullptr);
       }},
      {"a standard error passes unchanged", false, [] { throw std::runtime_error("disk"); },
       [](std::exception_ptr error) { EXPECT_STREQ(as<std::runtime_error>(error).what(), "disk"); }},
      {"the camera form makes a program error camera error -9", true,
       [] { throw Debug::ProgramError("Factory", "Invalid camera instance information", here("factory")); },
       [](std::exception_ptr error) {
         const auto& e = as<EngineError>(error);
         EXPECT_EQ(e.code(), -9);
         EXPECT_EQ(e.message(), "Invalid camera instance information");
         EXPECT_EQ(e.title(), "EngineError");
         // The factory's location is gone: the camera form starts a new trace with the operation,
         // where the plain form appends to the old one.
         ASSERT_EQ(e.trace().size(), 1u);
         EXPECT_NE(e.trace()[0].function().find("TestEngine::attachCamera"), std::string::npos);
       }},
      {"the camera form keeps an engine error's own code", true,
       [] { throw EngineError("No available cameras were detected on the system.", -9, here("detect")); },
       [](std::exception_ptr error) {
         const auto& e = as<EngineError>(error);
         EXPECT_EQ(e.code(), -9);
         // A converted error would also carry -9, so the code proves nothing here. The surviving
         // location does, as a conversion would have put attachCamera in its place.
         EXPECT_EQ(e.trace()[0].function(), "detect");
       }},
      {"the camera form passes a failed precondition unchanged", true, [] { DEBUG_PRECONDITION(false); },
       [](std::exception_ptr error) { EXPECT_TRUE(as<Debug::FatalProgramError>(error).isFatal()); }},
  };
  for (const PassingCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestEngine engine;
    engine.body = c.raise;
    std::exception_ptr error;
    try {
      if (c.camera_form)
        engine.attachCamera();
      else
        engine.pause(true);
    } catch (...) {
      // Held beyond the handler so that the checks run outside it.
      error = std::current_exception();
    }
    // Must stop the test, as rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(error);
    c.check(error);
  }
}

TEST(EngineErrorPassingTest, ABodyThatSucceedsGivesItsResult)
{
  // The result type follows the callable: a number here, nothing for the void body in pause.
  EXPECT_EQ(ov::engine::passEngineErrors(OV_ENGINE_OPERATION, [] { return 42; }), 42);
  EXPECT_EQ(ov::engine::passCameraErrors(OV_ENGINE_OPERATION, [] { return 7; }), 7);
}

TEST(EODAndImageTest, ACopySharesBothOwnersAndTheImageIsReleasedFirst)
{
  // Declared outside the block below, since the deleters write to it when the record is destroyed.
  std::vector<std::string> released;
  {
    EngineInterface::EODAndImage result;
    EXPECT_FALSE(result.outputData);
    EXPECT_FALSE(result.image);
    // A shared_ptr built from a null pointer and a deleter still owns a count and still calls the
    // deleter, so the release can be watched without a real record.
    result.outputData = std::shared_ptr<ov::eod::EngineOutputData>(
        nullptr, [&](ov::eod::EngineOutputData*) { released.push_back("output data"); });
    result.image = std::shared_ptr<const ov::image::ImageBase>(
        nullptr, [&](const ov::image::ImageBase*) { released.push_back("image"); });
    {
      const EngineInterface::EODAndImage copy = result;
      EXPECT_EQ(result.outputData.use_count(), 2);
      EXPECT_EQ(result.image.use_count(), 2);
    }
    EXPECT_TRUE(released.empty()) << "a copy's end released an owner still held";
  }
  // Members are destroyed in reverse order of declaration, so swapping the two in the record could
  // turn this list round.
  EXPECT_EQ(released, (std::vector<std::string>{"image", "output data"}));
}

} // namespace engine_contract_test
