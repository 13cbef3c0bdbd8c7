#include "posekit/api/KeptObjects.h"

#include <mutex>
#include <utility>
#include <vector>

namespace ov::miravue {

namespace {

// Plain statics without destructors of their own: the list must outlive every exit
// handler, and at unload freeKeptObjects frees it with the objects.
constinit std::mutex g_keptMutex;
constinit std::vector<std::function<void()>>* g_deleters = nullptr; // guarded by g_keptMutex

} // namespace

void keepUntilUnload(std::function<void()> deleter)
{
  std::lock_guard<std::mutex> lock(g_keptMutex);
  if (!g_deleters)
    g_deleters = new std::vector<std::function<void()>>;
  g_deleters->push_back(std::move(deleter));
}

void freeKeptObjects() noexcept
{
  std::vector<std::function<void()>>* deleters = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    std::swap(deleters, g_deleters);
  }
  if (!deleters)
    return;
  for (auto deleter = deleters->rbegin(); deleter != deleters->rend(); ++deleter) {
    try {
      (*deleter)();
    } catch (...) {
      // A destructor that throws at unload: the remaining objects still go.
    }
  }
  delete deleters;
}

} // namespace ov::miravue
