#include "posekit/foundation/detail/LifetimeTracker.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace ov::pattern::singleton::detail {
namespace {

struct TrackerList
{
  std::vector<LifetimeTracker*> trackers; // descending longevity
  bool handlerRegistered = false;
};

// Never destroyed: the at-exit handler and singletons created while it runs
// (or later, by other exit-time destructors) must always find it.
TrackerList& trackerList()
{
  static TrackerList* list = new TrackerList;
  return *list;
}

void destroyAllTrackers()
{
  TrackerList& list = trackerList();
  // The count is read again on every pass: a singleton created by a
  // destructor running here is destroyed in its longevity place.
  while (!list.trackers.empty()) {
    LifetimeTracker* last = list.trackers.back();
    list.trackers.pop_back();
    delete last;
  }
}

} // namespace

LifetimeTracker::~LifetimeTracker() = default;

void reserveTracker()
{
  TrackerList& list = trackerList();
  list.trackers.reserve(list.trackers.size() + 1);
}

void insertTracker(LifetimeTracker* tracker) noexcept
{
  TrackerList& list = trackerList();
  // First element with a smaller longevity: equal longevities keep their
  // registration order, so the last registered is destroyed first.
  const auto position =
      std::upper_bound(list.trackers.begin(), list.trackers.end(), tracker,
                       [](const LifetimeTracker* a, const LifetimeTracker* b) {
                         return a->longevity() > b->longevity();
                       });
  list.trackers.insert(position, tracker); // capacity reserved: cannot throw
  if (!list.handlerRegistered) {
    std::atexit(&destroyAllTrackers);
    list.handlerRegistered = true;
  }
}

} // namespace ov::pattern::singleton::detail
