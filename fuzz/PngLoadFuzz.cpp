// Feeds arbitrary bytes to the PNG reader, through memory, with its chain
// chunk. Any input must end in an image or the reader's LoadException: never
// a crash, a hang, an overrun, a huge allocation or another exception. A
// decoded image must have the size its code's planes were made for.
//
// Seeds: PngLoadSeeds/ (a small file with a chain chunk, files of each colour
// type).

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/image/png/PngLoad.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // libpng's complaints about every malformed input would flood the output.
  static ov::debug::log::testing::ScopedLoggingLevel quiet(-1);
  try {
    bool preserving = false;
    const auto image = ov::image::io::png::detail::loadImageBaseFromMemory(data, size, preserving);
    if (!image || image->cols() <= 0 || image->rows() <= 0 || image->cols() > 16384 ||
        image->rows() > 16384)
      std::abort();
  } catch (const ov::exception::LoadException&) {
  }
  return 0;
}
