#pragma once
// Carries an exception thrown inside an OpenMP parallel loop out to the thread
// that started the loop (an exception must not leave a loop body).
//
//   ExceptionCollector collector;
//   #pragma omp parallel for
//   for (int i = 0; i < n; ++i) {
//     if (collector.hasException())
//       continue;
//     try { work(i); }
//     catch (const ov::exception::InternalException& e) { collector.store(e); }
//   }
//   collector.rethrow();
//
// `store` is thread-safe and takes no lock on its usual path; the constructor
// and `rethrow` belong to the starting thread, before and after the loop. One
// collector serves one loop. What comes back is the exception's clone, so a
// named exception class arrives as `InternalException` with its code and
// text: handlers after the loop test `code()`.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace ov::exception {
class InternalException;
}

namespace ov::thread::openmp {

class ExceptionCollector
{
public:
  /// One slot per thread of the run time's current maximum team size.
  ExceptionCollector();
  ExceptionCollector(const ExceptionCollector&) = delete;
  ExceptionCollector& operator=(const ExceptionCollector&) = delete;
  ~ExceptionCollector();

  /// Whether a thread has stored an exception (a late reader merely runs one
  /// more iteration).
  bool hasException() const { return m_caught.load(std::memory_order_acquire); }

  /// Keeps a copy of the first exception of the calling thread; once one is
  /// kept, later calls do nothing. A thread number beyond the slots (a larger
  /// or nested team) is kept apart, never written out of bounds.
  void store(const ov::exception::InternalException& exception);

  /// Throws the kept exception of the lowest thread number, if any, and
  /// forgets that one was kept: a second call does nothing.
  void rethrow();

private:
  struct Slot
  {
    std::atomic<bool> taken{false};
    std::shared_ptr<ov::exception::InternalException> exception;
  };

  std::size_t m_slotCount;
  std::unique_ptr<Slot[]> m_slots;
  std::atomic<bool> m_caught{false};
  // Threads without a slot of their own (or sharing a number with another
  // team's thread): the one with the lowest number is kept.
  std::mutex m_overflowMutex;
  int m_overflowThread = 0;
  std::shared_ptr<ov::exception::InternalException> m_overflow;
};

} // namespace ov::thread::openmp
