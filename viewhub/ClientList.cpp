#include "viewhub/ClientList.h"

#include <cstring>

namespace viewhub {

using platform::processwatch::Liveness;
using platform::processwatch::WatchedProcess;

void ClientList::add(std::uint32_t pid)
{
  // The watch begins outside the lock: it asks the system.
  WatchedProcess watch(static_cast<pid_t>(pid));
  std::lock_guard lock(_mutex);
  _clients.push_back(std::move(watch));
  for (std::size_t i = 1; i < _clients.size();) {
    if (_clients[i].pid() == _clients[i - 1].pid()) {
      _clients[i - 1] = std::move(_clients[i]);
      _clients.erase(_clients.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
}

std::vector<std::uint32_t> ClientList::pids() const
{
  std::lock_guard lock(_mutex);
  std::vector<std::uint32_t> out;
  out.reserve(_clients.size());
  for (const WatchedProcess& client : _clients)
    out.push_back(std::uint32_t(client.pid()));
  return out;
}

int ClientList::prune(const Check& check, const Log& log)
{
  std::lock_guard lock(_mutex);
  int alive = 0;
  for (auto it = _clients.begin(); it != _clients.end();) {
    const Liveness liveness = check ? check(*it) : it->check();
    if (liveness == Liveness::Gone) {
      it = _clients.erase(it);
      continue;
    }
    if (liveness == Liveness::Unknown && log)
      log("client watchdog: cannot tell whether client " + std::to_string(it->pid()) +
          " runs (" + std::strerror(it->error()) + "); counted as alive");
    ++alive;
    ++it;
  }
  return alive;
}

} // namespace viewhub
