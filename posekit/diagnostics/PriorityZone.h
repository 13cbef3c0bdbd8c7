#pragma once
// Scopes that raise the calling thread's or the process's priority and put
// the previous one back at their end. A failure while restoring is logged as
// a destructor's warning and never leaves the destructor.

#include "posekit/diagnostics/ThreadPriority.h"

namespace Thread {

class ThreadPriorityZone {
public:
  explicit ThreadPriorityZone(Priority priority);
  ~ThreadPriorityZone();
  ThreadPriorityZone(const ThreadPriorityZone&) = delete;
  ThreadPriorityZone& operator=(const ThreadPriorityZone&) = delete;

private:
  Priority _previous;
  bool _restore = false;
};

class ProcessPriorityZone {
public:
  explicit ProcessPriorityZone(Priority priority);
  ~ProcessPriorityZone();
  ProcessPriorityZone(const ProcessPriorityZone&) = delete;
  ProcessPriorityZone& operator=(const ProcessPriorityZone&) = delete;

private:
  Priority _previous;
  bool _restore = false;
};

} // namespace Thread
