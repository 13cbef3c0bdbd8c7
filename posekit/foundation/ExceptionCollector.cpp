/*
 * Keeps exceptions from parallel threads until the starting thread rethrows one. Each thread
 * claims its own slot with an atomic exchange, and a mutex guards the single fallback entry. The
 * caught flag makes later stores return early and tells rethrow whether to search.
 */
#include "posekit/foundation/ExceptionCollector.h"

#include "posekit/foundation/InternalException.h"

#include "platform/openmp/OpenMpRuntime.h"

#include <algorithm>

namespace ov::thread::openmp {

ExceptionCollector::ExceptionCollector()
    : m_slotCount(static_cast<std::size_t>(std::max(1, ::platform::openmp::maxThreads()))),
      m_slots(new Slot[m_slotCount])
{
}

ExceptionCollector::~ExceptionCollector() = default;

void ExceptionCollector::store(const ov::exception::InternalException& exception)
{
  if (m_caught.load(std::memory_order_acquire))
    return;
  std::shared_ptr<ov::exception::InternalException> copy = exception.clone();
  const int thread = ::platform::openmp::threadNumber();
  const auto index = static_cast<std::size_t>(thread);
  // The exchange lets one thread win a slot, so its pointer is written without a lock; a loser
  // goes to the fallback.
  if (thread >= 0 && index < m_slotCount &&
      !m_slots[index].taken.exchange(true, std::memory_order_acq_rel)) {
    m_slots[index].exception = std::move(copy);
  } else {
    std::lock_guard<std::mutex> lock(m_overflowMutex);
    if (!m_overflow || thread < m_overflowThread) {
      m_overflow = std::move(copy);
      m_overflowThread = thread;
    }
  }
  // Set last, so whoever sees the flag also sees the stored pointer.
  m_caught.store(true, std::memory_order_release);
}

void ExceptionCollector::rethrow()
{
  if (!m_caught.exchange(false, std::memory_order_acq_rel))
    return;
  std::shared_ptr<ov::exception::InternalException> first;
  int firstThread = 0;
  for (std::size_t i = 0; i < m_slotCount; ++i)
    if (m_slots[i].exception) {
      first = m_slots[i].exception;
      firstThread = static_cast<int>(i);
      break;
    }
  {
    std::lock_guard<std::mutex> lock(m_overflowMutex);
    // A number shared with a slot's owner (nested teams) competes by number.
    if (m_overflow && (!first || m_overflowThread < firstThread))
      first = m_overflow;
  }
  if (first)
    first->rethrow();
}

} // namespace ov::thread::openmp
