// Feeds arbitrary bytes to the binary readers of a head model's captured views: the
// raw data stream reader and the image block reader behind it. Any input must end in
// views or a library exception: never a crash, an overrun, or an image larger than the
// input can carry.
//
// Input: bit 0 of byte 0 picks the image block reader alone, bit 7 a stream device
// that cannot tell its size; the rest is the bytes.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/headmodel/HeadModelRawData.h"
#include "posekit/image/serialization/ImageSerialization.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void checkImage(const ov::image::ImageBase& image, std::size_t input_size)
{
  const std::uint64_t bytes = 3 * std::uint64_t(image.cols()) * std::uint64_t(image.rows());
  if (bytes > input_size)
    std::abort();
}

void readRawData(QDataStream& stream, std::size_t input_size)
{
  RenderedHeadModelPack::HeadModelRawData raw_data;
  try {
    stream >> raw_data;
  } catch (const ov::exception::InternalException&) {
  } catch (const Debug::FatalProgramError&) {
  }
  std::uint64_t total = 0;
  for (const auto& view : raw_data.views())
    total += 3 * std::uint64_t(view->cols()) * std::uint64_t(view->rows());
  if (total > input_size)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const bool image_only = (data[0] & 0x01) != 0;
  const bool sequential = (data[0] & 0x80) != 0;
  if (image_only) {
    const std::vector<std::uint8_t> buffer(data + 1, data + size);
    ov::image::Image<ov::image::RGB_24U> image;
    unsigned int position = 0;
    try {
      ov::image::io::serialization::unserialize(buffer, position, image);
    } catch (const ov::exception::InternalException&) {
    }
    checkImage(image, size);
    if (position > buffer.size())
      std::abort();
    return 0;
  }
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  if (sequential) {
    ov::test::SequentialReadDevice device(bytes);
    QDataStream stream(&device);
    readRawData(stream, size);
  } else {
    QDataStream stream(bytes);
    readRawData(stream, size);
  }
  return 0;
}
