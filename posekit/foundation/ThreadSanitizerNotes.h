#pragma once
// What a ThreadSanitizer build (POSEKIT_TSAN) tells the sanitizer beyond what it sees itself;
// nothing in other builds.
//
// The standard mutexes' constructors and destructors tell it nothing, so it takes a mutex made
// at an address where another one lay before (on the stack, in the test before, say) for that
// one, with that one's lock order, and reports inversions between mutexes that never met.

#include <mutex>

#if defined(POSEKIT_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace ov::thread {

/// No mutex lies at address any more.
inline void forgetMutex(void* address) noexcept
{
#if defined(POSEKIT_TSAN)
  __tsan_mutex_destroy(address, 0);
#else
  static_cast<void>(address);
#endif
}

/// A standard mutex that ThreadSanitizer sees come and go: for one taken under a widely held
/// lock (a log capture's, under the logger's).
class SanitizerVisibleMutex : public std::mutex
{
public:
  SanitizerVisibleMutex() noexcept { forgetMutex(this); }
  ~SanitizerVisibleMutex() { forgetMutex(this); }
  SanitizerVisibleMutex(const SanitizerVisibleMutex&) = delete;
  SanitizerVisibleMutex& operator=(const SanitizerVisibleMutex&) = delete;
};

} // namespace ov::thread
