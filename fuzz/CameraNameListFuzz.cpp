// Feeds arbitrary bytes to the reader of the camera white and black lists,
// text files that users edit by hand. Any input must give names that are
// neither empty nor comments and hold no line end: never a crash, a hang or
// an exception.

#include "posekit/videopipe/capture/CameraNameList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const QStringList names =
      DirectShow::Private::parseCameraNameList(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const QString& name : names)
    if (name.isEmpty() || name.startsWith(QLatin1Char('#')) || name.contains(QLatin1Char('\n')))
      std::abort();
  return 0;
}
