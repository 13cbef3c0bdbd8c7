#pragma once
// In-memory scheduling for tests: one thread's scheduling and one process nice
// value, with the permissions of an unprivileged process whose RLIMIT_NICE
// allows nice values down to `lowestNice`.

#include "platform/threadpriority/PriorityLevels.h"

#include <cerrno>

namespace platform::threadpriority {

class FakeSchedulingBackend : public SchedulingBackend {
public:
  ThreadScheduling thread;
  int processNiceValue = 0;
  int lowestNice = 0;          ///< lowest nice permitted below the current one
  bool realTimeAllowed = false;
  int setCalls = 0;

  int readThread(ThreadScheduling& out) override
  {
    out = thread;
    return 0;
  }
  int setThreadPolicy(Policy policy) override
  {
    ++setCalls;
    if (policy == Policy::RealTime && !realTimeAllowed)
      return EPERM;
    thread.policy = policy;
    return 0;
  }
  int setThreadNice(int nice) override
  {
    ++setCalls;
    if (nice < thread.nice && nice < lowestNice)
      return EACCES;
    thread.nice = nice;
    return 0;
  }
  int readProcessNice(int& nice) override
  {
    nice = processNiceValue;
    return 0;
  }
  int setProcessNice(int nice) override
  {
    ++setCalls;
    if (nice < processNiceValue && nice < lowestNice)
      return EACCES;
    processNiceValue = nice;
    return 0;
  }
  int lowestPermittedNice() override { return lowestNice; }
};

} // namespace platform::threadpriority
