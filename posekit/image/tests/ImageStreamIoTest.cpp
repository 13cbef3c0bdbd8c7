/*
 * Checks the two stream readers that fill a GRAY_32F image: one takes plain floats behind two
 * 32-bit counts, the other a block of packed integers with 16-bit counts, an offset and a scale.
 * floatImage and compressedBlock write the fields in the order the readers consume them, and the
 * tests then look at pixels, stream position and image size. Streams that end too early must fail
 * with code 1102 and leave the image's size alone. Writer and reader have to agree on the
 * QDataStream version.
 */
#include "posekit/image/ImageStreamIo.h"

#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/NbitsPacking.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace image_stream_io_test {

using namespace ov::image;
using ov::vector::iVector2;
using posekit::test::failureOf;
using posekit::test::fillPattern;
using posekit::test::preconditionText;

// A float image form as the model writers store it, at the model streams' version 11.
QByteArray floatImage(quint32 cols, quint32 rows, const std::vector<float>& values)
{
  // The number of values is not tied to cols x rows, which lets the tests build streams that are
  // too short.
  QByteArray data;
  QDataStream out(&data, QIODevice::WriteOnly);
  // From Qt_4_6 on, QDataStream writes a float in the stream's floating-point precision, double by
  // default. Under Qt_4_5 a float takes 4 bytes.
  out.setVersion(QDataStream::Qt_4_5);
  ov::io::save(out, cols);
  ov::io::save(out, rows);
  for (float v : values)
    ov::io::save(out, v);
  return data;
}

// Copies the 4 bytes out instead of casting the pointer, which keeps clear of alignment and
// aliasing rules. x and y are not checked.
float at(const ImageBase& image, int x, int y)
{
  float v;
  std::memcpy(&v, image.rowPointer(y) + 4 * x, 4);
  return v;
}

TEST(ImageStreamIo, FloatImageIntoPaddedRows)
{
  // 3 floats a row in rows padded to 32 bytes: the padding keeps its bytes.
  Image<GRAY_32F> image(iVector2(3, 2));
  fillPattern(image);
  // Three floats fill bytes 0 to 11 of a row, so 12 to 31 are padding. The pattern written before
  // gives them known values to compare with later.
  std::vector<unsigned char> padding(image.rowPointer(1) + 12, image.rowPointer(1) + 32);
  QByteArray data = floatImage(3, 2, {1.5f, -2.0f, 3.0f, 4.0f, 5.25f, -6.0f});
  // One byte behind the last float shows that the reader takes no more than the image needs.
  data.append('\x7f');
  QDataStream in(data);
  in.setVersion(QDataStream::Qt_4_5);
  ov::io::readImageFromStream(in, image);
  EXPECT_EQ(image.size(), iVector2(3, 2));
  EXPECT_EQ(at(image, 0, 0), 1.5f);
  EXPECT_EQ(at(image, 2, 0), 3.0f);
  EXPECT_EQ(at(image, 0, 1), 4.0f);
  EXPECT_EQ(at(image, 2, 1), -6.0f);
  EXPECT_EQ(std::vector<unsigned char>(image.rowPointer(1) + 12, image.rowPointer(1) + 32), padding);
  quint8 next = 0;
  ov::io::load(in, next);
  EXPECT_EQ(next, 0x7f);

  // An image sharing caller memory takes own memory of the stream's size.
  alignas(32) unsigned char shared[2 * 13 + 32] = {};
  Image<GRAY_32F> sharing;
  // The step of 13 just covers a row of 12 bytes, while the start must be 32-byte aligned. The
  // shared size already equals the stream's, yet the image must still let go of the caller's
  // memory.
  sharing.shareMemory(iVector2(3, 2), shared, 13, nullptr);
  // The stream keeps its own reference to the array's data, so a temporary is fine here.
  QDataStream again(floatImage(3, 2, {1, 2, 3, 4, 5, 6}));
  again.setVersion(QDataStream::Qt_4_5);
  ov::io::readImageFromStream(again, sharing);
  EXPECT_FALSE(sharing.sharesMemory()); // the resize gave it memory of its own
  EXPECT_EQ(at(sharing, 2, 1), 6.0f);
}

TEST(ImageStreamIo, FloatImageEdgeSizes)
{
  for (const auto& [cols, rows] : {std::pair<quint32, quint32>{0, 7}, {5, 0}}) {
    Image<GRAY_32F> image(iVector2(2, 2));
    QByteArray data = floatImage(cols, rows, {});
    // Without a further byte, a reader that tried to read on would not move the position either.
    data.append('\x01');
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_4_5);
    ov::io::readImageFromStream(in, image);
    EXPECT_EQ(image.size(), iVector2(int(cols), int(rows)));
    EXPECT_EQ(in.device()->pos(), 8); // the two counts only
  }

  // Runs one failing read over a buffer or over a sequential device, which cannot be relied on to
  // tell its full length in advance. It returns the failure so that callers can check code and
  // message.
  const auto loadFails = [](const QByteArray& data, bool sequential) {
    Image<GRAY_32F> image(iVector2(2, 2));
    ov::test::SequentialReadDevice device(data);
    // QDataStream cannot be copied; this form relies on C++17 building the chosen stream directly
    // in place.
    QDataStream in = sequential ? QDataStream(&device) : QDataStream(data);
    in.setVersion(QDataStream::Qt_4_5);
    const auto f = failureOf([&] { ov::io::readImageFromStream(in, image); });
    EXPECT_EQ(image.size(), iVector2(2, 2)) << "the image is left as it was";
    return f;
  };
  for (bool sequential : {false, true}) {
    SCOPED_TRACE(sequential ? "sequential" : "sized");
    // A count of 2^31 or more is no image size.
    const auto huge = loadFails(floatImage(0x80000000u, 1, {}), sequential);
    EXPECT_EQ(huge.code, 1102);
    EXPECT_EQ(loadFails(floatImage(1, 0xFFFFFFFFu, {}), sequential).code, 1102);
    // More floats than the stream holds, even a count that would need terabytes.
    const auto truncated = loadFails(floatImage(3, 2, {1, 2, 3, 4, 5}), sequential);
    // 3 x 2 asks for six floats and five are there.
    EXPECT_EQ(truncated.code, 1102);
    EXPECT_EQ(truncated.message, "File load failed: QDataStreamStatus : ReadPastEnd");
    EXPECT_EQ(loadFails(floatImage(0x7FFFFFFFu, 0x7FFFFFFFu, {1, 2}), sequential).code, 1102);
    // Three bytes do not complete even the first count. The explicit length is needed because a
    // plain C string would end at the first zero byte.
    EXPECT_EQ(loadFails(QByteArray("\x00\x00\x00", 3), sequential).code, 1102);
  }

  Image<GRAY_8U> gray;
  QDataStream in(floatImage(1, 1, {1}));
  EXPECT_EQ(failureOf([&] { ov::io::readImageFromStream(in, gray); }).message,
            preconditionText("image.imageCode() == ov::image::GRAY_32F"));
}

// Writes 16-bit columns and rows, offset, scale, the packed size in bytes as 32 bits, then the
// packed bytes. The values are signed integers of the given bit width, in row order.
QByteArray compressedBlock(quint16 cols, quint16 rows, float offset, float scale, unsigned bits,
                           const std::vector<int>& values)
{
  const std::vector<std::uint8_t> packed = ov::tools::detail::nbitsPack(bits, values);
  QByteArray data;
  QDataStream out(&data, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_4_5);
  ov::io::save(out, cols);
  ov::io::save(out, rows);
  ov::io::save(out, offset);
  ov::io::save(out, scale);
  ov::io::save(out, static_cast<quint32>(packed.size()));
  for (std::uint8_t b : packed)
    ov::io::save(out, quint8{b});
  return data;
}

TEST(ImageStreamIo, CompressedBlockDecodedIntoTheImage)
{
  // Width 3: q / 3 * scale + offset; offset 10, scale 6 gives -3 -> 4, 0 -> 10, 1 -> 12, 3 -> 16.
  QDataStream in(compressedBlock(3, 2, 10.0f, 6.0f, 3, {-3, 0, 1, 3, 2, -1}));
  in.setVersion(QDataStream::Qt_4_5);
  Image<GRAY_32F> image(iVector2(1, 1));
  // The divisor is the largest signed 3-bit value, 2^2 - 1 = 3, so -3 to 3 spans offset - scale to
  // offset + scale, here 4 to 16. The second row gives 3 -> 16, 2 -> 14 and -1 -> 8.
  ov::io::readCompressedImageFromStream(3, in, image);
  ASSERT_EQ(image.size(), iVector2(3, 2));
  EXPECT_EQ(at(image, 0, 0), 4.0f);
  EXPECT_EQ(at(image, 1, 0), 10.0f);
  EXPECT_EQ(at(image, 2, 0), 12.0f);
  EXPECT_EQ(at(image, 0, 1), 16.0f);
  EXPECT_EQ(at(image, 1, 1), 14.0f);
  EXPECT_EQ(at(image, 2, 1), 8.0f);

  // A truncated block fails before the image changes.
  QByteArray cut = compressedBlock(3, 2, 0.0f, 1.0f, 8, {1, 2, 3, 4, 5, 6});
  // The size field still names the full packed length, so the stream ends inside the packed bytes.
  cut.chop(2);
  QDataStream short_in(cut);
  short_in.setVersion(QDataStream::Qt_4_5);
  EXPECT_EQ(failureOf([&] { ov::io::readCompressedImageFromStream(8, short_in, image); }).code, 1102);
  EXPECT_EQ(image.size(), iVector2(3, 2));

  // Width 25 unpacks, then the decoding refuses it with the image already sized.
  QDataStream wide(compressedBlock(2, 1, 0.0f, 1.0f, 25, {1, 2}));
  wide.setVersion(QDataStream::Qt_4_5);
  Image<GRAY_32F> other;
  EXPECT_EQ(failureOf([&] { ov::io::readCompressedImageFromStream(25, wide, other); }).message,
            posekit::test::checkconditionText("false"));
  EXPECT_EQ(other.size(), iVector2(2, 1));

  Image<GRAY_16U> gray;
  // No stream version is set: the refusal rests on the image's code, not on the data.
  QDataStream any(compressedBlock(1, 1, 0.0f, 1.0f, 8, {1}));
  EXPECT_EQ(failureOf([&] { ov::io::readCompressedImageFromStream(8, any, gray); }).message,
            preconditionText("image.imageCode() == ov::image::GRAY_32F"));
}

} // namespace image_stream_io_test
