// Feeds arbitrary bytes to the lens-parameter document reader. Any input
// must end in lens parameters or the reader's LoadException: never a crash,
// a hang, an overrun or another exception.
//
// Input: bit 0 of byte 0 picks a device that cannot tell its size, the rest
// is the document.
//
// Seeds: LensParametersSeeds/ (complete documents of versions 1.0 and 1.1,
// prefixed names, a root inside the root); dictionary: LensParametersFuzz.dict.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/image/LensParametersLoader.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  try {
    if ((data[0] & 1) != 0) {
      ov::test::SequentialReadDevice device(bytes);
      ov::image::coords::doLoadXML(device);
    } else {
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::ReadOnly);
      ov::image::coords::doLoadXML(buffer);
    }
  } catch (const ov::exception::LoadException&) {
  }
  return 0;
}
