#pragma once
// Events of the system that a program reacts to, the stand-in for the power
// broadcasts that a Windows program's window receives: the system is about
// to sleep, and it has woken up again.
//
// On Linux they are logind's: PrepareForSleep(true) and PrepareForSleep(false)
// of org.freedesktop.login1.Manager on the system bus. Logind waits before
// sleeping for the "delay" inhibitors taken from it (at most its
// InhibitDelayMaxSec), so a program that must finish work first takes one and
// releases it when the work is done.
//
// Tests use FakeSystemEvents (systemevents/fake), which raises events on
// demand and records the inhibitors.

#include <functional>
#include <memory>
#include <string>

namespace platform::systemevents {

enum class SystemEvent {
  Suspend, ///< the system is about to sleep
  Resume   ///< the system has woken up
};

/// What an inhibitor holds back, and for whom.
struct InhibitorRequest
{
  std::string what; ///< "sleep", "shutdown", ... (colon-separated)
  std::string who;  ///< the program, as the user should read it
  std::string why;  ///< the reason, as the user should read it
  std::string mode; ///< "delay" or "block"
};

/// The system's events and inhibitors.
///
/// Bound to the thread that made it: the handler runs there, from that
/// thread's Qt event loop, and every call is made there.
class SystemEvents
{
public:
  using Handler = std::function<void(SystemEvent)>;

  virtual ~SystemEvents() = default;

  /// The handler of later events (empty: none).
  virtual void setHandler(Handler handler) = 0;
  /// Takes an inhibitor. true when one is held afterwards (an inhibitor held
  /// already stays and answers true).
  virtual bool takeInhibitor(const InhibitorRequest& request) = 0;
  /// Releases the inhibitor held; nothing without one.
  virtual void releaseInhibitor() = 0;
  virtual bool holdsInhibitor() const = 0;
};

/// Logs one line of the back end.
using LogLine = std::function<void(const std::string& line)>;

/// The logind back end, on the system bus, or on the bus at busAddress (a
/// D-Bus address, for tests). Without such a bus it logs one line, reports
/// no events and takes no inhibitor. A failed inhibitor request is logged.
std::unique_ptr<SystemEvents> makeLogindEvents(LogLine log, const std::string& busAddress = {});

} // namespace platform::systemevents
