// Feeds arbitrary bytes to the raw 12-bit sequence stream, in memory: the
// header, then every frame. Any input must end in an opened stream or the
// reader's error; a frame must read, or end the stream, or fail the 12-bit
// check - never a crash, an overrun, a huge allocation or another exception.
//
// Seeds: Hd3StreamSeeds/ (valid files: one and three frames, a width with a
// row tail, k = 0 and a trailing remainder).

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/videopipe/FileReaderInterface.h"
#include "posekit/videopipe/HD3Stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static ov::debug::log::testing::ScopedLoggingLevel quiet(-1);
  VideoSourcePack::HD3Stream stream;
  try {
    stream.open(std::make_unique<std::istringstream>(
                    std::string(reinterpret_cast<const char*>(data), size)),
                QStringLiteral("fuzz.hd3"));
  } catch (const Debug::Error<VideoSourcePack::FileReaderInterface>&) {
    return 0;
  } catch (const Debug::FatalProgramError&) {
    return 0; // the first frame is not 12-bit
  }
  if (stream.size()[0] < 1 || stream.size()[0] > 16384 || stream.size()[1] < 1 ||
      stream.size()[1] > 16384 || stream.numFrames() < 1)
    std::abort();
  auto image = ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(0, 0));
  for (int expected = 0; expected < stream.numFrames(); ++expected) {
    try {
      const int index = stream.readFrame(*image);
      if (index != expected)
        std::abort();
    } catch (const Debug::FatalProgramError&) {
      break;
    }
    if (image->size() != stream.size())
      std::abort();
  }
  return 0;
}
