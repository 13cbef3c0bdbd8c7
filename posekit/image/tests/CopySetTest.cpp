/*
 * Checks that copying, filling and clearing image regions change exactly the requested pixels,
 * refuse bad arguments and report the right events. Most tests fill images with a pattern, keep a
 * snapshot, start an EventRecorder, call the operation and then compare each pixel or byte with
 * the source or the snapshot. Refusals go through failureOf, which yields the error's code and
 * message; preconditionText builds the expected message from the text of the failed condition, so
 * rewording a condition in the operations means editing the string here too. The recorder must
 * start after the images are set up, or be cleared, because its whole list is compared.
 */
#include "posekit/image/ops/Create.h"
#include "posekit/image/tests/ConvertTestSupport.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace copy_set_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::fillPattern;
using posekit::test::preconditionText;
namespace create = ov::image::ops::create;

using posekit::test::kAllCodes;

// Every byte of every plane row up to the step.
std::vector<unsigned char> planeBytes(const ImageBase& image)
{
  // Padding after the last pixel is included, so comparing two snapshots also catches writes past
  // a row's pixels. Rows follow one another at the step, plane after plane, so byte b of row y in
  // the first plane sits at y * stepBytes() + b. The YUY2 and BIT tests index their snapshots that
  // way.
  std::vector<unsigned char> bytes;
  for (unsigned p = 0; p < image.numPlanes(); ++p) {
    const ImagePlane& plane = image.plane(p);
    for (int y = 0; y < plane.rows(); ++y)
      bytes.insert(bytes.end(), plane.rowPointer(y), plane.rowPointer(y) + plane.stepBytes());
  }
  return bytes;
}

using posekit::test::pixel;

// A pixel's value as bytes, so that patterns which read as NaN still compare.
template <ImageCode C> std::vector<unsigned char> bytes(const Image<C>& image, int x, int y)
{
  // The value needs a local of its own to have an address; the vector copies its bytes before it
  // goes out of scope.
  const auto v = pixel(image, x, y);
  const auto* p = reinterpret_cast<const unsigned char*>(&v);
  return std::vector<unsigned char>(p, p + sizeof v);
}

// The three-argument copy gives dst the region's size and fills it from the region's corner: dst
// (0, 0) is src (3, 4) and dst (9, 5) is src (12, 9).
TEST(Copy, CropRecordsTheRegionOrigin)
{
  Image<GRAY_8U> src(iVector2(20, 20));
  fillPattern(src);
  Image<GRAY_8U> dst;
  create::copy(src, iRect2D(3, 4, 10, 6), dst);
  EXPECT_EQ(dst.size(), iVector2(10, 6));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(pixel(dst, x, y), pixel(src, x + 3, y + 4)) << x << "," << y;
  // The crop's chain must take the region's corner in src, (3, 4), to the crop's own origin.
  // Without that shift, positions found in the crop could not be related to the full image.
  EXPECT_EQ(dst.transformChain().p_from_l(dVector2(3.0, 4.0)), dVector2(0.0, 0.0));

  // The whole image is a plain copy with the source's chain.
  src.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(0.0, 0.0)), false);
  // By now src's chain has an extra transform, so equal chains show that it was carried over and
  // not left at a default. Pixel (19, 19) is the last one, which a copy cut short would miss.
  Image<GRAY_8U> whole;
  create::copyImageBase(src, whole);
  EXPECT_EQ(whole.size(), src.size());
  EXPECT_TRUE(whole.transformChain() == src.transformChain());
  EXPECT_EQ(pixel(whole, 19, 19), pixel(src, 19, 19));
}

// The lambda receives the code as a type, so C can serve as a template argument. A failed ASSERT_
// returns from the lambda only and the loop goes on to the next code; SCOPED_TRACE tells which
// code failed.
TEST(Copy, EveryCodeCopiesExactlyTheBlock)
{
  for (ImageCode code : kAllCodes) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    visitImageCode(code, [&](auto c) {
      constexpr ImageCode C = decltype(c)::value;
      // The regions used below start and end on even columns and rows, because this one set of
      // numbers must also satisfy I420 and YUY2. An odd origin would be refused there.
      Image<C> src(iVector2(8, 4));
      Image<C> dst(iVector2(8, 4));
      fillPattern(src, 1);
      fillPattern(dst, 100);
      const Image<C> before(dst);
      EventRecorder events;
      // Only the source region's origin counts; the size comes from the destination region.
      create::copy(src, iRect2D(2, 2, 1, 1), dst, iRect2D(4, 0, 4, 2));
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
          // dst (4, 0) takes src (2, 2), hence x - 2 and y + 2; the block's last pixel, dst (7,
          // 1), takes src (5, 3). All other pixels must equal the snapshot.
          const bool inside = x >= 4 && y < 2;
          if (inside)
            ASSERT_EQ(bytes(dst, x, y), bytes(src, x - 2, y + 2)) << x << "," << y;
          else
            ASSERT_EQ(bytes(dst, x, y), bytes(before, x, y)) << x << "," << y;
        }
      // A copy reports one event of kind 6 for the destination, with the source's address, the
      // width and the height as extras. ASSERT_ is needed here, since the [0] below would be out
      // of range on an empty list.
      ASSERT_EQ(events.kinds(), std::vector<int>{6});
      const auto& e = events.events()[0];
      EXPECT_EQ(e.image, &dst);
      EXPECT_EQ(e.extra1, reinterpret_cast<std::intptr_t>(&src));
      EXPECT_EQ(e.extra2, 4);
      EXPECT_EQ(e.extra3, 2);
      EXPECT_EQ(dst.size(), iVector2(8, 4));
    });
  }
}

// The block read from the source has the destination region's size. Origin (6, 0) with 4 x 2
// therefore spans columns 6 to 9 of an image with 8, and destination (0, 2, 4, 4) spans rows 2 to
// 5 of 4. An empty source gets its own message although a 2 x 2 block cannot lie inside it either,
// so emptiness is tested first.
TEST(Copy, BlocksMustLieInsideBothImagesForEveryCode)
{
  for (ImageCode code : kAllCodes) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    visitImageCode(code, [&](auto c) {
      constexpr ImageCode C = decltype(c)::value;
      Image<C> src(iVector2(8, 4));
      Image<C> dst(iVector2(8, 4));
      fillPattern(dst);
      const std::vector<unsigned char> before = planeBytes(dst);
      Image<C> empty;
      EventRecorder events;
      // Leaves the source on the right; leaves the destination at the bottom.
      EXPECT_EQ(failureOf([&] { create::copy(src, iRect2D(6, 0, 0, 0), dst, iRect2D(0, 0, 4, 2)); })
                    .message,
                preconditionText("roi.isInside(image.rect())"));
      EXPECT_EQ(failureOf([&] { create::copy(src, iRect2D(0, 0, 0, 0), dst, iRect2D(0, 2, 4, 4)); })
                    .message,
                preconditionText("roi.isInside(image.rect())"));
      EXPECT_EQ(failureOf([&] { create::copy(empty, iRect2D(0, 0, 0, 0), dst, iRect2D(0, 0, 2, 2)); })
                    .message,
                preconditionText("!image.rect().isEmpty()"));
      // A refused copy must leave no trace: the checks have to come before the first write and
      // before the event. planeBytes covers the padding and all planes.
      EXPECT_EQ(planeBytes(dst), before);
      EXPECT_TRUE(events.events().empty());
    });
  }
}

// A region with one zero side counts as empty even if the other side is 3. The copy then succeeds
// without touching a byte, but a listener still gets its event, with the sides as given, 0 and 3.
TEST(Copy, AnEmptyRegionCopiesNothingAndStillReports)
{
  Image<BGRA_32U> src(iVector2(2, 2));
  Image<BGRA_32U> dst(iVector2(2, 2));
  fillPattern(dst);
  const std::vector<unsigned char> before = planeBytes(dst);
  EventRecorder events;
  // Far outside both images: an empty region needs no region check.
  create::copy(src, iRect2D(500, 500, 9, 9), dst, iRect2D(-40, 70, 0, 3));
  EXPECT_EQ(planeBytes(dst), before);
  ASSERT_EQ(events.kinds(), std::vector<int>{6});
  EXPECT_EQ(events.events()[0].extra2, 0);
  EXPECT_EQ(events.events()[0].extra3, 3);

  // The three-argument copy of an empty region leaves an empty image and reports it.
  Image<GRAY_8U> gray(iVector2(4, 4));
  // out starts at 4 x 4 so that the final size (0, 2) proves a resize took place, although the
  // region's corner (9, 9) lies outside gray.
  Image<GRAY_8U> out(iVector2(4, 4));
  // The recorder was already running while gray and out were built, so the list is emptied to hold
  // the next call alone.
  events.clear();
  create::copy(gray, iRect2D(9, 9, 0, 2), out);
  EXPECT_EQ(out.size(), iVector2(0, 2));
  // Kind 2 comes ahead of the copy's 6 here. The form with a destination region leaves the image's
  // size alone and gave just the 6.
  EXPECT_EQ(events.kinds(), (std::vector<int>{2, 6}));
}

// I420 stores one chroma sample for 2 x 2 pixels and YUY2 one pair for two neighbouring pixels in
// a row. A block that cut through such a group would change the colour of pixels outside it, so
// regions must keep to even borders.
TEST(Copy, YuvRegionRules)
{
  Image<I420> src(iVector2(8, 8));
  Image<I420> dst(iVector2(4, 4));
  fillPattern(src);
  const auto fails = [&](const iRect2D& src_roi, const iRect2D& dst_roi) {
    return failureOf([&] { create::copy(src, src_roi, dst, dst_roi); }).message;
  };
  // The size can be zero because the copy takes only the position from the source region.
  const iRect2D origin(0, 0, 0, 0);
  EventRecorder events;
  // Column 1 with width 4 would also run past dst's 4 columns, so this message shows that evenness
  // is tested before the bounds.
  EXPECT_EQ(fails(origin, iRect2D(1, 0, 4, 4)), preconditionText("dst_roi.x() % 2 == 0"));
  // An empty region escapes the bounds check, but not this one.
  EXPECT_EQ(fails(origin, iRect2D(1, 0, 0, 0)), preconditionText("dst_roi.x() % 2 == 0"));
  // Width 3 ends at an odd column of a 4-column image. An odd end is accepted only when the region
  // is as wide as the image, whose last column may then have no partner.
  EXPECT_EQ(fails(origin, iRect2D(0, 0, 3, 2)),
            preconditionText("(static_cast<unsigned int>(dst_roi.cols()) == dst.cols()) || "
                             "((dst_roi.x()+dst_roi.cols()) % 2 == 0)"));
  EXPECT_EQ(fails(origin, iRect2D(0, 1, 4, 2)), preconditionText("dst_roi.y() % 2 == 0"));
  EXPECT_EQ(fails(origin, iRect2D(0, 0, 4, 3)),
            preconditionText("(static_cast<unsigned int>(dst_roi.rows()) == dst.rows()) || "
                             "((dst_roi.y()+dst_roi.rows()) % 2 == 0)"));
  // An odd source position would take chroma across pixel pairs.
  EXPECT_EQ(fails(iRect2D(1, 0, 0, 0), iRect2D(0, 0, 4, 4)), preconditionText("src_roi.x() % 2 == 0"));
  EXPECT_EQ(fails(iRect2D(0, 3, 0, 0), iRect2D(0, 0, 4, 4)), preconditionText("src_roi.y() % 2 == 0"));
  EXPECT_TRUE(events.events().empty());

  // 4 x 4 luma and 2 x 2 of each chroma plane.
  create::copy(src, iRect2D(2, 4, 0, 0), dst, iRect2D(0, 0, 4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      ASSERT_EQ(pixel(dst, x, y), pixel(src, x + 2, y + 4));
  // Chroma positions are half the luma ones. The source corner (2, 4) becomes (1, 2) in plane 1,
  // so chroma sample (1, 1) of dst comes from column 1 + 1 = 2 and row 2 + 1 = 3.
  EXPECT_EQ(dst.plane(1u).rowPointer(1)[1], src.plane(1u).rowPointer(3)[2]);

  // YUY2: the region (2, 0, 4, 2) is the 8 bytes of each row from byte 4.
  Image<YUY2> ysrc(iVector2(6, 2));
  Image<YUY2> ydst(iVector2(6, 2));
  fillPattern(ysrc, 1);
  fillPattern(ydst, 2);
  const std::vector<unsigned char> before = planeBytes(ydst);
  EXPECT_EQ(failureOf([&] { create::copy(ysrc, origin, ydst, iRect2D(0, 0, 5, 2)); }).message,
            preconditionText("(static_cast<unsigned int>(dst_roi.cols()) == dst.cols()) || "
                             "((dst_roi.x()+dst_roi.cols()) % 2 == 0)"));
  EXPECT_EQ(failureOf([&] { create::copy(ysrc, iRect2D(1, 0, 0, 0), ydst, iRect2D(2, 0, 4, 2)); })
                .message,
            preconditionText("src_roi.x() % 2 == 0"));
  create::copy(ysrc, iRect2D(0, 0, 0, 0), ydst, iRect2D(2, 0, 4, 2));
  for (int y = 0; y < 2; ++y)
    for (int b = 0; b < ydst.stepBytes(); ++b) {
      // At two bytes a pixel, columns 2 to 5 are bytes 4 to 11. Byte 4 takes source byte 0 and
      // byte 11 takes byte 7; bytes up to the step, padding included, must keep their old value.
      const unsigned char expected = (b >= 4 && b < 12) ? ysrc.rowPointer(y)[b - 4]
                                                        : before[std::size_t(y * ydst.stepBytes() + b)];
      ASSERT_EQ(ydst.rowPointer(y)[b], expected) << y << " " << b;
    }
}

// BIT packs eight pixels into a byte, so the copy has two ways to work: whole rows as bytes, or
// single bits when the region does not cover the destination from the source's origin. The first
// can overwrite padding, the second must not disturb neighbouring bits.
TEST(Copy, BitWholeRowsAndBitLoop)
{
  // Whole rows (source origin and the whole destination): byte for byte over the step,
  // padding included, when both images own their rows.
  Image<BIT> wide(iVector2(300, 2));
  fillPattern(wide, 3);
  // 20 pixels need 3 bytes, yet 32 are compared: the copy carries the whole step. wide has 300
  // pixels, or 38 bytes a row, so 32 bytes can be read from it.
  Image<BIT> dst(iVector2(20, 2));
  create::copy(wide, iRect2D(0, 0, 0, 0), dst, dst.rect());
  for (int y = 0; y < 2; ++y)
    EXPECT_EQ(std::memcmp(dst.rowPointer(y), wide.rowPointer(y), 32), 0);

  // A shared source row holds only its pixels' bytes: nothing beyond them is read.
  alignas(32) unsigned char shared[2 * 32] = {};
  // All 64 bytes get a value although the image uses 6. If the copy read past a shared row, these
  // later bytes would turn up in dst.
  for (int i = 0; i < 64; ++i)
    shared[i] = static_cast<unsigned char>(0x5A ^ i);
  Image<BIT> sharing;
  sharing.shareMemory(iVector2(20, 2), shared, 3, nullptr);
  fillPattern(dst, 9);
  // Rows are 3 bytes apart in shared but 32 in dst, hence 3 * y + b against 32 * y + b below. Row
  // 1 of the source starts at shared[3], right behind row 0.
  const std::vector<unsigned char> before = planeBytes(dst);
  create::copy(sharing, iRect2D(0, 0, 0, 0), dst, dst.rect());
  for (int y = 0; y < 2; ++y)
    for (int b = 0; b < 32; ++b)
      ASSERT_EQ(dst.rowPointer(y)[b], b < 3 ? shared[3 * y + b] : before[std::size_t(32 * y + b)]);

  // Any other region goes bit by bit and touches only its bits.
  Image<BIT> bits(iVector2(24, 3));
  fillPattern(bits, 5);
  const Image<BIT> original(bits);
  create::copy(wide, iRect2D(3, 0, 0, 0), bits, iRect2D(5, 1, 10, 2));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 24; ++x) {
      // The block starts at bit 5 in the destination and at bit 3 in the source and crosses a byte
      // border at column 8, so shifted bits are tested too. bits (5, 1) takes wide (3, 0).
      const bool inside = x >= 5 && x < 15 && y >= 1;
      ASSERT_EQ(pixel(bits, x, y), inside ? pixel(wide, x - 2, y - 1) : pixel(original, x, y))
          << x << "," << y;
    }
}

TEST(Copy, CopyImageBaseDispatch)
{
  Image<GRAY_8U> gray(iVector2(2, 2));
  Image<GRAY_16U> deep(iVector2(2, 2));
  EXPECT_EQ(failureOf([&] { create::copyImageBase(gray, deep); }).message,
            preconditionText("src_base.imageCode() == dst_base.imageCode()"));
  // Both images carry the same code, so they pass the comparison of codes and fail only at the
  // dispatch, with 1202.
  posekit::test::UnknownCodeImage a(iVector2(2, 2));
  posekit::test::UnknownCodeImage b(iVector2(2, 2));
  const auto f = failureOf([&] { create::copyImageBase(a, b); });
  EXPECT_EQ(f.code, 1202);
  EXPECT_EQ(f.message, "IPP function call failed: Unsupported image code.");
  // Codes are compared first.
  EXPECT_EQ(failureOf([&] { create::copyImageBase(a, gray); }).message,
            preconditionText("src_base.imageCode() == dst_base.imageCode()"));

  const std::shared_ptr<ImageBase> any = create::create(I420, iVector2(4, 2));
  fillPattern(*any);
  // The destination starts empty and must be resized by the copy. Only rowBytes() of each row are
  // compared, as padding need not match.
  const std::shared_ptr<ImageBase> copy = create::create(I420, iVector2(0, 0));
  create::copyImageBase(*any, *copy);
  ASSERT_EQ(copy->size(), any->size());
  for (unsigned p = 0; p < 3; ++p)
    for (int y = 0; y < any->plane(p).rows(); ++y)
      EXPECT_EQ(std::memcmp(copy->plane(p).rowPointer(y), any->plane(p).rowPointer(y),
                            static_cast<std::size_t>(any->plane(p).rowBytes())),
                0);
}

// Copies from plain memory take one pointer and one step for each plane. The lists are checked
// against numPlanes(), and the form with a single pointer accepts one-plane images only.
TEST(Copy, CallerMemory)
{
  Image<I420> dst(iVector2(4, 2));
  // Rows are 5 bytes apart for 4 pixels, so the 0 is padding and row 1 starts at the 5. Each
  // chroma plane is 2 x 1, and pixel (3, 1) reads 8 with the second samples 10 and 12.
  const unsigned char y[] = {1, 2, 3, 4, 0, 5, 6, 7, 8};
  const unsigned char u[] = {9, 10};
  const unsigned char v[] = {11, 12};
  EventRecorder events;
  EXPECT_EQ(failureOf([&] { create::copy({y, u}, {5, 2, 2}, dst); }).message,
            preconditionText("scanline0_pointers.size() == dst.numPlanes()"));
  EXPECT_EQ(failureOf([&] { create::copy({y, u, v}, {5, 2}, dst); }).message,
            preconditionText("step_bytes.size() == dst.numPlanes()"));
  EXPECT_EQ(failureOf([&] { create::copy(y, 5, dst); }).message,
            preconditionText("dst.numPlanes() == 1U"));
  EXPECT_TRUE(events.events().empty());

  create::copy({y, u, v}, {5, 2, 2}, dst);
  EXPECT_EQ((pixel(dst, 3, 1)), (std::array<std::uint8_t, 3>{8, 10, 12}));
  ASSERT_EQ(events.kinds(), std::vector<int>{6});
  // There is no source image to name, so the extra that otherwise holds its address is 0.
  EXPECT_EQ(events.events()[0].extra1, 0);
  EXPECT_EQ(events.events()[0].extra2, 4);

  Image<GRAY_8U> gray(iVector2(3, 2));
  // With step 4 and 3 pixels a row, each 99 is padding that must be skipped: row 1 starts at index
  // 4.
  const unsigned char rows[] = {1, 2, 3, 99, 4, 5, 6, 99};
  create::copy(rows, 4, gray);
  EXPECT_EQ(pixel(gray, 0, 1), 4);
  EXPECT_EQ(pixel(gray, 2, 1), 6);
}

// Pixels inside roi must equal value, all others the snapshot. The ASSERT_ macros return from this
// helper only, so a caller goes on after a failure.
template <ImageCode C>
void expectFilled(const Image<C>& image, const Image<C>& before, const iRect2D& roi,
                  const typename ImageCodeTraits<C>::PixelValue& value)
{
  for (int y = 0; y < image.rows(); ++y)
    for (int x = 0; x < image.cols(); ++x) {
      const bool inside = roi.contains(iVector2(x, y));
      if (inside)
        ASSERT_EQ(pixel(image, x, y), value) << x << "," << y;
      else
        ASSERT_EQ(bytes(image, x, y), bytes(before, x, y)) << x << "," << y;
    }
}

TEST(Set, EveryCodeFillsExactlyTheRegion)
{
  // Columns 2 to 5 and rows 0 to 1 keep to even borders, so the same region is valid for the YUV
  // codes.
  const iRect2D roi(2, 0, 4, 2);
  const auto run = [&](auto c, const auto& value) {
    constexpr ImageCode C = decltype(c)::value;
    SCOPED_TRACE(imageCodeName(C).toStdString());
    Image<C> image(iVector2(8, 4));
    fillPattern(image, 7);
    const Image<C> before(image);
    EventRecorder events;
    create::set<C>(value, image, roi);
    expectFilled<C>(image, before, roi, value);
    ASSERT_EQ(events.kinds(), std::vector<int>{8});
    EXPECT_EQ(events.events()[0].extra1, 4);
    EXPECT_EQ(events.events()[0].extra2, 2);
  };
  using K = std::integral_constant<ImageCode, BIT>;
  // The pixel type differs from code to code, so each is listed by hand with its own value. A code
  // added to kAllCodes is not tested here until it gets a line.
  run(K{}, true);
  run(std::integral_constant<ImageCode, BGRA_32U>{}, std::array<std::uint8_t, 4>{1, 2, 3, 4});
  run(std::integral_constant<ImageCode, ARGB_32U>{}, std::array<std::uint8_t, 4>{1, 2, 3, 4});
  run(std::integral_constant<ImageCode, BGR_24U>{}, std::array<std::uint8_t, 3>{7, 8, 9});
  run(std::integral_constant<ImageCode, RGB_24U>{}, std::array<std::uint8_t, 3>{7, 8, 9});
  run(std::integral_constant<ImageCode, GRAY_16U>{}, std::uint16_t{0xBEEF});
  run(std::integral_constant<ImageCode, GRAY_32U>{}, std::uint32_t{0xDEADBEEF});
  run(std::integral_constant<ImageCode, GRAY_64U>{}, std::uint64_t{0x0123456789ABCDEF});
  run(std::integral_constant<ImageCode, GRAY_32F>{}, -1.5f);
  run(std::integral_constant<ImageCode, GRAY_64F>{}, 3.25);
  run(std::integral_constant<ImageCode, GRAY_8S>{}, std::int8_t{-3});
  run(std::integral_constant<ImageCode, GRAY_16S>{}, std::int16_t{-300});
  run(std::integral_constant<ImageCode, GRAY_32S>{}, std::int32_t{-70000});
  run(std::integral_constant<ImageCode, GRAY_8U>{}, std::uint8_t{200});
  run(std::integral_constant<ImageCode, I420>{}, std::array<std::uint8_t, 3>{10, 20, 30});
  run(std::integral_constant<ImageCode, YUY2>{}, std::array<std::uint8_t, 3>{10, 20, 30});
}

// The channels of a value go to memory in the order given. In BIT rows the highest bit of a byte
// is its leftmost pixel, which the hex values below depend on.
TEST(Set, ByteOrderAndBits)
{
  Image<BGRA_32U> bgra(iVector2(3, 1));
  create::set<BGRA_32U>({1, 2, 3, 4}, bgra);
  EXPECT_EQ(std::memcmp(bgra.rowPointer(0), "\x01\x02\x03\x04\x01\x02\x03\x04\x01\x02\x03\x04", 12), 0);
  Image<ARGB_32U> argb(iVector2(1, 1));
  create::set<ARGB_32U>({1, 2, 3, 4}, argb);
  EXPECT_EQ(argb.rowPointer(0)[0], 1); // alpha

  Image<BIT> bits(iVector2(20, 3));
  fillPattern(bits);
  create::set<BIT>(true, bits);
  for (int y = 0; y < 3; ++y)
    for (int b = 0; b < bits.stepBytes(); ++b)
      ASSERT_EQ(bits.rowPointer(y)[b], 0xFF); // padding included
  create::set<BIT>(false, bits);
  // Columns 9 and 10 are the second and third bits of byte 1: 0x40 + 0x20 = 0x60. The image was
  // set to false first, so any other set bit is an error.
  create::set<BIT>(true, bits, iRect2D(9, 0, 2, 1));
  EXPECT_EQ(bits.rowPointer(0)[0], 0x00);
  EXPECT_EQ(bits.rowPointer(0)[1], 0x60);
  EXPECT_EQ(bits.rowPointer(0)[2], 0x00);
  EXPECT_EQ(bits.rowPointer(1)[1], 0x00);
  // A run across whole bytes: bits 3 to 19 of row 2.
  create::set<BIT>(true, bits, iRect2D(3, 2, 17, 1));
  // Bits 3 to 7 give 0x1F, bits 8 to 15 a full 0xFF and bits 16 to 19 the upper half, 0xF0.
  EXPECT_EQ(bits.rowPointer(2)[0], 0x1F);
  EXPECT_EQ(bits.rowPointer(2)[1], 0xFF);
  EXPECT_EQ(bits.rowPointer(2)[2], 0xF0);
}

// Unlike copy, set refuses an empty region instead of doing nothing. The rules for even borders
// match those of copy, and no refused call may send an event.
TEST(Set, RegionRules)
{
  Image<GRAY_8U> gray(iVector2(4, 4));
  Image<GRAY_8U> empty;
  Image<I420> i420(iVector2(6, 6));
  Image<YUY2> yuy2(iVector2(6, 2));
  EventRecorder events;
  EXPECT_EQ(failureOf([&] { create::set<GRAY_8U>(1, gray, iRect2D(0, 0, 0, 1)); }).message,
            preconditionText("dst.rect().contains(dst_roi)"));
  EXPECT_EQ(failureOf([&] { create::set<GRAY_8U>(1, gray, iRect2D(2, 2, 3, 1)); }).message,
            preconditionText("dst.rect().contains(dst_roi)"));
  EXPECT_EQ(failureOf([&] { create::set<GRAY_8U>(1, empty); }).message,
            preconditionText("!dst.rect().isEmpty()"));

  const auto i420Fails = [&](const iRect2D& roi) {
    return failureOf([&] { create::set<I420>({1, 2, 3}, i420, roi); }).message;
  };
  EXPECT_EQ(i420Fails(iRect2D(1, 0, 2, 2)), preconditionText("dst_roi.x() % 2 == 0"));
  EXPECT_EQ(i420Fails(iRect2D(0, 1, 2, 2)), preconditionText("dst_roi.y() % 2 == 0"));
  // The text is compared character by character, so the missing space before == belongs to the
  // expected message.
  EXPECT_EQ(i420Fails(iRect2D(0, 0, 3, 2)),
            preconditionText("(static_cast<unsigned int>(dst_roi.cols())== dst.cols()) || "
                             "((dst_roi.x()+dst_roi.cols()) % 2 == 0)"));
  EXPECT_EQ(i420Fails(iRect2D(0, 0, 2, 3)),
            preconditionText("(static_cast<unsigned int>(dst_roi.rows()) == dst.rows()) || "
                             "((dst_roi.y()+dst_roi.rows()) % 2 == 0)"));
  EXPECT_EQ(failureOf([&] { create::set<YUY2>({1, 2, 3}, yuy2, iRect2D(1, 0, 2, 1)); }).message,
            preconditionText("dst_roi.x() % 2 == 0"));
  EXPECT_EQ(failureOf([&] { create::set<YUY2>({1, 2, 3}, yuy2, iRect2D(0, 0, 3, 1)); }).message,
            preconditionText("(static_cast<unsigned int>(dst_roi.cols()) == dst.cols()) || "
                             "((dst_roi.x()+dst_roi.cols()) % 2 == 0)"));
  EXPECT_TRUE(events.events().empty());
}

// Clearing means black, not zero bytes: alpha becomes 255 wherever the code stores it, and chroma
// becomes 128, its neutral middle. For YUY2 that gives 00 for each luma byte and 80 for each
// chroma byte.
TEST(Clear, NeutralValues)
{
  Image<BGRA_32U> bgra(iVector2(3, 2));
  create::clear(bgra);
  EXPECT_EQ(pixel(bgra, 2, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  Image<ARGB_32U> argb(iVector2(3, 2));
  create::clear(argb);
  EXPECT_EQ(pixel(argb, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 0}));
  Image<I420> i420(iVector2(4, 4));
  fillPattern(i420);
  create::clear(i420);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      ASSERT_EQ(pixel(i420, x, y), (std::array<std::uint8_t, 3>{0, 128, 128}));
  Image<YUY2> yuy2(iVector2(4, 1));
  create::clear(yuy2);
  EXPECT_EQ(std::memcmp(yuy2.rowPointer(0), "\x00\x80\x00\x80\x00\x80\x00\x80", 8), 0);
  Image<GRAY_64F> real(iVector2(2, 2));
  fillPattern(real);
  create::clear(real);
  EXPECT_EQ(pixel(real, 1, 1), 0.0);
  // Nine pixels put column 8 into a second byte, so clearing only the first byte of a row would
  // fail.
  Image<BIT> bits(iVector2(9, 2));
  fillPattern(bits);
  create::clear(bits);
  EXPECT_FALSE(pixel(bits, 8, 1));

  Image<GRAY_16S> empty;
  EXPECT_EQ(failureOf([&] { create::clear(empty); }).message,
            preconditionText("!dst.rect().isEmpty()"));
  posekit::test::UnknownCodeImage unknown(iVector2(2, 2));
  const auto f = failureOf([&] { create::clear(unknown); });
  // An unknown code ends in 999 here, while copyImageBase answers it with 1202.
  EXPECT_EQ(f.code, 999);
  EXPECT_EQ(f.message,
            "This feature is not yet implemented: clear not implemented for that imagecode");
}

} // namespace copy_set_test
