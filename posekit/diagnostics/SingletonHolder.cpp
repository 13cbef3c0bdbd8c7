#include "posekit/diagnostics/SingletonHolder.h"

#include <cstdlib>
#include <stdexcept>

namespace Pattern::Singleton::Detail {

namespace {
// Ordered by longevity, largest first; changed under the creation mutex or at
// exit. A plain array grown one slot at a time, as the at-exit walk shrinks it.
LifetimeTracker** trackerArray = nullptr;
unsigned trackerCount = 0;
bool atExitRegistered = false;

void atExit() { destroyAllTrackers(); }
} // namespace

LifetimeTracker::~LifetimeTracker() noexcept(false) = default;

std::recursive_mutex& creationMutex()
{
  static std::recursive_mutex* const mutex = new std::recursive_mutex;
  return *mutex;
}

CreationLock::CreationLock() { creationMutex().lock(); }
CreationLock::~CreationLock() { creationMutex().unlock(); }

void growTrackerArray()
{
  void* grown = std::realloc(static_cast<void*>(trackerArray), sizeof(LifetimeTracker*) * (trackerCount + 1));
  if (!grown)
    throw std::bad_alloc();
  trackerArray = static_cast<LifetimeTracker**>(grown);
}

void insertLifetimeTracker(LifetimeTracker* tracker)
{
  // Upper bound under "comes before when its longevity is greater": equal
  // longevities keep their insertion order, the newer after the older.
  unsigned position = 0;
  while (position < trackerCount && !(tracker->longevity > trackerArray[position]->longevity))
    ++position;
  for (unsigned i = trackerCount; i > position; --i)
    trackerArray[i] = trackerArray[i - 1];
  trackerArray[position] = tracker;
  ++trackerCount;
  if (!atExitRegistered) {
    atExitRegistered = true;
    std::atexit(&atExit);
  }
}

void destroyAllTrackers()
{
  // A destroyer may bring back a Phoenix object and so add a tracker: the count
  // is read again after every deletion.
  while (trackerCount > 0) {
    LifetimeTracker* tracker = trackerArray[trackerCount - 1];
    --trackerCount;
    if (trackerCount == 0) {
      std::free(static_cast<void*>(trackerArray));
      trackerArray = nullptr;
    } else if (void* shrunk = std::realloc(static_cast<void*>(trackerArray), sizeof(LifetimeTracker*) * trackerCount)) {
      trackerArray = static_cast<LifetimeTracker**>(shrunk);
    }
    // An exception leaving an at-exit function would end the process at once
    // and leave every remaining object undestroyed; the remaining ones still go.
    try {
      delete tracker;
    } catch (...) {
    }
  }
}

void throwDeadReference() { throw std::logic_error("Dead Reference Detected"); }
void throwAlreadyCreating() { throw std::logic_error("Already creating instance of class"); }
void throwAlreadyDestroyed() { throw std::logic_error("Singleton already destroyed"); }

} // namespace Pattern::Singleton::Detail
