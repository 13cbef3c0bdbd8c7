/*
 * Waits on a graph's event queue in a thread of its own and reports the end of playback through
 * completedSignal. Each call of main is one short pass: wait, drain the queue, return. Errors,
 * also those thrown by a directly connected slot, end the pass with a log entry.
 */
#include "posekit/videopipe/media/DirectShowEventsHandler.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/MediaEventQueue.h"

#include <string>

namespace DirectShow::Private {

namespace {

// Checked while the member is initialised, so main can use the queue without a test for null.
std::shared_ptr<MediaEventQueue> checkedQueue(std::shared_ptr<MediaEventQueue> events)
{
  if (!events)
    checkDirectShowError(E_POINTER, "Failed to get event handle: ", DEBUG_CODE_LOCATION);
  return events;
}

} // namespace

DirectShowEventsHandler::DirectShowEventsHandler(int number, std::shared_ptr<MediaEventQueue> events)
    : Thread::CleanThread("DirectShowEventsHandler" + std::to_string(number)),
      _events(checkedQueue(std::move(events)))
{
}

DirectShowEventsHandler::~DirectShowEventsHandler() = default;

void DirectShowEventsHandler::lock() { _mutex.lock(); }

void DirectShowEventsHandler::unlock() { _mutex.unlock(); }

void DirectShowEventsHandler::main()
{
  try {
    if (!_events->waitForEvent(kWaitMs))
      return;
    // Takes out whatever has queued up, as one wait may stand for several events. Codes other than
    // EC_COMPLETE are dropped.
    while (const std::optional<MediaEvent> event = _events->getEvent())
      if (event->code == EC_COMPLETE)
        completedSignal.send();
  } catch (const std::exception& e) {
    Debug::logMessage(std::string("WARNING: Error while handling graph events: ") + e.what(),
                      DEBUG_CODE_LOCATION);
  } catch (...) {
    Debug::logMessage("WARNING: Unknown error while handling graph events", DEBUG_CODE_LOCATION);
  }
}

} // namespace DirectShow::Private
