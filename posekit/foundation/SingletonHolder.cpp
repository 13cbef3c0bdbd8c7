#include "posekit/foundation/SingletonHolder.h"

#include <stdexcept>

namespace ov::pattern::singleton::detail {

std::recursive_mutex& singletonMutex()
{
  // Never destroyed, so that objects first created by exit-time destructors
  // still find it.
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

void throwNotInitialized()
{
  throw std::logic_error("Foundation library not initialized before Singleton was accessed");
}

void throwDeadReference() { throw std::logic_error("Dead Reference Detected"); }

void throwAlreadyCreating() { throw std::logic_error("Already creating instance of class"); }

void throwAlreadyDestroyed() { throw std::logic_error("Singleton already destroyed"); }

} // namespace ov::pattern::singleton::detail
