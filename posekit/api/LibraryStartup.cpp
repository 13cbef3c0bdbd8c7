#include "posekit/api/LibraryStartup.h"

#include "posekit/api/ApiRegistries.h"

#include <atomic>

namespace ov::miravue {

namespace {
std::atomic<bool> g_started{false};
}

void startLibrary()
{
  if (g_started.exchange(true))
    return;
  // The C interface, last: the registries that exist from load.
  makeLoadTimeRegistries();
}

void stopLibrary()
{
  if (!g_started.exchange(false))
    return;
  // The registries go with the process's static objects, after ovAPIQuit
  // has emptied them; nothing above needs undoing yet.
}

bool libraryStarted() noexcept { return g_started.load(); }

} // namespace ov::miravue
