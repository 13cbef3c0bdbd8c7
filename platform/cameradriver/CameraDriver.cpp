/*
 * Hands out the process's camera driver and dialog library: an installed test object comes first,
 * else a library that is bound on demand and kept. The installed pointers are atomics, read before
 * the mutex is taken; the bound and retired libraries and the look-once flag are guarded by that
 * mutex. The file to open is worked out anew at each binding attempt.
 */
#include "platform/cameradriver/CameraDriver.h"

#include "platform/cameradriver/LibraryDriver.h"
#include "platform/environment/Environment.h"
#include "platform/settingsstore/SettingsStore.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::cameradriver {

namespace {

std::atomic<Driver*> installedDriver{nullptr};
std::atomic<DialogLibrary*> installedDialogLibrary{nullptr};

struct Libraries
{
  std::mutex mutex;
  std::unique_ptr<detail::BoundLibrary<Driver>> driver;
  bool dialogsLookedFor = false;
  std::unique_ptr<detail::BoundLibrary<DialogLibrary>> dialogs;
  // Libraries forgotten by tests stay open: what they handed out may still be called.
  std::vector<std::unique_ptr<detail::BoundLibrary<Driver>>> retiredDrivers;
  std::vector<std::unique_ptr<detail::BoundLibrary<DialogLibrary>>> retiredDialogs;
};

Libraries& libraries()
{
  // Never destroyed: objects destroyed at exit may still call into a bound library.
  static Libraries* const state = new Libraries;
  return *state;
}

std::string chosenPath(const char* variable, const char* setting, const char* name)
{
  // An empty value counts as unset and falls through to the next source.
  if (const auto value = environment::variable(variable); value && !value->empty())
    return *value;
  if (const auto value = settingsstore::SettingsStore().readText(setting); value && !value->empty())
    return *value;
  return name;
}

} // namespace

std::string boundedText(const char* text, std::size_t capacity)
{
  if (text == nullptr)
    return std::string();
  const void* zero = std::memchr(text, 0, capacity);
  // Without a zero in range the whole capacity is taken: with capacity 4, "ab" gives 2 bytes and
  // "abcdef" gives "abcd".
  const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : capacity;
  return std::string(text, length);
}

std::string driverLibraryPath()
{
  return chosenPath(kDriverLibraryVariable, kDriverLibrarySetting, kDriverLibraryName);
}

std::string dialogLibraryPath()
{
  return chosenPath(kDialogLibraryVariable, kDialogLibrarySetting, kDialogLibraryName);
}

Driver* loadDriver(std::string* refusal) noexcept
{
  if (refusal != nullptr)
    refusal->clear();
  if (Driver* installed = installedDriver.load())
    return installed;
  try {
    Libraries& state = libraries();
    const std::lock_guard<std::mutex> lock(state.mutex);
    // A failed binding leaves this null, so the next call tries again.
    if (!state.driver) {
      std::string why;
      state.driver = detail::bindDriverLibrary(driverLibraryPath(), why);
      if (refusal != nullptr)
        *refusal = why;
    }
    return state.driver ? state.driver->library.get() : nullptr;
  } catch (...) {
    // The function is noexcept, so an exception on the way, such as one for lack of memory, is
    // answered as no driver.
    return nullptr;
  }
}

DialogLibrary* loadDialogLibrary(std::string* refusal) noexcept
{
  if (refusal != nullptr)
    refusal->clear();
  if (DialogLibrary* installed = installedDialogLibrary.load())
    return installed;
  try {
    Libraries& state = libraries();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.dialogsLookedFor) {
      // Set before the attempt, so that one which fails or throws is not repeated; later calls
      // then return null with an empty refusal.
      state.dialogsLookedFor = true;
      std::string why;
      state.dialogs = detail::bindDialogLibrary(dialogLibraryPath(), why);
      if (refusal != nullptr)
        *refusal = why;
    }
    return state.dialogs ? state.dialogs->library.get() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

void installDriverForTesting(Driver* driver) noexcept
{
  installedDriver.store(driver);
}

void installDialogLibraryForTesting(DialogLibrary* library) noexcept
{
  installedDialogLibrary.store(library);
}

void forgetLibrariesForTesting() noexcept
{
  Libraries& state = libraries();
  const std::lock_guard<std::mutex> lock(state.mutex);
  try {
    // The move leaves the pointer null, which is what makes the next loadDriver bind again.
    if (state.driver)
      state.retiredDrivers.push_back(std::move(state.driver));
    if (state.dialogs)
      state.retiredDialogs.push_back(std::move(state.dialogs));
  } catch (...) {
    // Out of memory: the library is left bound.
  }
  state.dialogsLookedFor = false;
}

} // namespace platform::cameradriver
