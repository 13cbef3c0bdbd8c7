#pragma once
// The processes of the tracking server's clients, watched so that the run
// ends when none of them is left.

#include "platform/processwatch/ProcessWatch.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace viewhub {

/// The registered clients in registration order, each process watched once
/// however often it is listed.
///
/// Thread-safe: the server's main thread adds clients while the watchdog
/// prunes them; one mutex guards the list.
class ClientList
{
public:
  /// How a client's liveness is checked (the default: its watch).
  using Check = std::function<platform::processwatch::Liveness(
      const platform::processwatch::WatchedProcess&)>;
  using Log = std::function<void(const std::string&)>;

  /// As many entries as the watchdog's process id buffer has room for.
  static constexpr std::size_t kDefaultCapacity = 2048;

  explicit ClientList(std::size_t capacity = kDefaultCapacity) : _capacity(capacity) {}

  /// Drops the clients that have ended, then appends the process and drops
  /// every entry equal to the one just before it (so one process registered
  /// twice in a row is listed once, and A, B, A stays three). A full list
  /// makes room by dropping the oldest entry of a process listed again later;
  /// when every entry is a process of its own, the process is refused: false.
  bool add(std::uint32_t pid);

  /// The listed process ids in order.
  std::vector<std::uint32_t> pids() const;
  /// The processes watched (each once), for tests of the bound.
  std::size_t watches() const;

  /// Removes the clients found gone and answers how many entries are left
  /// alive. A client whose check fails is logged and counts as alive for
  /// this round. Each process is checked once.
  int prune(const Check& check, const Log& log);

private:
  struct Watch
  {
    explicit Watch(std::uint32_t pid) : process(static_cast<pid_t>(pid)) {}
    platform::processwatch::WatchedProcess process;
    int entries = 0;
  };

  void removeGone(const Check& check, const Log& log);
  void removeEntry(std::size_t index);

  std::size_t _capacity;
  mutable std::mutex _mutex;
  std::vector<std::uint32_t> _entries;
  std::map<std::uint32_t, Watch> _watches;
};

} // namespace viewhub
