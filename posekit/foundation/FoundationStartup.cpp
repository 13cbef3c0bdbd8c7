#include "posekit/foundation/FoundationStartup.h"

#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/OpenMpDefaults.h"
#include "posekit/foundation/SingletonHolder.h"
#include "posekit/foundation/ThreadRegistry.h"

#include <atomic>

namespace ov {
namespace {

std::atomic<bool> g_started{false};
std::atomic<bool> g_initialized{false};

} // namespace

void initializeFoundation()
{
  if (g_started.exchange(true, std::memory_order_acq_rel))
    return;
  ov::thread::ThreadRegistry::registerMainThread();
  ov::platform::cpuInfo(); // built once here, and logged
  ov::thread::openmp::startRuntime();
  // There is no vendor image-processing or math library to start or to give
  // allocation functions: the image code and OpenBLAS allocate for themselves.
  g_initialized.store(true, std::memory_order_release);
}

bool isFoundationInitialized() { return g_initialized.load(std::memory_order_acquire); }

namespace pattern::singleton::detail {

bool foundationInitialized() noexcept { return g_initialized.load(std::memory_order_acquire); }

} // namespace pattern::singleton::detail
} // namespace ov
