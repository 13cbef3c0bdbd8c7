// Feeds arbitrary bytes to the camfovs.txt reader, a file that users edit by
// hand. Any input must give a table whose every field of view lies strictly
// between 0 and 180 degrees, and the table written back must read back with
// the same models: never a crash, a hang or an exception.

#include "posekit/cameras/detail/CameraFovTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  namespace detail = CameraPack::detail;
  const detail::FovTable table =
      detail::parseFovTable(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& entry : table)
    if (!detail::isValidFov(entry.second))
      std::abort();
  const detail::FovTable again = detail::parseFovTable(detail::formatFovTable(table));
  if (again.size() != table.size())
    std::abort();
  for (const auto& entry : again)
    if (!detail::isValidFov(entry.second) || table.count(entry.first) == 0)
      std::abort();
  return 0;
}
