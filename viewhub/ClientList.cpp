/*
 * Keeps the registered process ids in order together with one watch per distinct process. Each
 * watch counts how often its process is listed, and a watch goes when that count reaches zero or
 * its process is gone, so the list and the map must change together. The public methods take the
 * mutex; removeGone and removeEntry expect it held, since locking it twice would deadlock.
 */
#include "viewhub/ClientList.h"

#include <cstring>

namespace viewhub {

using platform::processwatch::Liveness;

bool ClientList::add(std::uint32_t pid)
{
  std::lock_guard lock(_mutex);
  // Ended clients go first: each holds a process descriptor.
  removeGone({}, {});
  // A repeat of the last entry passes even when full: the list grows by one, and the loop below
  // shrinks it again. With capacity 3 and A, B, A listed, adding C drops the first A and leaves B,
  // A, C.
  if (_entries.size() >= _capacity && !(_entries.back() == pid)) {
    // Room from the oldest entry whose process is listed again later: such
    // an entry only repeats a client that stays watched.
    std::size_t oldest = 0;
    while (oldest < _entries.size() && _watches.at(_entries[oldest]).entries < 2)
      ++oldest;
    if (oldest == _entries.size())
      return false;
    removeEntry(oldest);
  }
  auto watch = _watches.find(pid);
  if (watch == _watches.end())
    watch = _watches.try_emplace(pid, pid).first;
  ++watch->second.entries;
  _entries.push_back(pid);
  // The whole list is scanned, because entries removed above can leave equal ones side by side: A,
  // B, A without B becomes A, A.
  for (std::size_t i = 1; i < _entries.size();) {
    if (_entries[i] == _entries[i - 1])
      removeEntry(i);
    else
      ++i;
  }
  return true;
}

void ClientList::removeEntry(std::size_t index)
{
  const auto watch = _watches.find(_entries[index]);
  _entries.erase(_entries.begin() + std::ptrdiff_t(index));
  if (--watch->second.entries == 0)
    _watches.erase(watch);
}

std::vector<std::uint32_t> ClientList::pids() const
{
  std::lock_guard lock(_mutex);
  return _entries;
}

std::size_t ClientList::watches() const
{
  std::lock_guard lock(_mutex);
  return _watches.size();
}

void ClientList::removeGone(const Check& check, const Log& log)
{
  for (auto it = _watches.begin(); it != _watches.end();) {
    const Liveness liveness = check ? check(it->second.process) : it->second.process.check();
    // The error text is read before the iterator moves on; an unknown client then takes the branch
    // that keeps it.
    if (liveness == Liveness::Unknown && log)
      log("client watchdog: cannot tell whether client " + std::to_string(it->first) +
          " runs (" + std::strerror(it->second.process.error()) + "); counted as alive");
    if (liveness == Liveness::Gone) {
      std::erase(_entries, it->first);
      it = _watches.erase(it);
    } else {
      ++it;
    }
  }
}

int ClientList::prune(const Check& check, const Log& log)
{
  std::lock_guard lock(_mutex);
  removeGone(check, log);
  // Counts entries, not processes: A, B, A answers 3.
  return int(_entries.size());
}

} // namespace viewhub
