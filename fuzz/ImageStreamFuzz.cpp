// Feeds arbitrary bytes to the two image readers of the model streams. Any input
// must end in an image or a library exception: never a crash, an overrun, or an
// image larger than the input can carry.
//
// Input: byte 0 picks the width of the compressed block (2..33, one unsupported),
// bit 7 of byte 1 a device that cannot tell its size, bit 0 of byte 1 the reader
// tried first; the rest is the stream.

#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageStreamIo.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstdint>
#include <cstdlib>

namespace {

void readBoth(unsigned bits, bool compressedFirst, QDataStream& stream, std::size_t input_size)
{
  stream.setVersion(QDataStream::Qt_4_5);
  ov::image::Image<ov::image::GRAY_32F> image;
  for (int i = 0; i < 2; ++i) {
    try {
      if ((i == 0) == compressedFirst)
        ov::io::readCompressedImageFromStream(bits, stream, image);
      else
        ov::io::readImageFromStream(stream, image);
    } catch (const ov::exception::InternalException&) {
    }
    // A float image holds four bytes of input a pixel; a compressed one at least two bits.
    const std::uint64_t pixels = std::uint64_t(image.cols()) * std::uint64_t(image.rows());
    if (pixels > 4 * std::uint64_t(input_size) + 1)
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 2)
    return 0;
  const unsigned bits = 2u + data[0] % 32u;
  const bool sequential = (data[1] & 0x80) != 0;
  const bool compressedFirst = (data[1] & 0x01) != 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));
  if (sequential) {
    ov::test::SequentialReadDevice device(bytes);
    QDataStream stream(&device);
    readBoth(bits, compressedFirst, stream, size);
  } else {
    QDataStream stream(bytes);
    readBoth(bits, compressedFirst, stream, size);
  }
  return 0;
}
