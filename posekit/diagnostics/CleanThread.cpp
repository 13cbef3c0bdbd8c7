#include "posekit/diagnostics/CleanThread.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/RunInsideHandler.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/WinComInitializer.h"
#include "posekit/foundation/String.h"
#include "posekit/foundation/ThreadRegistry.h"
#include "posekit/diagnostics/detail/PriorityLevel.h"
#include "platform/threadid/ThreadId.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Thread {

namespace tp = ::platform::threadpriority;
using Private::levelOf;

CleanThread::CleanThread(const std::string& name) : _name(name) {}

CleanThread::~CleanThread() = default;

bool CleanThread::start()
{
  if (QThread::isRunning()) {
    Debug::logMessage("Thread already started", DEBUG_CODE_LOCATION);
    return _run.load();
  }
  _initialized.store(false);
  _run.store(true);
  QThread::start(QThread::InheritPriority);
  return waitTillStarted();
}

bool CleanThread::waitTillStarted()
{
  const int polls = std::max(1, (_startTimeLimitMs + kStartPollMs - 1) / kStartPollMs);
  for (int poll = 0; poll < polls && _run.load() && !_started.load(); ++poll)
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
  if (_run.load() && !_started.load())
    throw Debug::FatalProgramError("Fatal Error", startTimeoutMessage(_startTimeLimitMs).c_str(),
                                   _name, DEBUG_CODE_LOCATION);
  return _run.load() || _initialized.load();
}

std::string CleanThread::startTimeoutMessage(int timeLimitMs)
{
  // Whole seconds as "10", others with the milliseconds that are not zero: "0.05".
  std::string seconds = std::to_string(timeLimitMs / 1000);
  if (const int rest = timeLimitMs % 1000; rest > 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    seconds += "." + fraction;
  }
  return "Thread did not start in " + seconds + " seconds!";
}

void CleanThread::stop(int timeLimitMs)
{
  if (!stopLoop(timeLimitMs))
    throw Debug::Error<CleanThread>("CleanThread", "Failed to stop thread ", _name,
                                    DEBUG_CODE_LOCATION);
}

bool CleanThread::calledOnItself() const
{
  return QThread::currentThread() == this;
}

bool CleanThread::stopLoop(int timeLimitMs)
{
  const unsigned long limit = static_cast<unsigned long>(timeLimitMs > 0 ? timeLimitMs : 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  const auto stillRunning = [&] {
    Debug::logMessage("WARNING: Failed to stop thread " + _name + " within " +
                          std::to_string(timeLimitMs) + " ms: it is still running",
                      DEBUG_CODE_LOCATION);
    return false;
  };
  if (!QThread::isRunning()) {
    Debug::logMessage("Thread " + _name + " has already ended.", DEBUG_CODE_LOCATION);
    return waitForExit(deadline) || stillRunning();
  }
  _run.store(false);
  if (calledOnItself())
    return true;
  // The loop ends after the pass of main in progress; a pass that never ends
  // must not hold the owner for ever.
  if (!QThread::wait(limit) || !waitForExit(deadline))
    return stillRunning();
  Debug::logMessage("Stopped thread " + _name + " ok.", DEBUG_CODE_LOCATION);
  return true;
}

bool CleanThread::waitForExit(std::chrono::steady_clock::time_point deadline)
{
  // QThread wakes its waiters as run() returns, before the C library runs the
  // thread's thread-local and thread-specific destructors; libEGL's, for one,
  // frees the thread's record in a list that libEGL's own teardown at process
  // exit frees as well. An owner that went on, or a process that exited, while
  // those still ran would race them.
  if (!_exitPending.load())
    return true;
  const std::uint32_t id = _threadId.load();
  while (!::platform::threadid::hasEnded(id)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  _exitPending.store(false);
  return true;
}

void CleanThread::setPriority(Thread::Priority priority)
{
  if (priority == _priority.load())
    return;
  _priority.store(priority);
  if (calledOnItself())
    adjustPriority();
  else
    _priorityChanged.store(true);
}

void CleanThread::adjustPriority()
{
  if (!_started.load() || !calledOnItself())
    return;
  _priorityChanged.store(false);
  const Thread::Priority priority = _priority.load();
  const tp::Outcome outcome = tp::setThreadLevel(levelOf(priority));
  if (outcome.error != 0)
    throw Debug::Error<CleanThread>("CleanThread", "Could not set priority of thread:",
                                    _name + " to " + priorityName(priority), DEBUG_CODE_LOCATION);
  // Raising a priority needs privileges that a process usually lacks: the
  // thread then runs at the highest priority permitted, which is no reason to
  // end it.
  if (outcome.clamped) {
    Debug::logMessage("WARNING: Could not set priority of thread " + _name + " to " +
                          priorityName(priority) + ", it runs at " +
                          priorityName(static_cast<int>(outcome.applied)),
                      DEBUG_CODE_LOCATION);
    return;
  }
  if (priority != Thread::NORMAL)
    Debug::logMessage("Set priority of thread " + _name + " to " + priorityName(priority),
                      DEBUG_CODE_LOCATION);
}

void CleanThread::adjustAffinity()
{
  if (!_started.load())
    return;
  // Linux has no ideal processor: the preference is only checked, and the
  // scheduler keeps its choice, as with no preference at all.
  if (_idealProcessor == -1)
    return;
  const unsigned processors = std::thread::hardware_concurrency();
  if (_idealProcessor < 0 ||
      (processors != 0 && static_cast<unsigned>(_idealProcessor) >= processors))
    throw Debug::Error<CleanThread>("CleanThread", "Could not set affinity for thread: ", _name,
                                    DEBUG_CODE_LOCATION);
  Debug::logMessage("Set affinity of thread " + _name + " to CPU" + std::to_string(_idealProcessor),
                    DEBUG_CODE_LOCATION);
}

void CleanThread::initialize()
{
  _started.store(true);
  _initialized.store(true);
  _priorityChanged.store(false);
  adjustPriority();
  adjustAffinity();
}

void CleanThread::run()
{
  // First, so that a stop knows which thread to see gone whatever fails below.
  _threadId.store(ThreadRegistry::currentThreadId());
  _exitPending.store(true);
  ThreadRegistryHolder::instance().registerThisThread(_name);
  ov::thread::ThreadRegistry::threadStarted(ov::string::String(_name));
  Debug::runInsideHandler(this, &CleanThread::runLoop);
  ov::thread::ThreadRegistry::threadEnded();
  ThreadRegistryHolder::instance().unregisterThisThread();
  _run.store(false);
  _started.store(false);
}

void CleanThread::runLoop()
{
  // The worker's apartment; it is never left.
  const Platform::Private::WinComInitializer apartment;
  initialize();
  setUp();
  while (_run.load()) {
    if (_priorityChanged.load())
      adjustPriority();
    main();
  }
  tearDown();
}

} // namespace Thread
