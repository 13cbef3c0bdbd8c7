/*
 * Applies a priority level to the calling thread or to the whole process, and reads back which
 * level the system's scheduling values amount to. A request picks the backend once, reads the
 * present state, sets a scheduling policy where the level needs one, then a nice value through
 * setNiceClamped, and finally reads again so that the outcome names the level in force. A refusal
 * for lack of permission normally ends as a clamp, other failures as an errno value. The only
 * shared state is the atomic pointer to a replacement backend.
 */
#include "platform/threadpriority/PriorityLevels.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::threadpriority {

namespace {

class LinuxSchedulingBackend : public SchedulingBackend {
public:
  int readThread(ThreadScheduling& out) override
  {
    const int policy = ::sched_getscheduler(0);
    if (policy < 0)
      return errno;
    // -1 is both a valid nice value and getpriority's failure mark, so errno must be 0 beforehand
    // to tell them apart.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (nice == -1 && errno != 0)
      return errno;
    // Policies other than these three, such as SCHED_BATCH, count as Normal and are judged by
    // their nice value.
    out.policy = policy == SCHED_IDLE ? Policy::Idle
                 : (policy == SCHED_RR || policy == SCHED_FIFO) ? Policy::RealTime
                                                                : Policy::Normal;
    out.nice = nice;
    return 0;
  }

  int setThreadPolicy(Policy policy) override
  {
    // SCHED_OTHER and SCHED_IDLE accept only priority 0, which the braces set; SCHED_RR needs at
    // least 1.
    sched_param param{};
    int native = SCHED_OTHER;
    if (policy == Policy::Idle)
      native = SCHED_IDLE;
    else if (policy == Policy::RealTime) {
      native = SCHED_RR;
      param.sched_priority = 1;
    }
    // On Linux the scheduling policy belongs to the thread: 0 is the caller.
    return ::sched_setscheduler(0, native, &param) == 0 ? 0 : errno;
  }

  int setThreadNice(int nice) override
  {
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0 ? 0 : errno;
  }

  int readProcessNice(int& nice) override
  {
    errno = 0;
    // The process id is also the main thread's id, so that thread's nice value speaks for the
    // process even when other threads differ.
    const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (value == -1 && errno != 0)
      return errno;
    nice = value;
    return 0;
  }

  int setProcessNice(int nice) override
  {
    // Nice values are per thread on Linux: the process's priority is that of
    // every thread it has now.
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
      return errno;
    int error = 0;
    while (dirent* entry = ::readdir(tasks)) {
      char* end = nullptr;
      const long tid = std::strtol(entry->d_name, &end, 10);
      // Skips "." and "..", which are not numbers.
      if (end == entry->d_name || *end != '\0')
        continue;
      // ESRCH means that the thread ended after it was listed, which is no failure. The first
      // other error is kept, and the remaining threads are still set.
      if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != ESRCH && error == 0)
        error = errno;
    }
    ::closedir(tasks);
    return error;
  }

  // RLIMIT_NICE counts upwards from nice 20: a limit of 0 gives 20 (nothing may be lowered), 25
  // gives -5, and 40 or more gives -20. The large values are caught before the cast to int.
  int lowestPermittedNice() override
  {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0)
      return 20;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40)
      return -20;
    return 20 - static_cast<int>(limit.rlim_cur);
  }
};

LinuxSchedulingBackend linuxBackend;
std::atomic<SchedulingBackend*> replacement{nullptr};

SchedulingBackend& backend()
{
  // Loaded once, so the null test and the use see the same pointer; the setters hold on to the
  // reference for their whole request.
  SchedulingBackend* chosen = replacement.load();
  return chosen ? *chosen : linuxBackend;
}

// Linux answers EACCES when a nice value may not be lowered and EPERM when a policy may not be
// set.
bool refused(int error) { return error == EPERM || error == EACCES; }

/// Sets a nice value, or the nearest one permitted when the system refuses.
int setNiceClamped(SchedulingBackend& system, int target, int current, bool& clamped,
                   int (SchedulingBackend::*set)(int))
{
  const int error = (system.*set)(target);
  if (!refused(error))
    return error;
  clamped = true;
  // The present value can lie below the limit, and keeping it needs no permission. With target
  // -10, current 0 and a limit of -5, the retry asks for -5; with a limit of 20, the allowed value
  // is 0, the current one, and nothing more is set.
  const int lowest = current < system.lowestPermittedNice() ? current : system.lowestPermittedNice();
  const int allowed = target > lowest ? target : lowest;
  if (allowed == current)
    return 0;
  const int retry = (system.*set)(allowed);
  // A second refusal leaves the value as it was and is reported through clamped alone.
  return refused(retry) ? 0 : retry;
}

} // namespace

int threadNice(Level level) { return niceValue(level); }

int processNice(Level level)
{
  // The process has no step between below normal and idle.
  return level == Level::Low ? threadNice(Level::BelowNormal) : threadNice(level);
}

namespace {
template <int N>
Level nearest(int nice, const Level (&levels)[N], int (*niceOf)(Level))
{
  Level best = levels[0];
  int bestDistance = 1000;
  for (Level level : levels) {
    const int distance = std::abs(niceOf(level) - nice);
    // The strict comparison lets the earlier entry win a tie: a process nice of 12 is 7 away from
    // both 19 and 5 and reads as Idle, listed first.
    if (distance < bestDistance) {
      best = level;
      bestDistance = distance;
    }
  }
  return best;
}
} // namespace

Level nearestThreadLevel(const ThreadScheduling& scheduling)
{
  if (scheduling.policy == Policy::Idle)
    return Level::Idle;
  if (scheduling.policy == Policy::RealTime)
    return Level::Realtime;
  // Idle and Realtime are missing because a thread reaches them by policy only: under the normal
  // policy, nice 19 reads as Low and -20 as High.
  static const Level levels[] = {Level::Low, Level::BelowNormal, Level::Normal, Level::AboveNormal, Level::High};
  return nearest(scheduling.nice, levels, &threadNice);
}

Level nearestProcessLevel(int nice)
{
  // Low is left out since it shares nice 5 with BelowNormal; a process set to Low therefore reads
  // back as BelowNormal.
  static const Level levels[] = {Level::Idle,        Level::BelowNormal, Level::Normal,
                                 Level::AboveNormal, Level::High,        Level::Realtime};
  return nearest(nice, levels, &processNice);
}

Outcome setThreadLevel(Level level)
{
  SchedulingBackend& system = backend();
  Outcome outcome;
  ThreadScheduling current;
  if ((outcome.error = system.readThread(current)) != 0)
    return outcome;

  if (level == Level::Idle || level == Level::Realtime) {
    const int error = system.setThreadPolicy(level == Level::Idle ? Policy::Idle : Policy::RealTime);
    if (error == 0) {
      outcome.applied = level;
      return outcome;
    }
    // Only a refused Realtime goes on to a nice value; Idle has no such fall-back, so even a
    // refusal is returned as an error.
    if (!refused(error) || level == Level::Idle) {
      outcome.error = error;
      outcome.applied = nearestThreadLevel(current);
      return outcome;
    }
    // No real-time scheduling for this process: the highest nice permitted.
    outcome.clamped = true;
  }

  // The policy has to change first: nearestThreadLevel looks at the nice value only under the
  // normal policy, so a thread left at SCHED_IDLE would still read as Idle.
  if (current.policy != Policy::Normal) {
    const int error = system.setThreadPolicy(Policy::Normal);
    if (refused(error)) {
      outcome.clamped = true;
      outcome.applied = nearestThreadLevel(current);
      return outcome;
    }
    if (error != 0) {
      outcome.error = error;
      outcome.applied = nearestThreadLevel(current);
      return outcome;
    }
  }
  outcome.error = setNiceClamped(system, threadNice(level), current.nice, outcome.clamped,
                                 &SchedulingBackend::setThreadNice);
  ThreadScheduling after;
  // Read back even after an error or a clamp; the requested level is assumed only when the reading
  // fails.
  outcome.applied = system.readThread(after) == 0 ? nearestThreadLevel(after) : level;
  return outcome;
}

bool threadLevel(Level& out)
{
  ThreadScheduling scheduling;
  if (backend().readThread(scheduling) != 0)
    return false;
  out = nearestThreadLevel(scheduling);
  return true;
}

// Works by nice values alone, so Idle and Realtime mean 19 and -20 here and no thread's policy is
// touched.
Outcome setProcessLevel(Level level)
{
  SchedulingBackend& system = backend();
  Outcome outcome;
  int current = 0;
  if ((outcome.error = system.readProcessNice(current)) != 0)
    return outcome;
  outcome.error = setNiceClamped(system, processNice(level), current, outcome.clamped,
                                 &SchedulingBackend::setProcessNice);
  int after = current;
  outcome.applied = system.readProcessNice(after) == 0 ? nearestProcessLevel(after) : level;
  return outcome;
}

bool processLevel(Level& out)
{
  int nice = 0;
  if (backend().readProcessNice(nice) != 0)
    return false;
  out = nearestProcessLevel(nice);
  return true;
}

void setSchedulingBackend(SchedulingBackend* backend) { replacement.store(backend); }

} // namespace platform::threadpriority
