/*
 * Runs a callable on a Boost thread with a start handshake. start() creates the thread and waits
 * on m_startedCondition while main() registers it, sets its priority and runs m_init under
 * m_mutex; m_main runs only after that, without the mutex. Stopping is cooperative: the destructor
 * interrupts and joins, and the interruption surfaces at wait points such as msleep(), then ends
 * in main()'s handlers.
 */
#include "posekit/foundation/Thread.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/ThreadExceptions.h"
#include "posekit/foundation/ThreadRegistry.h"

#include "platform/openmp/OpenMpRuntime.h"
#include "platform/threadpriority/ThreadPriority.h"

#include <boost/thread/thread.hpp>

namespace ov::thread {

using ov::string::String;

namespace {

const char* const kPriorityNames[] = {
    "PRIORITY_IDLE",         "PRIORITY_LOW",  "PRIORITY_BELOW_NORMAL", "PRIORITY_NORMAL",
    "PRIORITY_ABOVE_NORMAL", "PRIORITY_HIGH", "PRIORITY_REALTIME",
};

::platform::threadpriority::Level priorityToSystemPriority(int index)
{
  OV_PRECONDITION(index >= ov::thread::PRIORITY_LOWEST);
  OV_PRECONDITION(index <= ov::thread::PRIORITY_HIGHEST);
  using ::platform::threadpriority::Level;
  // Indexed by the Priority value, so the order must match the enum and kPriorityNames: index 3 is
  // Level::Normal here and "PRIORITY_NORMAL" there.
  static const Level levels[] = {Level::Idle,        Level::Low,  Level::BelowNormal,
                                 Level::Normal,      Level::AboveNormal, Level::High,
                                 Level::Realtime};
  return levels[index];
}

} // namespace

String toString(Priority index)
{
  OV_PRECONDITION(index >= ov::thread::PRIORITY_LOWEST);
  OV_PRECONDITION(index <= ov::thread::PRIORITY_HIGHEST);
  return String(kPriorityNames[index]);
}

void msleep(int milliseconds)
{
  try {
    // Checked before the duration, so msleep(0) also serves as a stop check.
    boost::this_thread::interruption_point();
    if (milliseconds > 0)
      boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds));
  } catch (const boost::thread_interrupted&) {
    throw ThreadInterruptedException(OV_SOURCE_LOCATION());
  }
}

Thread::~Thread()
{
  try {
    if (m_thread && m_thread->joinable()) {
      // join() is itself an interruption point, and boost::thread_interrupted is no
      // std::exception: thrown here, it would pass both handlers and leave the destructor.
      boost::this_thread::disable_interruption noInterruption;
      m_thread->interrupt();
      m_thread->join();
    }
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

void Thread::start()
{
  Lock lock(&m_mutex, true);
  if (m_started)
    return;
  std::unique_ptr<boost::thread> created;
  try {
    created = std::make_unique<boost::thread>([this] { main(); });
  } catch (const boost::thread_resource_error& e) {
    throw ThreadResourceException(String(e.what()), OV_SOURCE_LOCATION());
  }
  // main() first waits for m_mutex, held here, so m_thread is set before the new thread's start
  // phase runs.
  m_thread = std::move(created);
  // The wait releases the mutex, which lets the new thread run its start
  // phase; the owner cannot be interrupted out of it.
  boost::this_thread::disable_interruption noInterruption;
  m_startedCondition.wait(lock, [this] { return m_started; });
}

void Thread::join()
{
  Lock lock(&m_mutex, true);
  if (!m_thread || !m_thread->joinable())
    return;
  try {
    // Holding m_mutex does not stall main(), which takes it only for the start phase that start()
    // has waited out. After an interruption the thread is still joinable, and join() can be called
    // again.
    m_thread->join();
  } catch (const boost::thread_interrupted&) {
    throw ThreadInterruptedException(OV_SOURCE_LOCATION());
  }
}

void Thread::main()
{
  {
    Lock lock(&m_mutex, true);
    try {
      m_id = ThreadRegistry::threadStarted(m_name);
      adjustThreadPriority();
      // The run time keeps its team size per thread: take the library's.
      ::platform::openmp::adoptDefaultTeamSize();
      if (m_init)
        m_init();
    } catch (const std::exception& e) {
      OV_LOG(0, String(e.what()));
    }
    m_init = nullptr;
    // Set outside the try block, so that a std::exception from m_init is logged and start() still
    // wakes instead of waiting for good.
    m_started = true;
    m_startedCondition.notifyAll();
  }

  try {
    m_main();
  } catch (const ThreadInterruptedException& e) {
    OV_LOG(3, String(e.what()));
  } catch (const boost::thread_interrupted&) {
    // Interrupted at one of Boost's own wait points: the same stop request.
    OV_LOG(3, String(ThreadInterruptedException(OV_SOURCE_LOCATION()).what()));
  } catch (const std::exception& e) {
    OV_LOG(0, String(e.what()));
  }
  // Reached after a handled exception too, so the registry hears of the end either way.
  ThreadRegistry::threadEnded();
}

void Thread::adjustThreadPriority()
{
  const auto level = priorityToSystemPriority(m_priority);
  if (::platform::threadpriority::setCurrentThreadPriority(level)) {
    if (m_priority != PRIORITY_NORMAL)
      OV_LOG(1, String("Changed thread priority to %1.").arg(toString(m_priority)));
  } else {
    OV_LOG(1, String("Failed to set thread priority to %1").arg(toString(m_priority)));
  }
}

} // namespace ov::thread
