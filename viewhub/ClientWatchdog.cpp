/*
 * Runs rounds that prune the client list and report the result through the hooks. The constructor
 * runs the first round itself and only then starts the thread, so rounds never overlap. The mutex
 * guards just the two wake flags, not the round.
 */
#include "viewhub/ClientWatchdog.h"

namespace viewhub {

ClientWatchdog::ClientWatchdog(ClientList& clients, Hooks hooks, ClientList::Check check,
                               ClientList::Log log, std::chrono::milliseconds period)
    : _clients(clients), _hooks(std::move(hooks)), _check(std::move(check)),
      _log(std::move(log)), _period(period)
{
  // The first round before the maker goes on: a run is complete only once
  // its clients have been looked at.
  round();
  _thread = std::thread([this] { run(); });
}

ClientWatchdog::~ClientWatchdog()
{
  stop();
}

void ClientWatchdog::stop()
{
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's test of
    // the flag and its wait.
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  if (_thread.joinable())
    _thread.join();
}

void ClientWatchdog::checkNow()
{
  {
    std::lock_guard lock(_mutex);
    _checkNow = true;
  }
  _wake.notify_all();
}

void ClientWatchdog::round()
{
  if (_hooks.closing())
    return;
  const int live = _clients.prune(_check, _log);
  _hooks.lowerUserCount(live);
  // Asked again because closing may have begun while the clients were being checked.
  if (live == 0 && !_hooks.closing())
    _hooks.requestTeardown();
}

void ClientWatchdog::run()
{
  for (;;) {
    std::unique_lock lock(_mutex);
    _wake.wait_for(lock, _period, [this] { return _stopping || _checkNow; });
    if (_stopping)
      return;
    // Cleared before the round, so a checkNow that arrives during it brings another round at once.
    // The lock is released so that stop and checkNow need not wait for the round.
    _checkNow = false;
    lock.unlock();
    round();
  }
}

} // namespace viewhub
