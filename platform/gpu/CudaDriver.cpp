/*
 * Finds the table of CUDA driver functions that cudaDriver() hands out. The usual path binds the
 * system library once through processDriver; the testing functions place an override in front of
 * it. Readers go through atomics without locking, while writers take the mutex in Override and
 * raise the generation after each change.
 */
#include "platform/gpu/CudaDriver.h"

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#ifndef PK_GPU_DEVICE_CODE
// With 0, processDriver leaves the library unopened. bindDriverLibrary does not look at this
// setting.
#define PK_GPU_DEVICE_CODE 0
#endif

namespace platform::gpu {

namespace {

// The one name the driver's library goes by on Linux.
constexpr const char* kDriverLibrary = "libcuda.so.1";

// There is no destructor that closes the handle, so destroying this record leaves the library
// loaded.
struct BoundLibrary
{
  void* handle = nullptr;
  CudaDriverApi table;
};

// Opens `path` and looks up every entry point. The library stays open for the rest of
// the process: tables handed out point into it.
std::unique_ptr<BoundLibrary> bind(const std::string& path, std::string* why)
{
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (why != nullptr) {
      const char* error = ::dlerror();
      *why = error != nullptr ? error : "cannot open " + path;
    }
    return nullptr;
  }
  auto bound = std::make_unique<BoundLibrary>();
  bound->handle = handle;
  bool complete = true;
// Expanded once per entry point. The first missing symbol clears complete, which skips the
// remaining lookups and keeps that symbol's name in why.
#define PK_CUDA_DRIVER_BIND(member, symbol, ...)                                                   \
  if (complete) {                                                                                  \
    void* address = ::dlsym(handle, symbol);                                                       \
    if (address == nullptr) {                                                                      \
      complete = false;                                                                            \
      if (why != nullptr)                                                                          \
        *why = path + " has no entry point " symbol;                                               \
    } else {                                                                                       \
      bound->table.member = reinterpret_cast<detail::EntryPoint<__VA_ARGS__>>(address);            \
    }                                                                                              \
  }
  PK_CUDA_DRIVER_ENTRY_POINTS(PK_CUDA_DRIVER_BIND)
#undef PK_CUDA_DRIVER_BIND
  if (!complete) {
    ::dlclose(handle);
    return nullptr;
  }
  return bound;
}

const CudaDriverApi* processDriver() noexcept
{
  static std::once_flag once;
  static const CudaDriverApi* table = nullptr;
  std::call_once(once, [] {
    if (!PK_GPU_DEVICE_CODE)
      return;
    // An exception must not leave this noexcept function. Catching it inside the callback also
    // lets call_once count as done, so the failure is final.
    try {
      static std::unique_ptr<BoundLibrary> library = bind(kDriverLibrary, nullptr);
      if (library)
        table = &library->table;
    } catch (...) {
      table = nullptr;
    }
  });
  return table;
}

struct Override
{
  std::mutex mutex;
  bool active = false;
  const CudaDriverApi* table = nullptr;
  // Libraries bound by path stay open: a test's objects may still point into them.
  std::vector<std::unique_ptr<BoundLibrary>> libraries;
};

Override& override_state()
{
  static Override state;
  return state;
}

std::atomic<bool> g_override_active{false};
std::atomic<const CudaDriverApi*> g_override_table{nullptr};
// Raised after the table and flag are stored, so a reader that sees the new number also sees that
// change. One install and one removal take it from 0 to 2.
std::atomic<unsigned> g_generation{0};

} // namespace

const CudaDriverApi* cudaDriver() noexcept
{
  // The flag is separate from the table because an active override with a null table means "no
  // driver", not a return to the process's binding.
  if (g_override_active.load(std::memory_order_acquire))
    return g_override_table.load(std::memory_order_acquire);
  return processDriver();
}

unsigned cudaDriverGeneration() noexcept
{
  return g_generation.load(std::memory_order_acquire);
}

namespace testing {

void installDriverTable(const CudaDriverApi* table) noexcept
{
  Override& state = override_state();
  const std::lock_guard<std::mutex> guard(state.mutex);
  // The table goes in before the flag, so a reader that sees this flag set does not pick up an
  // older table.
  g_override_table.store(table, std::memory_order_release);
  g_override_active.store(true, std::memory_order_release);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

void removeDriverTable() noexcept
{
  Override& state = override_state();
  const std::lock_guard<std::mutex> guard(state.mutex);
  // The flag is cleared first, so readers arriving afterwards use the process's binding instead of
  // the null stored next.
  g_override_active.store(false, std::memory_order_release);
  g_override_table.store(nullptr, std::memory_order_release);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

bool bindDriverLibrary(const std::string& path, std::string* why)
{
  std::unique_ptr<BoundLibrary> library = bind(path, why);
  const CudaDriverApi* table = nullptr;
  if (library) {
    Override& state = override_state();
    const std::lock_guard<std::mutex> guard(state.mutex);
    // The record lives on the heap, so this address stays valid when the unique_ptr moves into the
    // vector.
    table = &library->table;
    state.libraries.push_back(std::move(library));
  }
  // The guard above has ended by now; installDriverTable locks the same non-recursive mutex and
  // would deadlock otherwise. After a failed bind the table is null, which installs "no driver".
  installDriverTable(table);
  return table != nullptr;
}

} // namespace testing

} // namespace platform::gpu
