// Feeds arbitrary bytes to the model-stream readers and the bit unpacker. Any
// input must end in a value or a library exception: never a crash, an overrun
// or an allocation beyond what the input can carry.
//
// Input: byte 0 picks the width (2..33 to include one unsupported width), bit 7
// of byte 1 picks a device that cannot tell its size, the rest is the stream.

#include "posekit/foundation/CompressedImageBlock.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/FixedPointCoding.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/NbitsPacking.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

template <class T>
void readVector(QDataStream& stream)
{
  std::vector<T> v;
  ov::io::load(stream, v);
}

void readAll(unsigned bits, QDataStream& stream)
{
  stream.setVersion(QDataStream::Qt_4_5);
  try {
    const auto block = ov::io::detail::readCompressedImageBlock(bits, stream);
    std::vector<float> pixels(block.values.size());
    ov::stats::detail::decodeFixedPointPreserveMaxAbs(bits, block.values, block.offset,
                                                      block.scale, pixels.begin());
  } catch (const ov::exception::InternalException&) {
  }
  try {
    readVector<quint8>(stream);
    readVector<float>(stream);
    stream.setVersion(QDataStream::Qt_4_6);
    readVector<double>(stream);
    readVector<qint16>(stream);
    readVector<bool>(stream);
  } catch (const ov::exception::InternalException&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 2)
    return 0;
  const unsigned bits = 2u + data[0] % 32u;
  const bool sequential = (data[1] & 0x80) != 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));

  if (sequential) {
    ov::test::SequentialReadDevice device(bytes);
    QDataStream stream(&device);
    readAll(bits, stream);
  } else {
    QDataStream stream(bytes);
    readAll(bits, stream);
  }

  // The unpacker on the raw bytes, with a count taken from the input.
  const std::uint32_t count = (data[1] & 0x7F) * 3u;
  std::vector<int> values(count);
  const std::span<const std::uint8_t> in(data + 2, size - 2);
  try {
    ov::tools::detail::nbitsUnpack(bits, count, in, values);
  } catch (const ov::exception::InternalException&) {
    return 0;
  }
  // Packing what was unpacked gives back the input bits (the padding bits of the
  // last byte become 0).
  const std::vector<std::uint8_t> packed = ov::tools::detail::nbitsPack(bits, values);
  const std::uint64_t total_bits = std::uint64_t{count} * bits;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const unsigned used = static_cast<unsigned>(std::min<std::uint64_t>(8, total_bits - i * 8));
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFFu << (8 - used));
    if (packed[i] != (in[i] & mask))
      __builtin_trap();
  }
  return 0;
}
