/*
 * Each constructor reads the current priority, changes it only if it differs, and notes that for
 * the destructor, which otherwise does nothing.
 */
#include "posekit/diagnostics/PriorityZone.h"

#include "posekit/diagnostics/ProgramError.h"

namespace Thread {

ThreadPriorityZone::ThreadPriorityZone(Priority priority) : _previous(thisThreadPriority())
{
  if (_previous != priority) {
    setThreadPriority(priority);
    // If the call above throws, the object was never completed, so its destructor does not run.
    _restore = true;
  }
}

ThreadPriorityZone::~ThreadPriorityZone()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  if (_restore) {
    setThreadPriority(_previous);
  }
  DEBUG_DESTRUCTOR_GUARD_END
}

ProcessPriorityZone::ProcessPriorityZone(Priority priority) : _previous(thisProcessPriority())
{
  if (_previous != priority) {
    setProcessPriority(priority);
    _restore = true;
  }
}

ProcessPriorityZone::~ProcessPriorityZone()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  if (_restore) {
    setProcessPriority(_previous);
  }
  DEBUG_DESTRUCTOR_GUARD_END
}

} // namespace Thread
