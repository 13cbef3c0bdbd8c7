#include "posekit/foundation/CompressedImageBlock.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/NbitsPacking.h"

#include <algorithm>

namespace ov::io::detail {

using ov::string::String;

CompressedImageBlock readCompressedImageBlock(unsigned bits, QDataStream& stream)
{
  // The width decides how many bytes the counts below stand for, so it is
  // checked before they are read or anything is sized from them: by the
  // unpacker's own check, which reads nothing for no values.
  ov::tools::detail::nbitsUnpack(bits, 0, {}, {});

  CompressedImageBlock block;
  load(stream, block.columns);
  load(stream, block.rows);
  load(stream, block.offset);
  load(stream, block.scale);
  quint32 byte_count = 0;
  load(stream, byte_count);

  const std::uint32_t pixels = std::uint32_t{block.columns} * block.rows;
  const std::uint64_t needed = ov::tools::detail::nbitsPackedByteSize(bits, pixels);
  if (byte_count < needed) {
    throwLoadFailed(String("Compressed image block of ") + String::number(unsigned{block.columns}) +
                    String(" x ") + String::number(unsigned{block.rows}) + String(" pixels of ") +
                    String::number(bits) + String(" bits holds ") + String::number(byte_count) +
                    String(" bytes, needs ") + String::number(std::uint64_t{needed}));
  }
  requireStreamHolds(stream, byte_count, 1);

  // Only the bytes the pixels need are kept; the rest is read and dropped. The
  // buffer grows as bytes arrive, so a device that cannot tell its size still
  // cannot make a hostile byte count allocate more than it delivers.
  std::vector<std::uint8_t> bytes;
  constexpr std::uint32_t chunk = 1u << 20;
  while (bytes.size() < needed) {
    const std::size_t done = bytes.size();
    const auto part = static_cast<std::uint32_t>(std::min<std::uint64_t>(needed - done, chunk));
    bytes.resize(done + part);
    loadBytes(stream, bytes.data() + done, part);
  }
  std::uint64_t extra = byte_count - needed;
  std::uint8_t sink[4096];
  while (extra > 0) {
    const auto part = static_cast<std::uint32_t>(std::min<std::uint64_t>(extra, sizeof sink));
    loadBytes(stream, sink, part);
    extra -= part;
  }

  block.values.assign(pixels, 0);
  ov::tools::detail::nbitsUnpack(bits, pixels, bytes, block.values);
  return block;
}

} // namespace ov::io::detail
