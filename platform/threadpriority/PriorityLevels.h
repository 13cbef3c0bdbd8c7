#pragma once
// The seven-step priority scale (Level) of threads and of the process, with
// clamping and reading back, mapped onto Linux scheduling: per-thread nice values, SCHED_IDLE for the idle step and
// SCHED_RR only where the process is permitted real-time scheduling.
//
// | level        | thread                | process (all threads) |
// |--------------|-----------------------|-----------------------|
// | Idle         | SCHED_IDLE            | nice 19               |
// | Low          | nice 10               | nice 5 (BelowNormal)  |
// | BelowNormal  | nice 5                | nice 5                |
// | Normal       | nice 0                | nice 0                |
// | AboveNormal  | nice -5               | nice -5               |
// | High         | nice -10              | nice -10              |
// | Realtime     | SCHED_RR 1            | nice -20              |
//
// An unprivileged process may not raise a priority beyond what RLIMIT_NICE
// allows; such a request is clamped to the highest permitted value and the
// outcome says so. Reading maps the system's value to the nearest level.
//
// Thread-safe; every call acts on the calling thread or the whole process. The
// scheduling backend can be replaced (tests use FakeSchedulingBackend).

#include "platform/threadpriority/ThreadPriority.h"

namespace platform::threadpriority {

enum class Policy { Normal, Idle, RealTime };

struct ThreadScheduling {
  Policy policy = Policy::Normal;
  int nice = 0;
};

/// What the system offers; every call returns 0 or an errno value.
class SchedulingBackend {
public:
  virtual ~SchedulingBackend() = default;
  virtual int readThread(ThreadScheduling& out) = 0;
  virtual int setThreadPolicy(Policy policy) = 0;
  virtual int setThreadNice(int nice) = 0;
  virtual int readProcessNice(int& nice) = 0;
  virtual int setProcessNice(int nice) = 0;
  /// The lowest nice value the process may set without privileges (20 when
  /// it may not lower any).
  virtual int lowestPermittedNice() = 0;
};

struct Outcome {
  Level applied = Level::Normal; ///< the level in force afterwards
  bool clamped = false;          ///< the request was beyond what is permitted
  int error = 0;                 ///< errno of a failure other than a clamp
};

Outcome setThreadLevel(Level level);
/// The calling thread's level; false when it cannot be read.
bool threadLevel(Level& out);
Outcome setProcessLevel(Level level);
bool processLevel(Level& out);

/// The nearest level of a thread's scheduling and of a process nice value.
Level nearestThreadLevel(const ThreadScheduling& scheduling);
Level nearestProcessLevel(int nice);
/// The nice value a level stands for (Idle and Realtime: their fall-backs).
int threadNice(Level level);
int processNice(Level level);

/// Replaces the backend; nullptr restores the system's. The replacement must
/// outlive its use.
void setSchedulingBackend(SchedulingBackend* backend);

} // namespace platform::threadpriority
