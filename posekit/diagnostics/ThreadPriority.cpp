/*
 * Sets and reads the priority of the calling thread or of the process and logs around the platform
 * calls. A setter turns its int into a platform level with levelOf, hands it over and judges the
 * returned outcome; a reader brings the platform's level back through priorityOf. No priority is
 * kept here, so a read asks the platform again.
 */
#include "posekit/diagnostics/ThreadPriority.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/detail/PriorityLevel.h"

#include <boost/chrono/duration.hpp>
#include <boost/thread/thread.hpp>

namespace Thread {

namespace tp = ::platform::threadpriority;
using Private::levelOf;
using Private::priorityOf;

namespace Private {

// NORMAL has no case of its own: 3 and a stray 42 both reach the default and give Level::Normal.
tp::Level levelOf(int priority)
{
  switch (priority) {
  case IDLE: return tp::Level::Idle;
  case LOW: return tp::Level::Low;
  case BELOW_NORMAL: return tp::Level::BelowNormal;
  case ABOVE_NORMAL: return tp::Level::AboveNormal;
  case HIGH: return tp::Level::High;
  case REALTIME: return tp::Level::Realtime;
  default: return tp::Level::Normal;
  }
}

Priority priorityOf(tp::Level level)
{
  switch (level) {
  case tp::Level::Idle: return IDLE;
  case tp::Level::Low: return LOW;
  case tp::Level::BelowNormal: return BELOW_NORMAL;
  case tp::Level::Normal: return NORMAL;
  case tp::Level::AboveNormal: return ABOVE_NORMAL;
  case tp::Level::High: return HIGH;
  case tp::Level::Realtime: return REALTIME;
  }
  // Reached only by a value that is no enumerator; with no default above, compilers can warn when
  // a new level lacks a case.
  return NORMAL;
}

} // namespace Private

std::string priorityName(int priority)
{
  switch (priority) {
  case IDLE: return "IDLE";
  case LOW: return "LOW";
  case BELOW_NORMAL: return "BELOW_NORMAL";
  case NORMAL: return "NORMAL";
  case ABOVE_NORMAL: return "ABOVE_NORMAL";
  case HIGH: return "HIGH";
  case REALTIME: return "REALTIME";
  default: return "UNKNOWN";
  }
}

Priority thisThreadPriority()
{
  tp::Level level = tp::Level::Normal;
  return tp::threadLevel(level) ? priorityOf(level) : NORMAL;
}

void setThreadPriority(int priority)
{
  const std::string thread = DEBUG_CODE_LOCATION.threadName();
  Debug::logMessage("Setting priority of " + thread + " to " + priorityName(priority), DEBUG_CODE_LOCATION);
  const tp::Outcome outcome = tp::setThreadLevel(levelOf(priority));
  if (outcome.clamped)
    Debug::logMessage("WARNING: Priority " + priorityName(priority) + " is not permitted for " + thread +
                          ", using " + priorityName(priorityOf(outcome.applied)),
                      DEBUG_CODE_LOCATION);
}

Priority thisProcessPriority()
{
  tp::Level level = tp::Level::Normal;
  if (tp::processLevel(level))
    return priorityOf(level);
  Debug::logMessage("WARNING: Could not retrieve Process Priority", DEBUG_CODE_LOCATION);
  return NORMAL;
}

void setProcessPriority(int priority)
{
  const tp::Outcome outcome = tp::setProcessLevel(levelOf(priority));
  // A clamp takes the warning path as well, so the success line appears only when exactly the
  // requested level was set.
  if (outcome.error == 0 && !outcome.clamped) {
    Debug::logMessage("Set process priority to " + priorityName(priority), DEBUG_CODE_LOCATION);
    return;
  }
  Debug::logMessage("WARNING: Could not set process priority to " + priorityName(priority), DEBUG_CODE_LOCATION);
}

void msleep(int milliseconds)
{
  // Returning before sleep_for means that msleep(0) is no interruption point: a pending request
  // stays pending.
  if (milliseconds <= 0)
    return;
  boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds));
}

} // namespace Thread
