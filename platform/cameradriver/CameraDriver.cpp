#include "platform/cameradriver/CameraDriver.h"

#include <atomic>
#include <cstring>

namespace platform::cameradriver {

namespace {
std::atomic<Driver*> installedDriver{nullptr};
std::atomic<DialogLibrary*> installedDialogLibrary{nullptr};
} // namespace

std::string boundedText(const char* text, std::size_t capacity)
{
  if (text == nullptr)
    return std::string();
  const void* zero = std::memchr(text, 0, capacity);
  const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : capacity;
  return std::string(text, length);
}

Driver* loadDriver() noexcept
{
  return installedDriver.load();
}

DialogLibrary* loadDialogLibrary() noexcept
{
  return installedDialogLibrary.load();
}

void installDriverForTesting(Driver* driver) noexcept
{
  installedDriver.store(driver);
}

void installDialogLibraryForTesting(DialogLibrary* library) noexcept
{
  installedDialogLibrary.store(library);
}

} // namespace platform::cameradriver
