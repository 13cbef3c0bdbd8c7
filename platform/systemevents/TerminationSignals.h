#pragma once
// The requests to end that reach a program as signals: SIGTERM (the end of
// the user's session, a stopping session bus, a service manager) and SIGINT
// (Ctrl-C in a terminal), turned into calls on the program's event loop, the
// stand-in for the WM_QUERYENDSESSION and WM_CLOSE a Windows program's window
// receives.
//
// The signal handler only writes a byte into a pipe; the event loop of the
// thread that made the object reads it and calls the handler there, where
// any work may be done.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::systemevents {

enum class TerminationSignal {
  Terminate, ///< SIGTERM
  Interrupt  ///< SIGINT
};

/// "SIGTERM" or "SIGINT".
const char* terminationSignalName(TerminationSignal signal) noexcept;

/// Follows the signals while it lives; their earlier handling comes back
/// when it ends. One object at a time in a process: a second one logs that
/// and follows nothing.
///
/// Bound to the thread that made it, which must run a Qt event loop: the
/// handler runs there, once for each signal that arrives (signals that come
/// faster than the loop reads them may be reported once).
class TerminationSignals
{
public:
  using Handler = std::function<void(TerminationSignal)>;
  using LogLine = std::function<void(const std::string& line)>;

  TerminationSignals(const std::vector<TerminationSignal>& signals, Handler handler, LogLine log);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  /// Whether this object follows the signals (false for a second object, or
  /// when the pipe could not be made).
  bool following() const noexcept;

private:
  struct State;
  std::unique_ptr<State> _state;
};

} // namespace platform::systemevents
