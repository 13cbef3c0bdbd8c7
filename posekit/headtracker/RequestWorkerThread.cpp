#include "posekit/headtracker/RequestWorkerThread.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/RunInsideHandler.h"

namespace HeadTrackerPack {

namespace {

std::vector<Property::ParamEnum::Entry> stateEntries()
{
  return {{"Ready", RequestWorkerThread::READY},
          {"In Progress", RequestWorkerThread::IN_PROGRESS},
          {"Success", RequestWorkerThread::SUCCESS},
          {"Fail", RequestWorkerThread::FAIL}};
}

} // namespace

RequestWorkerThread::RequestWorkerThread(const std::string& threadName,
                                         const std::string& stateName, Thread::Priority priority)
    : CleanThread(threadName), _workerPriority(priority), _state(READY, stateEntries(), stateName)
{
  CleanThread::setPriority(priority);
}

RequestWorkerThread::~RequestWorkerThread()
{
  shutdown();
}

RequestWorkerThread::State RequestWorkerThread::state() const
{
  return static_cast<State>(_state.value());
}

void RequestWorkerThread::reset()
{
  ov::thread::Lock lock(&_mutex);
  clearInput();
  clearOutput();
  resetWork();
  setState(READY);
}

bool RequestWorkerThread::waitWhileInProgress()
{
  const int limit = _waitLimitMs.load();
  ov::thread::Lock lock(&_state.mutex());
  if (_stateCondition.timedWait(lock, limit, [this] { return state() != IN_PROGRESS; }))
    return true;
  lock.unlock();
  // The caller polls again on its next frame rather than holding its own
  // thread (and the locks it holds) for a step that does not end.
  Debug::logMessage("WARNING: " + name() + " still in progress", DEBUG_CODE_LOCATION);
  return false;
}

void RequestWorkerThread::setWaitLimit(int milliseconds)
{
  DEBUG_PRECONDITION(milliseconds >= 0);
  _waitLimitMs.store(milliseconds);
}

void RequestWorkerThread::setWorkerPriority(int priority)
{
  DEBUG_PRECONDITION(priority >= Thread::IDLE && priority <= Thread::REALTIME);
  const auto level = static_cast<Thread::Priority>(priority);
  if (_workerPriority.exchange(level) == level)
    return;
  CleanThread::setPriority(level);
}

bool RequestWorkerThread::stopLoop(int timeLimitMs)
{
  {
    ov::thread::Lock stateLock(&_state.mutex());
    clearRunFlag();
    setState(FAIL);
  }
  // Only a loop body that may be waiting needs the wake-up; it tests the flag
  // under the mutex before it waits, so the wake-up cannot be missed. A
  // running step ends its pass, after which the loop sees the cleared flag:
  // the stop then waits for it only within its time limit.
  if (!_inStep.load()) {
    ov::thread::Lock lock(&_mutex);
    _requestCondition.notifyAll();
  }
  const bool ended = CleanThread::stopLoop(timeLimitMs);
  // The thread clears its started flag last. Reading it ties the thread's end
  // to the caller also for race checkers that cannot see into the locks with
  // which QThread reports it.
  if (ended)
    (void)hasStarted();
  return ended;
}

void RequestWorkerThread::shutdown() noexcept
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  if (!isRunning())
    return;
  if (!stopLoop()) {
    Debug::logMessage("WARNING: " + name() + " did not stop in time: waiting for it to end",
                      DEBUG_CODE_LOCATION);
    QThread::wait();
    // QThread's wait ends with run(); the stop waits for the thread's exit too.
    stopLoop();
  }
  DEBUG_DESTRUCTOR_GUARD_END
}

void RequestWorkerThread::setState(State state)
{
  ov::thread::Lock stateLock(&_state.mutex());
  _state.set(static_cast<int>(state), false, true);
  _stateCondition.notifyAll();
}

void RequestWorkerThread::finishRequest(bool success)
{
  ov::thread::Lock stateLock(&_state.mutex());
  // A stop during the step has set "Fail" already, and that stays.
  if (loopRunning())
    setState(success ? SUCCESS : FAIL);
}

void RequestWorkerThread::runWorkStep(bool& success)
{
  if (!hasInput())
    Debug::Private::raiseContractFailure("Condition failure: ", "_state == IN_PROGRESS && _input",
                                         DEBUG_CODE_LOCATION);
  success = work();
}

void RequestWorkerThread::main()
{
  ov::thread::Lock lock(&_mutex);
  if (!loopRunning())
    return;
  if (!hasInput() && !hasWorkBetweenRequests()) {
    _requestCondition.wait(lock);
    if (!loopRunning())
      return;
  }
  workBetweenRequests();
  // Woken by a reset, or without a request.
  if (state() != IN_PROGRESS)
    return;
  bool success = false;
  _inStep.store(true);
  try {
    Debug::runInsideHandler([&] { runWorkStep(success); });
  } catch (...) {
    // Logged by the handler. A step that throws is a failed request: leaving
    // the loop would leave the state "In Progress" for ever, and the owner
    // waiting for it.
    success = false;
  }
  clearInput();
  finishRequest(success);
  _finishedSignal.send();
  _inStep.store(false);
}

} // namespace HeadTrackerPack
