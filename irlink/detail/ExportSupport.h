#pragma once
// What the exports share (private to irlink): the process-wide camera lock,
// the messages, and the search every call makes.

#include <mutex>

namespace irlink {

class CorvidCamera;

namespace detail {

/// Held around each export's camera work: the server's main thread
/// (keep-alive) and capture thread (infrared) call at the same time.
std::mutex& cameraMutex();

/// Prints a message and a line end to standard output.
void say(const char* message);

/// Finds the camera of any chip type in the '=' state; prints "Can't find
/// CorvidCamera!" when there is none.
bool findCamera(CorvidCamera& camera);

/// Runs an export's work; an exception (out of memory) answers `failure`.
template <class F> int guarded(int failure, F work) noexcept
{
  try {
    return work();
  } catch (...) {
    return failure;
  }
}

} // namespace detail
} // namespace irlink
