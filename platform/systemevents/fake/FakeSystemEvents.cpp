/*
 * Plays the system for a test: raise calls the handler directly, and the inhibitor calls switch
 * one flag and write the journal.
 */
#include "platform/systemevents/fake/FakeSystemEvents.h"

namespace platform::systemevents {

void FakeSystemEvents::raise(SystemEvent event)
{
  if (_handler)
    _handler(event);
}

bool FakeSystemEvents::takeInhibitor(const InhibitorRequest& request)
{
  if (_held)
    return true;
  // A refusal leaves no journal entry.
  if (refuseInhibitors)
    return false;
  _held = true;
  journal.push_back("take " + request.what + "/" + request.who + "/" + request.why + "/" +
                    request.mode);
  return true;
}

void FakeSystemEvents::releaseInhibitor()
{
  if (!_held)
    return;
  _held = false;
  journal.push_back("release");
}

} // namespace platform::systemevents
