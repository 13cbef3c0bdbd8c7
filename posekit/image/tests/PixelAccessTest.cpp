/*
 * Checks how Image<C>::pixelAt maps a coordinate to bytes, by writing through a pixel record and
 * looking at rowPointer, or the other way round. The layout tests cover bit, multi-byte,
 * interleaved and planar codes, and compare addresses as well as values. A further test shows that
 * a record shares ownership of its plane memory, so it outlives a resize. The last one uses images
 * without planes to pin down which precondition text each accessor raises.
 */
#include "posekit/image/Image.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace pixel_access_test {

using namespace ov::image;
using ov::vector::iVector2;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::preconditionText;

TEST(PixelAccess, BitPixelsAreMostSignificantFirst)
{
  Image<BIT> image(iVector2(16, 2));
  // 0x80 has only its top bit set, so in row 1 pixel 0 reads true and pixel 1 false.
  image.rowPointer(1)[0] = 0x80;
  image.rowPointer(1)[1] = 0x00;
  EXPECT_TRUE(image.pixelAt(0, 1).get());
  EXPECT_FALSE(image.pixelAt(1, 1).get());

  image.rowPointer(0)[1] = 0xA5; // 1010 0101
  image.pixelAt(9, 0).set(true); // bit 6 of byte 1
  // 0xA5 | 0x40 = 0xE5; the other seven pixels of the byte must survive the write.
  EXPECT_EQ(image.rowPointer(0)[1], 0xE5);
  image.pixelAt(8, 0).set(false);
  // Pixel 8 is bit 7 of byte 1, so clearing it gives 0xE5 & 0x7F = 0x65.
  EXPECT_EQ(image.rowPointer(0)[1], 0x65);
  EXPECT_EQ(image.pixelAt(9, 0).address(), image.rowPointer(0) + 1);
  const Image<BIT>& readOnly = image;
  // 0x65 ends in the bits 01, so pixel 15 (bit 0) is set and pixel 14 (bit 1) is clear.
  EXPECT_TRUE(readOnly.pixelAt(15, 0).get());
  EXPECT_FALSE(readOnly.pixelAt(14, 0).get());
}

TEST(PixelAccess, ElementCodes)
{
  Image<GRAY_16S> gray(iVector2(5, 3));
  gray.pixelAt(4, 2).set(-1234);
  EXPECT_EQ(gray.pixelAt(4, 2).address(), gray.rowPointer(2) + 8);
  std::int16_t stored;
  // The sample at byte 4 * 2 = 8 is copied out with memcpy, which needs neither alignment nor a
  // cast of the byte pointer.
  std::memcpy(&stored, gray.rowPointer(2) + 8, 2);
  EXPECT_EQ(stored, -1234);

  Image<GRAY_64F> wide(iVector2(3, 2));
  wide.pixelAt(2, 1).set(2.5);
  EXPECT_EQ(static_cast<const Image<GRAY_64F>&>(wide).pixelAt(2, 1).get(), 2.5);
  EXPECT_EQ(wide.pixelAt(2, 1).address(), wide.rowPointer(1) + 16);

  Image<BGR_24U> bgr(iVector2(4, 2));
  // Values are given in memory order: pixel 3 starts at byte 3 * 3 = 9, so 1 lands in byte 9 and 3
  // in byte 11.
  bgr.pixelAt(3, 1).set({1, 2, 3});
  EXPECT_EQ(bgr.pixelAt(3, 1).address(), bgr.rowPointer(1) + 9);
  EXPECT_EQ(bgr.rowPointer(1)[9], 1);
  EXPECT_EQ(bgr.rowPointer(1)[11], 3);
  EXPECT_EQ(bgr.pixelAt(3, 1).channel(1), 2);

  Image<ARGB_32U> argb(iVector2(2, 1));
  argb.pixelAt(1, 0).set({9, 8, 7, 6});
  EXPECT_EQ(argb.rowPointer(0)[4], 9); // alpha first in memory
  EXPECT_EQ((argb.pixelAt(1, 0).get()), (std::array<std::uint8_t, 4>{9, 8, 7, 6}));
}

TEST(PixelAccess, YuvLayouts)
{
  Image<YUY2> yuy2(iVector2(8, 2));
  // Each byte of the row holds its own index, so a value read back names the byte it came from.
  for (int b = 0; b < 16; ++b)
    yuy2.rowPointer(1)[b] = static_cast<unsigned char>(b);
  // Pixels 4 and 5 share U at byte 9 and V at byte 11; their Y are at 8 and 10.
  EXPECT_EQ((yuy2.pixelAt(4, 1).get()), (std::array<std::uint8_t, 3>{8, 9, 11}));
  EXPECT_EQ((yuy2.pixelAt(5, 1).get()), (std::array<std::uint8_t, 3>{10, 9, 11}));
  // Writing pixel 5 changes its own Y at byte 10 and the shared U and V. Pixel 4 keeps its Y of 8
  // but takes on the new chroma.
  yuy2.pixelAt(5, 1).set({100, 101, 102});
  EXPECT_EQ(yuy2.rowPointer(1)[8], 8);
  EXPECT_EQ(yuy2.rowPointer(1)[9], 101);
  EXPECT_EQ(yuy2.rowPointer(1)[10], 100);
  EXPECT_EQ(yuy2.rowPointer(1)[11], 102);

  Image<I420> i420(iVector2(640, 480));
  // Chroma coordinates are halved with the remainder dropped: (5, 7) uses (2, 3) in planes 1 and
  // 2.
  auto p = i420.pixelAt(5, 7);
  EXPECT_EQ(p.address(0), i420.plane(0u).rowPointer(7) + 5);
  EXPECT_EQ(p.address(1), i420.plane(1u).rowPointer(3) + 2);
  EXPECT_EQ(p.address(2), i420.plane(2u).rowPointer(3) + 2);
  p.set({1, 2, 3});
  EXPECT_EQ(i420.plane(2u).rowPointer(3)[2], 3);
  // Pixel (4, 6) shares the chroma of (5, 7).
  EXPECT_EQ(static_cast<const Image<I420>&>(i420).pixelAt(4, 6).channel(1), 2);
}

TEST(PixelAccess, ARecordKeepsTheOldMemoryAlive)
{
  Image<GRAY_8U> image(iVector2(4, 4));
  image.pixelAt(1, 1).set(77);
  const auto record = image.pixelAt(1, 1);
  // A weak_ptr watches the block without adding to its use count, so the counts below are those of
  // the records alone.
  const std::weak_ptr<unsigned char> old = image.plane(0u).memory();
  image.resize(iVector2(64, 64));
  EXPECT_FALSE(old.expired());
  // The record still holds the old block, so the new one cannot have been given the same address.
  EXPECT_NE(image.plane(0u).scanline0(), record.scanline0());
  EXPECT_EQ(record.get(), 77);
  // A const record still allows writing, as its constness does not extend to the pixel it refers
  // to.
  record.set(78);
  EXPECT_EQ(record.get(), 78);
  {
    const auto copy = record; // a copy adds its own reference
    EXPECT_EQ(old.use_count(), 2);
  }
  EXPECT_EQ(old.use_count(), 1);
}

// Each accessor family reports the check of its own plane accessor on an image without
// planes (which the image type itself has only while event 0 is raised).
TEST(PixelAccess, CheckTextsPerAccessorFamily)
{
  const std::string plane_index = preconditionText("plane_index < numPlanes()");
  const std::string idx = preconditionText("idx < numPlanes()");

  const posekit::test::PlanelessImage gray(GRAY_8U);
  posekit::test::PlanelessImage mutableGray(GRAY_8U);
  EXPECT_EQ(failureOf([&] { (void)gray.stepBytes(); }).message, plane_index);
  EXPECT_EQ(failureOf([&] { (void)gray.bitsPerChannel(); }).message, plane_index);
  EXPECT_EQ(failureOf([&] { (void)gray.sharesMemory(); }).message, plane_index);
  EXPECT_EQ(failureOf([&] { mutableGray.resize(iVector2(2, 2)); }).message, plane_index);
  // The non-const rowPointer meets the check worded with idx, while the calls above, resize
  // included, meet the one worded with plane_index.
  EXPECT_EQ(failureOf([&] { (void)mutableGray.rowPointer(0); }).message, idx);

  // Read forms: plane_index for every code. Write forms: the step is read first, except for
  // BIT and I420, which go through the mutable plane accessor.
  const struct
  {
    ImageCode code;
    std::string read, write;
  } rows[] = {
      {GRAY_8U, plane_index, plane_index}, {BGR_24U, plane_index, plane_index},
      {YUY2, plane_index, plane_index},    {GRAY_64F, plane_index, plane_index},
      {BIT, plane_index, idx},             {I420, plane_index, idx},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(imageCodeName(r.code).toStdString());
    posekit::test::PlanelessImage image(r.code);
    std::string read, write;
    // The visitor turns the run-time code into a type whose value is a constant expression, which
    // pixelAt needs as its template argument.
    visitImageCode(r.code, [&](auto c) {
      constexpr ImageCode C = decltype(c)::value;
      // as_const selects the read form; the cast to a non-const ImageBase& in the next statement
      // selects the write form.
      read = failureOf([&] { (void)detail::pixelAt<C>(std::as_const(image), 0, 0); }).message;
      write = failureOf([&] { (void)detail::pixelAt<C>(static_cast<ImageBase&>(image), 0, 0); }).message;
    });
    EXPECT_EQ(read, r.read);
    EXPECT_EQ(write, r.write);
  }
}

} // namespace pixel_access_test
