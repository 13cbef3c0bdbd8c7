#pragma once
// Events of the system that a program reacts to, the stand-in for the power
// broadcasts and session notifications that a Windows program's window
// receives: the system is about to sleep, and it has woken up again; the
// user's session is locked or unlocked, loses or regains the console, or ends.
//
// On Linux they are logind's: PrepareForSleep(true) and PrepareForSleep(false)
// of org.freedesktop.login1.Manager on the system bus. Logind waits before
// sleeping for the "delay" inhibitors taken from it (at most its
// InhibitDelayMaxSec), so a program that must finish work first takes one and
// releases it when the work is done. The session events (makeSessionEvents)
// are the Lock and Unlock signals of the process's own logind session and its
// Active property turning false and true; the end of the session is SIGTERM,
// which the session's end sends to its processes.
//
// Tests use FakeSystemEvents (systemevents/fake), which raises events on
// demand and records the inhibitors.

#include <functional>
#include <memory>
#include <string>

namespace platform::systemevents {

enum class SystemEvent {
  Suspend,         ///< the system is about to sleep
  Resume,          ///< the system has woken up
  SessionLock,     ///< the user's session was locked
  SessionUnlock,   ///< the user's session was unlocked
  SessionInactive, ///< the session lost the console (another session became active)
  SessionActive,   ///< the session has the console again
  SessionEnd       ///< the session ends: the process is asked to terminate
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

/// The session events of the process's own logind session, on the system bus
/// or the bus at busAddress (tests), and SIGTERM as the session's end. The
/// session is logind's "auto" session of the caller, else $XDG_SESSION_ID's;
/// without a bus or a session it logs one line and reports no session
/// changes. SIGTERM is followed while the object lives (its earlier handling
/// comes back with the object's end) through TerminationSignals, of which one
/// lives at a time in a process; a second logs that and leaves SIGTERM alone.
/// Takes no inhibitor.
std::unique_ptr<SystemEvents> makeSessionEvents(LogLine log, const std::string& busAddress = {});

} // namespace platform::systemevents
