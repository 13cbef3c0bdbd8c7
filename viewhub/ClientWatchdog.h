#pragma once
// The tracking server's client watchdog: once a second it checks which
// registered clients still run.

#include "viewhub/ClientList.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace viewhub {

/// Checks the clients at once, on the thread that makes it, and then every
/// period on a thread of its own. In each round, unless the server is
/// closing: gone clients leave the list, the user count is lowered to the
/// number of live clients, and when none is left a teardown is requested
/// (the request only posts it to the server's main loop; every round without
/// a live client requests again, and the server runs at most one teardown).
///
/// The hooks are called on the maker's thread for the first round and on the
/// watchdog's thread afterwards, and must not block.
class ClientWatchdog
{
public:
  struct Hooks
  {
    std::function<bool()> closing;
    std::function<void(int live)> lowerUserCount;
    std::function<void()> requestTeardown;
  };

  ClientWatchdog(ClientList& clients, Hooks hooks, ClientList::Check check, ClientList::Log log,
                 std::chrono::milliseconds period = std::chrono::seconds(1));
  /// Stops the thread and waits for it.
  ~ClientWatchdog();
  ClientWatchdog(const ClientWatchdog&) = delete;
  ClientWatchdog& operator=(const ClientWatchdog&) = delete;

  /// Ends the thread after its current round; again does nothing.
  void stop();
  /// Runs the next round now instead of at the end of the period (a client
  /// has just left the bus).
  void checkNow();

private:
  void run();
  void round();

  ClientList& _clients;
  Hooks _hooks;
  ClientList::Check _check;
  ClientList::Log _log;
  std::chrono::milliseconds _period;
  std::mutex _mutex;
  std::condition_variable _wake;
  bool _stopping = false;
  bool _checkNow = false;
  std::thread _thread;
};

} // namespace viewhub
