/*
 * Converts small JPEG and grey pictures and checks the layout that comes out: BGR pixels, rows
 * padded to four bytes, bottom row first. A converter is bound to one pixel format and size; the
 * caller provides a buffer of outputSize() bytes, and convert reports unusable input by returning
 * false.
 */
#include "platform/movie/FrameConverter.h"
#include "platform/movie/testing/TestJpeg.h"
#include "platform/videocapture/CaptureSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace frame_converter_test {

using platform::movie::FrameConverter;
namespace vc = platform::videocapture;
using platform::movie::testing::Rgb;

/// Whether the BGR pixel is within a JPEG's error of the colour.
bool near(const std::uint8_t* bgr, Rgb c)
{
  // The bytes are promoted to int before the subtraction, so 20 - 30 gives -10 and not a wrapped
  // 246.
  return std::abs(bgr[0] - c.b) < 12 && std::abs(bgr[1] - c.g) < 12 && std::abs(bgr[2] - c.r) < 12;
}

TEST(FrameConverter, JpegFramesComeOutAsBottomUpBgrRows)
{
  const Rgb red{220, 30, 30};
  const Rgb blue{30, 30, 220};
  const std::vector<std::uint8_t> jpeg = platform::movie::testing::encodeTestJpeg(62, 32, red, blue);
  // A width of 62 makes padding necessary: 62 x 3 = 186 bytes, rounded up to 188.
  FrameConverter converter(vc::kPixelMJPG, 62, 32);
  EXPECT_EQ(converter.rowBytes(), 188u) << "62 x 3 padded to four bytes";
  std::vector<std::uint8_t> rows(converter.outputSize());
  ASSERT_TRUE(converter.convert(jpeg.data(), jpeg.size(), rows.data()));
  // Stored bottom-up: the first row is the picture's bottom one.
  EXPECT_TRUE(near(&rows[0], blue));
  // The last pixel of the last stored row, at 188 x 31 + 183 = 6011, is the picture's top right
  // one and so red.
  EXPECT_TRUE(near(&rows[converter.rowBytes() * 31 + 3 * 61], red));
  // Bytes 186 and 187 of a row are padding; picture data found here would mean rows packed without
  // it.
  EXPECT_EQ(rows[186], 0);
  // A second frame on the same decoder.
  ASSERT_TRUE(converter.convert(jpeg.data(), jpeg.size(), rows.data()));
}

TEST(FrameConverter, RefusesWhatItCannotRead)
{
  const std::vector<std::uint8_t> jpeg = platform::movie::testing::encodeTestJpeg(64, 32, {}, {});
  FrameConverter other(vc::kPixelMJPG, 32, 32);
  std::vector<std::uint8_t> rows(other.outputSize());
  EXPECT_FALSE(other.convert(jpeg.data(), jpeg.size(), rows.data())) << "another size";
  const std::vector<std::uint8_t> garbage(100, 0x55);
  EXPECT_FALSE(other.convert(garbage.data(), garbage.size(), rows.data()));
  // A size of 0 is refused even though the pointer is valid.
  EXPECT_FALSE(other.convert(garbage.data(), 0, rows.data()));
  EXPECT_FALSE(FrameConverter::supports(vc::fourcc('Z', 'Z', 'Z', 'Z')));
  EXPECT_TRUE(FrameConverter::supports(vc::kPixelYUYV));
  // An unsupported format already fails in the constructor, so no converter exists to call.
  EXPECT_THROW(FrameConverter(vc::fourcc('Z', 'Z', 'Z', 'Z'), 8, 8), std::exception);

  FrameConverter grey(vc::kPixelGREY, 4, 2);
  const std::vector<std::uint8_t> picture{10, 10, 10, 10, 200, 200, 200, 200};
  std::vector<std::uint8_t> out(grey.outputSize());
  // A 4 x 2 grey picture needs 8 bytes; 7 must be refused before a row is read past its end.
  EXPECT_FALSE(grey.convert(picture.data(), 7, out.data())) << "short";
  ASSERT_TRUE(grey.convert(picture.data(), picture.size(), out.data()));
  // Each output row is 4 x 3 = 12 bytes without padding. Offset 0 holds the second input row (200)
  // and offset 12 the first (10).
  EXPECT_NEAR(out[0], 200, 2);
  EXPECT_NEAR(out[12], 10, 2);
}

} // namespace frame_converter_test
