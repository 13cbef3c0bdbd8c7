// The display side's settings reader on arbitrary bytes: no crash, the
// numbers stay finite, and a value set is the value read back, with every
// other line's value unchanged.
#include "platform/settingsstore/SettingsStore.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using namespace platform::settingsstore;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SettingsText text(bytes);
  const auto xoffadd = text.value(kXoffAddName);
  if (xoffadd && !std::isfinite(parseCDecimal(*xoffadd)))
    std::abort();
  if (const auto user = text.value(kUserCountName))
    (void)parseUnsigned(*user);
  if (!std::isfinite(parseCDecimal(bytes)))
    std::abort();

  // The store writes a changed text only when it stays within the read limit.
  text.set(kUserCountName, "1");
  const std::string written = text.bytes();
  if (written.size() > kMaxFileBytes)
    return 0;
  const SettingsText again(written);
  if (again.value(kUserCountName) != std::optional<std::string>("1") ||
      again.value(kXoffAddName) != xoffadd)
    std::abort();
  return 0;
}
