#pragma once
// The tracking run's users, counted per bus connection: each client
// connection's starts end with its own closes or when it leaves the bus, and
// the server's user count is their sum.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace viewhub {

/// The starts of each connection (its unique bus name), in the order they
/// came. Thread-safe: the main thread adds and ends starts while the client
/// watchdog lowers the count on its own thread; one mutex guards them.
class ConnectionStarts
{
public:
  /// One start more for the connection.
  void add(const std::string& connection);

  /// The connection's latest start ends. The starts left in all, or -1 when
  /// the connection has none (nothing changes then).
  int closeOne(const std::string& connection);

  /// Every start of the connection ends; how many it had.
  int drop(const std::string& connection);

  /// Ends starts, the latest first, until at most count are left; never adds.
  void lowerTo(int count);

  /// The user count: the starts of every connection together.
  int total() const;

private:
  mutable std::mutex _mutex;
  // Runs of starts in the order they came: consecutive starts of one
  // connection share an entry.
  std::vector<std::pair<std::string, int>> _runs;
  int _total = 0;
};

} // namespace viewhub
