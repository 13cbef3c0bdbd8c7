#include "posekit/headtracker/WorkerThread.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/RunInsideHandler.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Thread.h"

// The thread handle's type, complete where a Thread is made.
#include <boost/thread/thread.hpp>

namespace HeadTrackerPack {

WorkerThread::WorkerThread(const ov::string::String& name) : _name(name) {}

WorkerThread::~WorkerThread()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  stop();
  join();
  DEBUG_DESTRUCTOR_GUARD_END
}

void WorkerThread::start()
{
  ov::thread::Lock lock(&_mutex);
  if (_thread)
    Debug::Private::raiseContractFailure("Precondition failure: ", "_thread.get() == 0",
                                         DEBUG_CODE_LOCATION);
  _thread = std::make_unique<ov::thread::Thread>(_name, [this] { main(); }, 1,
                                                 std::function<void()>(),
                                                 ov::thread::PRIORITY_HIGH);
}

void WorkerThread::notifyJob()
{
  ov::thread::Lock lock(&_mutex);
  _jobPending = true;
  _condition.notifyAll();
}

void WorkerThread::stop()
{
  ov::thread::Lock lock(&_mutex);
  if (!_thread)
    return;
  _stopRequested = true;
  notifyJob();
}

void WorkerThread::join()
{
  // The thread is joined outside the mutex, which the thread itself takes.
  std::unique_ptr<ov::thread::Thread> thread;
  {
    ov::thread::Lock lock(&_mutex);
    if (!_thread)
      return;
    thread = std::move(_thread);
  }
  thread->join();
}

bool WorkerThread::isStopRequested() const
{
  ov::thread::Lock lock(&_mutex);
  return _stopRequested;
}

bool WorkerThread::isJobPending() const
{
  ov::thread::Lock lock(&_mutex);
  return _jobPending;
}

void WorkerThread::main()
{
  if (!setUp()) {
    Debug::logMessage(_name + " thread failed to setup!", DEBUG_CODE_LOCATION);
    return;
  }
  for (;;) {
    {
      ov::thread::Lock lock(&_mutex);
      _condition.wait(lock, [this] { return _jobPending || _stopRequested; });
      // A stop request wins over a pending job, which is dropped.
      if (_stopRequested) {
        lock.unlock();
        cleanUp();
        return;
      }
      _jobPending = false;
    }
    try {
      Debug::runInsideHandler([this] { work(); });
    } catch (...) {
      // Logged once by the handler. The thread ends here rather than letting
      // the exception travel on: the owner's thread and process live on, and
      // an exception of no standard type cannot end the process.
      cleanUp();
      return;
    }
  }
}

} // namespace HeadTrackerPack
