#pragma once
// System events for tests: the test raises them, and every inhibitor taken
// and released is recorded.
//
//   FakeSystemEvents events;
//   events.raise(SystemEvent::Suspend); // calls the handler at once
//
// Bound to one thread, like the real back end.

#include "platform/systemevents/SystemEvents.h"

#include <string>
#include <vector>

namespace platform::systemevents {

class FakeSystemEvents : public SystemEvents
{
public:
  /// Calls the handler with the event, on the calling thread.
  void raise(SystemEvent event);

  void setHandler(Handler handler) override { _handler = std::move(handler); }
  bool takeInhibitor(const InhibitorRequest& request) override;
  void releaseInhibitor() override;
  bool holdsInhibitor() const override { return _held; }

  /// Refuse every later inhibitor request.
  bool refuseInhibitors = false;
  /// In order: "take what/who/why/mode" for each inhibitor taken, "release"
  /// for each released.
  std::vector<std::string> journal;

private:
  Handler _handler;
  bool _held = false;
};

} // namespace platform::systemevents
