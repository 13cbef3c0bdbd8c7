/*
 * Keeps the starts as runs of connection and count, with _total always equal to the sum of the
 * counts and no run left at zero. Closing, dropping and lowering each adjust both under the one
 * mutex.
 */
#include "viewhub/ConnectionStarts.h"

#include <algorithm>

namespace viewhub {

void ConnectionStarts::add(const std::string& connection)
{
  std::lock_guard lock(_mutex);
  if (!_runs.empty() && _runs.back().first == connection)
    ++_runs.back().second;
  else
    _runs.emplace_back(connection, 1);
  ++_total;
}

int ConnectionStarts::closeOne(const std::string& connection)
{
  std::lock_guard lock(_mutex);
  const auto latest = std::find_if(_runs.rbegin(), _runs.rend(),
                                   [&](const auto& run) { return run.first == connection; });
  if (latest == _runs.rend())
    return -1;
  // A reverse iterator's base lies one element further on, so the next one's base is the run
  // itself.
  if (--latest->second == 0)
    _runs.erase(std::next(latest).base());
  return --_total;
}

int ConnectionStarts::drop(const std::string& connection)
{
  std::lock_guard lock(_mutex);
  int dropped = 0;
  std::erase_if(_runs, [&](const auto& run) {
    if (run.first != connection)
      return false;
    dropped += run.second;
    return true;
  });
  _total -= dropped;
  return dropped;
}

void ConnectionStarts::lowerTo(int count)
{
  std::lock_guard lock(_mutex);
  while (_total > count && !_runs.empty()) {
    // Takes no more than the last run holds. With A 2, B 3 and count 1, the first pass ends 3 of B
    // and the second 1 of A. A negative count acts as 0.
    const int ended = std::min(_total - std::max(count, 0), _runs.back().second);
    _runs.back().second -= ended;
    _total -= ended;
    if (_runs.back().second == 0)
      _runs.pop_back();
  }
}

int ConnectionStarts::total() const
{
  std::lock_guard lock(_mutex);
  return _total;
}

} // namespace viewhub
