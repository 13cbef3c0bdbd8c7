/*
 * Builds compressed image blocks field by field and feeds them to readCompressedImageBlock,
 * checking what comes back or which exception ends the read. The block helper lays out columns,
 * rows, offset, scale and a byte count, 16 bytes at stream version 11, followed by the packed
 * pixels. Because the byte count is an argument of its own, tests can make the header disagree
 * with the pixels that follow. The tests that compare pixel values pack them with nbitsPack, so
 * they cover packing and reading as a pair.
 */
#include "posekit/foundation/CompressedImageBlock.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/NbitsPacking.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace compressed_image_block_test {

using ov::exception::LoadException;
using ov::io::detail::readCompressedImageBlock;

// Writes a block the way a model writer does, at the model streams' version 11.
QByteArray block(quint16 columns, quint16 rows, quint32 byte_count,
                 const std::vector<std::uint8_t>& packed, float offset = 0.5f, float scale = 2.0f)
{
  QByteArray data;
  QDataStream out(&data, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_4_5);
  ov::io::save(out, columns);
  ov::io::save(out, rows);
  ov::io::save(out, offset);
  ov::io::save(out, scale);
  ov::io::save(out, byte_count);
  // The bytes go out one at a time because saving the whole vector would put a count of its own in
  // front of them.
  for (std::uint8_t b : packed)
    ov::io::save(out, quint8{b});
  return data;
}

TEST(CompressedImageBlock, ReadsSizeParametersAndPixelsIgnoringSurplusBytes)
{
  // 3 × 2 pixels of 4 bits need 3 bytes; a byte count of 5 is accepted and its last 2 are
  // read and ignored.
  const std::vector<int> pixels = {-8, -1, 0, 1, 7, 3};
  std::vector<std::uint8_t> packed = ov::tools::detail::nbitsPack(4, pixels);
  ASSERT_EQ(packed.size(), 3u);
  packed.push_back(0xEE);
  packed.push_back(0xEE);
  // Five stored bytes follow a header for 24 bits of pixels; the 0x42 appended after them belongs
  // to no block and shows where the read stopped.
  QByteArray data = block(3, 2, 5, packed);
  data.append('\x42');
  QDataStream in(data);
  in.setVersion(QDataStream::Qt_4_5);
  const auto b = readCompressedImageBlock(4, in);
  EXPECT_EQ(b.columns, 3);
  EXPECT_EQ(b.rows, 2);
  EXPECT_EQ(b.offset, 0.5f);
  EXPECT_EQ(b.scale, 2.0f);
  EXPECT_EQ(b.values, pixels);
  quint8 next = 0;
  ov::io::load(in, next);
  EXPECT_EQ(next, 0x42);
}

TEST(CompressedImageBlock, ZeroSideGivesNoPixels)
{
  for (auto [c, r] : {std::pair<quint16, quint16>{0, 5}, {5, 0}}) {
    const QByteArray data = block(c, r, 0, {});
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_4_5);
    EXPECT_TRUE(readCompressedImageBlock(9, in).values.empty());
    // With no pixels the 16 header bytes are the entire block, so the stream must be at its end.
    EXPECT_TRUE(in.atEnd());
  }
}

// The needed size is columns times rows times bits, rounded up to whole bytes: 65535 x 65535 x 4
// bits is 2147418112.5 bytes, hence 2147418113 in the message. The number of bits does not fit in
// 32 bits. The cut at 11 bytes falls one byte short of the end of scale, and the cut at 18 leaves
// two of the three pixel bytes after the 16-byte header.
TEST(CompressedImageBlock, CorruptBlocksGiveLoadException)
{
  const std::vector<std::uint8_t> three = {0x12, 0x34, 0x56};
  struct Row
  {
    const char* what;
    QByteArray data;
    const char* message;
  } rows[] = {
      {"byte count smaller than the pixels need", block(3, 2, 2, three),
       "File load failed: Compressed image block of 3 x 2 pixels of 4 bits holds 2 bytes, "
       "needs 3"},
      // 16 bytes that once asked for 17 GB of values.
      {"largest size, no bytes", block(0xFFFF, 0xFFFF, 0, {}),
       "File load failed: Compressed image block of 65535 x 65535 pixels of 4 bits holds 0 "
       "bytes, needs 2147418113"},
      {"byte count beyond the stream", block(3, 2, 0xFFFFFFFF, three),
       "File load failed: QDataStreamStatus : ReadPastEnd"},
      {"largest size, byte count beyond the stream", block(0xFFFF, 0xFFFF, 0xFFFFFFFF, {}),
       "File load failed: QDataStreamStatus : ReadPastEnd"},
      {"stream ends inside the header", block(3, 2, 3, three).left(11),
       "File load failed: QDataStreamStatus : ReadPastEnd"},
      {"stream ends inside the pixels", block(3, 2, 3, three).left(18),
       "File load failed: QDataStreamStatus : ReadPastEnd"},
  };
  for (const auto& r : rows) {
    for (const bool sequential : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (sequential ? ", sequential device" : ""));
      // The device is declared before the stream so that it outlives the stream that reads from
      // it.
      ov::test::SequentialReadDevice device(r.data);
      QDataStream in(r.data);
      if (sequential)
        in.setDevice(&device);
      in.setVersion(QDataStream::Qt_4_5);
      try {
        readCompressedImageBlock(4, in);
        ADD_FAILURE() << "nothing thrown";
      } catch (const LoadException& e) {
        // A device that cannot tell its size finds a count beyond the stream
        // only when the bytes run out: the same status.
        EXPECT_EQ(e.message().toStdString(), r.message);
      }
    }
  }
}

TEST(CompressedImageBlock, UnsupportedWidthFailsBeforeAnythingIsRead)
{
  // The largest block: with width 0 its counts once sized 17 GB of values.
  const QByteArray data = block(0xFFFF, 0xFFFF, 0, {});
  for (const unsigned bits : {0u, 1u, 33u, 40u}) {
    SCOPED_TRACE(bits);
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_4_5);
    try {
      readCompressedImageBlock(bits, in);
      ADD_FAILURE() << "nothing thrown";
    } catch (const ov::debug::detail::CheckconditionException& e) {
      // The unpacking step's own refusal.
      EXPECT_EQ(e.message().toStdString(),
                "An internal error has occured: Checkcondition failed: false");
      // front() on an empty trace is undefined, so the fatal assertion has to come first.
      ASSERT_FALSE(e.trace().empty());
      EXPECT_EQ(e.trace().front().function.toStdString(), "ov::tools::detail::nbitsUnpack");
    }
    EXPECT_EQ(in.device()->pos(), 0);
  }
}

TEST(CompressedImageBlock, SmallestAndLargestWidthsReadBackExactly)
{
  // Each width's extremes and a few values between, over an odd number of pixels so that
  // the last byte is padded.
  for (const unsigned bits : {2u, 32u}) {
    SCOPED_TRACE(bits);
    // The shifts are done in 64 bits because at width 32 the value 1 << 31 does not fit an int; lo
    // becomes -2147483648 and hi 2147483647, while width 2 gives -2 and 1.
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
    const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
    const std::vector<int> pixels = {static_cast<int>(lo), static_cast<int>(hi), 0, -1,
                                     static_cast<int>(hi), static_cast<int>(lo), 1, 0,
                                     static_cast<int>(hi / 2)};
    const std::vector<std::uint8_t> packed = ov::tools::detail::nbitsPack(bits, pixels);
    // Nine pixels need 18 bits at width 2, so 3 bytes with 6 bits left over, and exactly 36 bytes
    // at width 32.
    const QByteArray data = block(3, 3, static_cast<quint32>(packed.size()), packed);
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_4_5);
    const auto b = readCompressedImageBlock(bits, in);
    EXPECT_EQ(b.values, pixels);
    EXPECT_TRUE(in.atEnd());
  }
}

} // namespace compressed_image_block_test
