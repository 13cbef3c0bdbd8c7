#include "posekit/foundation/FoundationStartup.h"

#include "posekit/foundation/SingletonHolder.h"

#include <atomic>

namespace ov {
namespace {

std::atomic<bool> g_initialized{false};

} // namespace

void initializeFoundation()
{
  if (g_initialized.load(std::memory_order_acquire))
    return;
  g_initialized.store(true, std::memory_order_release);
}

bool isFoundationInitialized() { return g_initialized.load(std::memory_order_acquire); }

namespace pattern::singleton::detail {

bool foundationInitialized() noexcept { return g_initialized.load(std::memory_order_acquire); }

} // namespace pattern::singleton::detail
} // namespace ov
