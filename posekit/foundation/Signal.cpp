/*
 * Holds the non-template part of signals and slots: direct delivery, a slot's list of signals, and
 * error reporting. The list takes no lock itself; SlotImpl locks around each call. Connecting adds
 * an entry, and ending the connection removes it.
 */
#include "posekit/foundation/Signal.h"

#include "posekit/foundation/DestructorLogging.h"
#include "platform/debugoutput/DebugOutput.h"

#include <algorithm>

namespace ov::pattern::signalslot {

namespace policy {

ConnectionPolicy::~ConnectionPolicy() = default;

// An exception from the slot passes straight through to doSend, which ends the send.
void DirectConnection::call(const std::function<void()>& packagedCall) { packagedCall(); }

ConnectionPolicy* DirectConnection::clone() const { return new DirectConnection(*this); }

} // namespace policy

namespace detail {

SignalImplRoot::~SignalImplRoot() = default;

SlotImplRoot::~SlotImplRoot() = default;

void Signals::add(const SignalOwner& signal)
{
  // doConnectSlot returns early for a slot it already holds, so a repeated connect does not get
  // here.
  OV_PRECONDITION(std::find(_signals.begin(), _signals.end(), signal) == _signals.end());
  _signals.push_back(Entry{signal, false});
}

void Signals::remove(const SignalOwner& signal)
{
  const auto i = std::find(_signals.begin(), _signals.end(), signal);
  OV_PRECONDITION(i != _signals.end());
  _signals.erase(i);
}

bool Signals::hasUnvisited() const
{
  return std::any_of(_signals.begin(), _signals.end(),
                     [](const Entry& entry) { return !entry.visited; });
}

Signals::SignalOwner Signals::takeUnvisited()
{
  for (Entry& entry : _signals) {
    if (!entry.visited) {
      // Marked before it is returned, because a signal that is sending only queues the
      // disconnection and stays listed; without the mark, the loop in ~Slot would get the same
      // signal again.
      entry.visited = true;
      return entry.signal;
    }
  }
  return nullptr;
}

void reportDestructorCheck(const char* expression, int line, const char* file,
                           const char* function) noexcept
{
  // Thrown and caught on the spot to obtain an exception object for the log.
  try {
    ov::debug::detail::throwCheckconditionFailed(expression, line, file, function);
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

void nestedSendRefused() noexcept { ::platform::debugoutput::breakIfDebuggerAttached(); }

void throwSlotThrew(const std::exception& e)
{
  throw ov::debug::detail::PostconditionException(
      ov::string::String("Slots are not allowed to thow exceptions") +
          ov::string::String(e.what()),
      ov::exception::SourceLocation(__LINE__, __FILE__,
                                    "ov::pattern::signalslot::detail::SignalImplBase::doSend"));
}

} // namespace detail

} // namespace ov::pattern::signalslot
