/*
 * Exercises a thread that works on one request at a time, using a small worker whose step doubles
 * a number. A request stores the input and sets the state to in progress; the thread runs the
 * step, sets success or fail, and then sends a finished signal that the worker counts. A gate can
 * hold a step halfway, so that a test can read the state, request, reset, wait or stop at a known
 * moment. Tests that hold a step set the flag before starting the thread, and those that need the
 * step running wait for its arrival at the gate.
 */
#include "posekit/headtracker/RequestWorkerThread.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/tests/Eventually.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/headtracker/tests/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace request_worker_thread_test {

using namespace std::chrono_literals;
using headtracker_testing::Gate;
using testing_support::eventually;
using State = HeadTrackerPack::RequestWorkerThread::State;
constexpr State READY = HeadTrackerPack::RequestWorkerThread::READY;
constexpr State IN_PROGRESS = HeadTrackerPack::RequestWorkerThread::IN_PROGRESS;
constexpr State SUCCESS = HeadTrackerPack::RequestWorkerThread::SUCCESS;
constexpr State FAIL = HeadTrackerPack::RequestWorkerThread::FAIL;

// A request is a number; the work step doubles it into the output and
// succeeds for numbers of 0 and more. `hold` holds every step at the gate.
class TestRequestWorker : public HeadTrackerPack::RequestWorkerThread
{
public:
  TestRequestWorker() : RequestWorkerThread("TestRequestWorker", "TestRequestWorkerState")
  {
    // With a direct connection the handler runs in the thread that sends the signal, which is why
    // the counter is atomic.
    _finishedSlot = std::make_unique<ov::pattern::signalslot::Slot<void()>>(
        this, &TestRequestWorker::onFinished);
    finishedSignal().connect(*_finishedSlot, ov::pattern::signalslot::policy::DirectConnection());
  }
  // The gate opens first, since shutdown() would otherwise meet a step that cannot end. The
  // shutdown belongs in this destructor and not in the base's: by then the overrides and the
  // members used by work() would be gone.
  ~TestRequestWorker() override
  {
    gate.open();
    shutdown();
  }

  void requestNumber(int number)
  {
    // The callable captures number by reference, so it has to run before request() returns.
    request([&] { _input = std::make_unique<int>(number); });
  }
  bool hasPendingInput()
  {
    ov::thread::Lock lock(&mutex());
    return _input != nullptr;
  }
  int output()
  {
    ov::thread::Lock lock(&mutex());
    // Outputs are doubled numbers and therefore even, so -1 cannot be mistaken for one.
    return _output ? *_output : -1;
  }
  bool hasOutput()
  {
    ov::thread::Lock lock(&mutex());
    return _output != nullptr;
  }

  Gate gate;
  // This flag and raise are plain fields read by the worker thread. Change them while no step can
  // run: before start(), or after a request has finished and before the next one.
  bool hold = false;
  std::function<void()> raise;
  std::atomic<int> steps{0}, finished{0}, resets{0};

protected:
  bool hasInput() const override { return _input != nullptr; }
  void clearInput() override { _input.reset(); }
  void clearOutput() override { _output.reset(); }
  void resetWork() override { ++resets; }
  // The step is counted before the gate, so a held step is already in the count. An exception
  // leaves before the output is stored, whereas a negative number stores one and still fails: -1
  // gives -2 and false.
  bool work() override
  {
    ++steps;
    if (hold)
      gate.pass();
    if (raise)
      raise();
    _output = std::make_unique<int>(*_input * 2);
    return *_input >= 0;
  }

private:
  void onFinished() { ++finished; }

  std::unique_ptr<int> _input;
  std::unique_ptr<int> _output;
  std::unique_ptr<ov::pattern::signalslot::Slot<void()>> _finishedSlot;
};

// The state is set before the signal is sent, so a released waiter may look
// a moment before the signal has gone out.
bool finishedCount(TestRequestWorker& worker, int count)
{
  return eventually([&] { return worker.finished.load() == count; });
}

TEST(RequestWorkerThread, StateParameterListsTheFourStates)
{
  TestRequestWorker worker;
  Property::ParamEnum& state = worker.stateParameter();
  EXPECT_EQ(state.name(), "TestRequestWorkerState");
  ASSERT_EQ(state.entries().size(), 4u);
  const char* names[] = {"Ready", "In Progress", "Success", "Fail"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(state.entryName(i), names[i]);
    EXPECT_EQ(state.entryValue(i), static_cast<int>(i));
  }
  EXPECT_EQ(worker.state(), READY);
}

TEST(RequestWorkerThread, RequestsEndInSuccessOrFailWithOneSignalEach)
{
  TestRequestWorker worker;
  // Holding the step makes the state in progress observable; without it the step could finish
  // before the state is read.
  worker.hold = true;
  ASSERT_TRUE(worker.start());
  worker.requestNumber(2);
  EXPECT_EQ(worker.state(), IN_PROGRESS);
  ASSERT_TRUE(worker.gate.awaitArrivals(1));
  // Read while the step is held: the state never waits for the work.
  EXPECT_EQ(worker.state(), IN_PROGRESS);
  worker.gate.open();
  EXPECT_TRUE(worker.waitWhileInProgress());
  EXPECT_EQ(worker.state(), SUCCESS);
  EXPECT_EQ(worker.output(), 4);
  EXPECT_FALSE(worker.hasPendingInput());
  EXPECT_TRUE(finishedCount(worker, 1));

  // The step is still told to use the gate, but the gate stays open once opened and lets it pass.
  worker.requestNumber(-1);
  // The request dropped the previous output: absent, or the new step's.
  EXPECT_NE(worker.output(), 4);
  EXPECT_TRUE(worker.waitWhileInProgress());
  EXPECT_EQ(worker.state(), FAIL);
  EXPECT_TRUE(finishedCount(worker, 2));
  EXPECT_EQ(worker.steps.load(), 2);
}

TEST(RequestWorkerThread, RequestAndResetAreTakenFromEveryState)
{
  TestRequestWorker worker;
  ASSERT_TRUE(worker.start());
  // Brings the worker into the state: a request of 1 succeeds, one of -1 fails.
  const auto enter = [&](State state) {
    worker.reset();
    if (state == SUCCESS || state == FAIL) {
      worker.requestNumber(state == SUCCESS ? 1 : -1);
      ASSERT_TRUE(worker.waitWhileInProgress());
    }
    ASSERT_EQ(worker.state(), state);
  };
  // In progress is missing from the list because a request or reset then has to wait for the step;
  // the next two tests cover that.
  for (State from : {READY, SUCCESS, FAIL}) {
    SCOPED_TRACE(static_cast<int>(from));
    enter(from);
    worker.requestNumber(3);
    EXPECT_TRUE(worker.waitWhileInProgress());
    EXPECT_EQ(worker.state(), SUCCESS);

    enter(from);
    worker.reset();
    EXPECT_EQ(worker.state(), READY);
    EXPECT_FALSE(worker.hasOutput());
    EXPECT_FALSE(worker.hasPendingInput());
  }
}

TEST(RequestWorkerThread, RequestAndResetWaitForARunningStep)
{
  TestRequestWorker worker;
  worker.hold = true;
  ASSERT_TRUE(worker.start());
  worker.requestNumber(5);
  ASSERT_TRUE(worker.gate.awaitArrivals(1));

  std::atomic<bool> resetDone{false};
  // The reset blocks until the step ends, and the step ends when this test opens the gate. Called
  // on the test's own thread it would keep the gate from being opened.
  std::thread owner([&] {
    worker.reset();
    resetDone.store(true);
  });
  // The pause gives a reset that does not wait the time to show itself. A slow machine cannot make
  // the check below fail wrongly, since a late thread has not finished its reset either.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(resetDone.load());
  EXPECT_EQ(worker.state(), IN_PROGRESS);
  worker.gate.open();
  owner.join();
  // The step finished first ("Success", its output), then the reset cleared it.
  EXPECT_TRUE(finishedCount(worker, 1));
  EXPECT_EQ(worker.state(), READY);
  EXPECT_FALSE(worker.hasOutput());
  EXPECT_FALSE(worker.hasPendingInput());
  // The request did not run the reset hook; the count of 1 comes from the reset alone.
  EXPECT_EQ(worker.resets.load(), 1);

}

TEST(RequestWorkerThread, ARequestDuringAStepWaitsForItAndIsWorkedOnNext)
{
  TestRequestWorker worker;
  worker.hold = true;
  ASSERT_TRUE(worker.start());
  worker.requestNumber(1);
  ASSERT_TRUE(worker.gate.awaitArrivals(1));

  std::atomic<bool> requested{false};
  std::thread owner([&] {
    worker.requestNumber(7);
    requested.store(true);
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(requested.load());
  worker.gate.open();
  owner.join();
  // By now the second request may be waiting, running or done, and this wait covers each case. Two
  // steps, two signals and an output of 7 * 2 = 14 show that neither request was dropped or merged
  // with the other.
  EXPECT_TRUE(worker.waitWhileInProgress());
  EXPECT_EQ(worker.state(), SUCCESS);
  EXPECT_EQ(worker.steps.load(), 2);
  EXPECT_EQ(worker.output(), 14);
  EXPECT_TRUE(finishedCount(worker, 2));
}

TEST(RequestWorkerThread, AThrowingStepFailsAndTheWorkerServesOn)
{
  struct Case
  {
    const char* what;
    std::function<void()> raise;
    const char* logged;
  };
  // One entry for each kind of exception, with the text that must reach the log. The program error
  // is logged with its two parts joined, and the thrown int, which carries no text, gives the
  // general message.
  const Case cases[] = {
      {"standard exception", [] { throw std::runtime_error("search broke down"); },
       "search broke down"},
      {"fatal program error",
       [] {
         throw Debug::FatalProgramError("Fatal Error", "Step refused: ", "no frame",
                                        DEBUG_CODE_LOCATION);
       },
       "Step refused: no frame"},
      {"internal exception",
       [] {
         throw ov::exception::InternalException(OV_SOURCE_LOCATION(), 1, "model missing");
       },
       "model missing"},
      {"anything else", [] { throw 42; }, "Unknown exception caught"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case keeps the text logged by one from satisfying the check of
    // another.
    testing_support::LogCapture capture;
    TestRequestWorker worker;
    ASSERT_TRUE(worker.start());
    worker.raise = c.raise;
    worker.requestNumber(1);
    EXPECT_TRUE(worker.waitWhileInProgress());
    EXPECT_EQ(worker.state(), FAIL);
    EXPECT_TRUE(finishedCount(worker, 1));
    EXPECT_FALSE(worker.hasPendingInput());
    EXPECT_TRUE(capture.contains(c.logged));

    // The finished signal has been counted, so the worker is idle and the field can be changed.
    // The same worker then succeeds, which shows that the exception did not end its thread.
    worker.raise = nullptr;
    worker.requestNumber(1);
    EXPECT_TRUE(worker.waitWhileInProgress());
    EXPECT_EQ(worker.state(), SUCCESS);
    EXPECT_TRUE(finishedCount(worker, 2));
  }
}

TEST(RequestWorkerThread, WaitingGivesUpAtItsLimit)
{
  testing_support::LogCapture capture;
  TestRequestWorker worker;
  worker.hold = true;
  worker.setWaitLimit(50);
  ASSERT_TRUE(worker.start());
  worker.requestNumber(1);
  ASSERT_TRUE(worker.gate.awaitArrivals(1));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(worker.waitWhileInProgress());
  // The bound is generous for slow machines; it separates giving up from waiting on for a step
  // that cannot end.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(capture.contains("WARNING: TestRequestWorker still in progress"));
  // Giving up does not cancel the request. The state stays as it was, and a second wait with a
  // longer limit sees the same step succeed.
  EXPECT_EQ(worker.state(), IN_PROGRESS);

  worker.gate.open();
  worker.setWaitLimit(10000);
  EXPECT_TRUE(worker.waitWhileInProgress());
  EXPECT_EQ(worker.state(), SUCCESS);
}

TEST(RequestWorkerThread, PrioritySetterAppliesOnlyChanges)
{
  testing_support::LogCapture capture;
  TestRequestWorker worker;
  ASSERT_TRUE(worker.start());
  EXPECT_EQ(worker.workerPriority(), Thread::NORMAL);
  // A running thread applies a new priority before its next pass: a request
  // makes one.
  const auto cycle = [&] {
    worker.requestNumber(1);
    ASSERT_TRUE(worker.waitWhileInProgress());
  };
  // The two priorities cover two kinds of repeat: LOW is set twice before the thread makes a pass,
  // IDLE again after it has been applied. Each must give one log line, and the initial NORMAL
  // gives none.
  worker.setWorkerPriority(Thread::LOW);
  worker.setWorkerPriority(Thread::LOW);
  cycle();
  cycle();
  worker.setWorkerPriority(Thread::IDLE);
  cycle();
  worker.setWorkerPriority(Thread::IDLE);
  cycle();
  EXPECT_EQ(worker.workerPriority(), Thread::IDLE);
  EXPECT_EQ(worker.priority(), Thread::IDLE);
  std::vector<std::string> applied;
  for (const std::string& message : capture.messages())
    if (message.rfind("Set priority of thread TestRequestWorker", 0) == 0)
      applied.push_back(message);
  EXPECT_EQ(applied, (std::vector<std::string>{"Set priority of thread TestRequestWorker to LOW",
                                               "Set priority of thread TestRequestWorker to IDLE"}));
  // A value outside the known priorities is refused in the caller's thread, at the setter.
  EXPECT_THROW(worker.setWorkerPriority(7), Debug::FatalProgramError);
}

TEST(RequestWorkerThread, StopReleasesTheWaitingOwnerWithFail)
{
  // Repeated so that a lost wake-up, in whichever order the request, the
  // pick-up and the stop meet, would show as a stop that runs into its limit.
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    TestRequestWorker worker;
    worker.hold = true;
    ASSERT_TRUE(worker.start());
    // The numbers are 0 or more and the step is held, so a fail can come from the stop alone and
    // not from the work.
    worker.requestNumber(round);

    std::atomic<bool> stopped{false};
    std::chrono::steady_clock::duration stopTime{};
    // Stopping waits for the thread to end, which may need the gate opened below, so it runs
    // beside the test. The time is written before join() returns and read after it, so it needs no
    // atomic.
    std::thread stopper([&] {
      const auto begin = std::chrono::steady_clock::now();
      stopped.store(worker.stopLoop(5000));
      stopTime = std::chrono::steady_clock::now() - begin;
    });
    EXPECT_TRUE(worker.waitWhileInProgress());
    EXPECT_EQ(worker.state(), FAIL);
    // A step that took the request before the stop ends only now.
    worker.gate.open();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    // The stop is allowed 5000 ms, so one that missed its wake-up would run towards that limit and
    // exceed these 2 s.
    EXPECT_LT(stopTime, 2s);
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(worker.state(), FAIL); // a step's outcome does not undo the stop
  }
}

TEST(RequestWorkerThread, StopReportsAStepThatOutlastsItsLimit)
{
  testing_support::LogCapture capture;
  TestRequestWorker worker;
  worker.hold = true;
  ASSERT_TRUE(worker.start());
  worker.requestNumber(1);
  ASSERT_TRUE(worker.gate.awaitArrivals(1));
  // The thread is still inside the held step, so the stop reports false, yet the state turns to
  // fail at once and a waiting owner need not wait for the step.
  EXPECT_FALSE(worker.stopLoop(50));
  EXPECT_EQ(worker.state(), FAIL);
  EXPECT_TRUE(capture.contains("WARNING: Failed to stop thread TestRequestWorker within 50 ms"));
  worker.gate.open();
  // The earlier stop stays in force: once the step ends, the thread leaves without being asked
  // again. The restart and the change of hold below must wait for this.
  EXPECT_TRUE(eventually([&] { return !worker.isRunning(); }));
  // The stop and the late end of the step both conclude the same request, but it gets a single
  // signal.
  EXPECT_TRUE(finishedCount(worker, 1));
  EXPECT_EQ(worker.state(), FAIL);

  // Started again, it serves requests as before.
  worker.hold = false;
  ASSERT_TRUE(worker.start());
  worker.requestNumber(1);
  EXPECT_TRUE(worker.waitWhileInProgress());
  EXPECT_EQ(worker.state(), SUCCESS);
}

} // namespace request_worker_thread_test
