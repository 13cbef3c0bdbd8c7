#pragma once
// A gate that test workers wait at until the test opens it, and that tells
// the test how many have arrived.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace headtracker_testing {

class Gate
{
public:
  /// Counts the arrival and waits until the gate is open.
  void pass()
  {
    std::unique_lock<std::mutex> lock(_mutex);
    ++_arrivals;
    _changed.notify_all();
    _changed.wait(lock, [this] { return _open; });
  }
  void open()
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _open = true;
    _changed.notify_all();
  }
  /// Waits (at most 10 s) until `count` arrivals; returns whether they came.
  bool awaitArrivals(int count)
  {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(10),
                             [&] { return _arrivals >= count; });
  }
  int arrivals()
  {
    std::lock_guard<std::mutex> lock(_mutex);
    return _arrivals;
  }

private:
  std::mutex _mutex;
  std::condition_variable _changed;
  int _arrivals = 0;
  bool _open = false;
};

} // namespace headtracker_testing
