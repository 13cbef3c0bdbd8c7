// Feeds arbitrary bytes to the model-stream readers and the bit unpacker. Any
// input must end in a value or a library exception: never a crash, an overrun
// or an allocation beyond what the input can carry.
//
// Input: byte 0 picks the width (0..40: unsupported widths on both sides of
// 2..32 included), bit 7 of byte 1 picks a device that cannot tell its size,
// the rest is the stream. With bit 6 of byte 1 set, the stream starts with a
// compressed-block header of large counts instead (columns and rows of at
// least 256 from the next four bytes, a byte count that the pixels need or a
// large one from the input) and the rest of the input follows it, so that the
// counts exceed what follows far more often than random bytes would.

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

QByteArray withLargeBlockHeader(unsigned bits, const std::uint8_t* in, std::size_t size)
{
  const auto u16 = [in](std::size_t i) { return static_cast<quint16>(in[i] << 8 | in[i + 1]); };
  const quint16 columns = u16(0) | 0x0100;
  const quint16 rows = u16(2) | 0x0100;
  const std::uint64_t needed =
      ov::tools::detail::nbitsPackedByteSize(bits, std::uint32_t{columns} * rows);
  const quint32 byte_count =
      (in[4] & 1) != 0
          ? static_cast<quint32>(std::min<std::uint64_t>(needed, 0xFFFFFFFFu))
          : static_cast<quint32>(in[4]) << 24 | static_cast<quint32>(in[5]) << 16 | in[6] << 8 | in[7];
  QByteArray out;
  {
    QDataStream header(&out, QIODevice::WriteOnly);
    header.setVersion(QDataStream::Qt_4_5);
    header << columns << rows << 0.0f << 1.0f << byte_count;
  }
  out.append(reinterpret_cast<const char*>(in + 8), static_cast<int>(size - 8));
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 2)
    return 0;
  const unsigned bits = data[0] % 41u;
  const bool sequential = (data[1] & 0x80) != 0;
  QByteArray bytes(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));
  if ((data[1] & 0x40) != 0 && size >= 10)
    bytes = withLargeBlockHeader(bits, data + 2, size - 2);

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
