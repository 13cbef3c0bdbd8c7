#pragma once
// Waits, bounded, for something another thread does.

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

/// Polls the predicate every millisecond until it holds or the time limit
/// has passed; returns whether it held.
inline bool eventually(const std::function<bool()>& predicate,
                       std::chrono::milliseconds limit = std::chrono::seconds(10))
{
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace testing_support
