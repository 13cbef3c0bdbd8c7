#pragma once
// The processes of the tracking server's clients, watched so that the run
// ends when none of them is left.

#include "platform/processwatch/ProcessWatch.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace viewhub {

/// The registered clients in registration order.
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

  /// Appends the process, watched from now on, then drops every entry equal
  /// to the one just before it, keeping the later watch (so one process
  /// registered twice in a row is listed once, and A, B, A stays three).
  void add(std::uint32_t pid);

  /// The listed process ids in order.
  std::vector<std::uint32_t> pids() const;

  /// Removes the clients found gone and answers how many are left alive. A
  /// client whose check fails is logged and counts as alive for this round.
  int prune(const Check& check, const Log& log);

private:
  mutable std::mutex _mutex;
  std::vector<platform::processwatch::WatchedProcess> _clients;
};

} // namespace viewhub
