/*
 * Exercises the helpers that image operations are built on: sizing a destination from a source
 * region, turning regions into IPP pointers, raising on status codes, allocating row memory and
 * reporting events. Refusals go through failureOf, which runs a call and hands back the code and
 * message of what it threw, so a test can pin down which check fired. An EventRecorder collects
 * events from its construction on, so it is created after the images whose own events should not
 * count.
 */
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/image/ImageMemory.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"

#include <gtest/gtest.h>

#include <new>

namespace image_operation_frame_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::preconditionText;

// Scales both axes by s without a shift; the second vector is the translation.
coords::HomographyTransform scaling(double s)
{
  return coords::HomographyTransform(dVector2(s, s), dVector2(0.0, 0.0));
}

TEST(ImageOperationFrame, InitFromSourceRoiCropsAndRecordsTheCrop)
{
  Image<GRAY_8U> src(iVector2(100, 100));
  src.appendTransform(scaling(2.0), false);
  Image<GRAY_8U> dst;

  // The region is x, y, width, height. Cropping at (10, 20) adds the shift (-10, -20) after the
  // source's scaling, so pixel coordinates in dst start at 0 again.
  EXPECT_TRUE(detail::initFromSourceROI(src, iRect2D(10, 20, 30, 40), dst));
  EXPECT_EQ(dst.size(), iVector2(30, 40));
  // Merged into the trailing scaling: one homography [[2, 0, -10], [0, 2, -20]].
  coords::ImageTransformChain expected;
  expected.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(-10.0, -20.0)),
                           false);
  EXPECT_TRUE(dst.transformChain() == expected);
  // The point (5, 10) scales to (10, 20), the region's top-left pixel, and the shift takes it to 2
  // * 5 - 10 = 0 and 2 * 10 - 20 = 0.
  const dVector2 corner = dst.transformChain().p_from_l(dVector2(5.0, 10.0));
  EXPECT_EQ(corner, dVector2(0.0, 0.0));

  // The whole source gives the source's chain unchanged.
  EXPECT_TRUE(detail::initFromSourceROI(src, src.rect(), dst));
  EXPECT_EQ(dst.size(), iVector2(100, 100));
  EXPECT_TRUE(dst.transformChain() == src.transformChain());

  // An empty region may lie anywhere: dst takes its (empty) size and src's chain.
  dst.clearImageTransformChain();
  // False tells the caller that there are no pixels to work on, although dst is set up all the
  // same. An empty region must bypass the bounds check, or x = 5000 would be refused.
  EXPECT_FALSE(detail::initFromSourceROI(src, iRect2D(5000, -300, 0, 7), dst));
  EXPECT_EQ(dst.size(), iVector2(0, 7));
  EXPECT_TRUE(dst.transformChain() == src.transformChain());
  // A negative width does not count as empty: it fails the size precondition.
  EXPECT_EQ(failureOf([&] { detail::initFromSourceROI(src, iRect2D(0, 0, -1, 5), dst); }).message,
            preconditionText("size[0] >= 0 && size[1] >= 0"));
}

TEST(ImageOperationFrame, InitFromSourceRoiRefusesARegionOutsideTheSource)
{
  const Image<GRAY_8U> src(iVector2(100, 100));
  // With a size, a chain and memory of its own, dst would show even a partial change after the
  // loop.
  Image<GRAY_8U> dst(iVector2(3, 3));
  dst.appendTransform(scaling(3.0), false);
  const coords::ImageTransformChain chain = dst.transformChain();
  const unsigned char* memory = dst.rowPointer(0);

  EventRecorder events;
  // The regions leave the 100 x 100 source at the right (columns 90 to 109), at the left (column
  // -1) and at the bottom (row 100).
  for (const iRect2D& roi : {iRect2D(90, 0, 20, 10), iRect2D(-1, 0, 5, 5), iRect2D(0, 99, 1, 2)}) {
    const auto f = failureOf([&] { detail::initFromSourceROI(src, roi, dst); });
    EXPECT_EQ(f.code, 1201);
    EXPECT_EQ(f.message, "Image error: ROI outside of image bounds");
  }
  EXPECT_EQ(dst.size(), iVector2(3, 3));
  // The same row pointer and no event mean that the bounds were checked before dst was touched.
  EXPECT_EQ(dst.rowPointer(0), memory);
  EXPECT_TRUE(dst.transformChain() == chain);
  EXPECT_TRUE(events.events().empty());

  // A YUV destination applies its size rule.
  Image<YUY2> yuy2;
  // 3 x 2 lies well inside the source; it is the odd width that a YUY2 image cannot have.
  EXPECT_EQ(failureOf([&] { detail::initFromSourceROI(src, iRect2D(0, 0, 3, 2), yuy2); }).message,
            preconditionText("size[0] % 2 == 0"));
}

TEST(ImageOperationFrame, InitDestination)
{
  Image<GRAY_32F> dst(iVector2(2, 2));
  coords::ImageTransformChain chain;
  chain.appendTransform(scaling(0.5), false);
  EventRecorder events;
  detail::initDestination(7, 5, chain, dst);
  EXPECT_EQ(dst.size(), iVector2(7, 5));
  EXPECT_TRUE(dst.transformChain() == chain);
  // Event 2 is the resize; taking over the chain raises no event.
  EXPECT_EQ(events.kinds(), std::vector<int>{2});
}

TEST(ImageOperationFrame, PointerArithmetic)
{
  Image<BGR_24U> bgr(iVector2(10, 4));
  using ippadapters::Pixel24;
  // At three bytes a pixel, column 5 starts 5 * 3 = 15 bytes into row 2.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(
                ippadapters::ippImagePointer<Pixel24>(bgr, iRect2D(5, 2, 1, 1))),
            bgr.rowPointer(2) + 15);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(
                ippadapters::constIppImagePointer<Pixel24>(bgr, iVector2(5, 2), iVector2(5, 2))),
            bgr.rowPointer(2) + 15);
  Image<GRAY_16S> gray(iVector2(10, 4));
  // Column 3 of 2-byte pixels starts 6 bytes into row 1.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(
                ippadapters::ippImagePointer<std::int16_t>(gray, iRect2D(3, 1, 2, 2))),
            gray.rowPointer(1) + 6);

  Image<BIT> bits(iVector2(20, 3));
  int offset = -1;
  // Eight pixels share a byte, so column 13 lies in byte 13 / 8 = 1 at bit 13 % 8 = 5. A byte
  // pointer cannot express the bit, hence the separate output.
  EXPECT_EQ(ippadapters::constIppImagePointer(bits, iRect2D(13, 2, 1, 1), offset),
            bits.rowPointer(2) + 1);
  EXPECT_EQ(offset, 5);

  // The empty image is refused before the region is looked at.
  Image<GRAY_8U> empty;
  EXPECT_EQ(failureOf([&] { ippadapters::ippImagePointer<std::uint8_t>(empty, iRect2D(-5, 0, 0, 0)); })
                .message,
            preconditionText("!image.rect().isEmpty()"));
  // A region of width 0 does not count as inside, even at a valid position.
  EXPECT_EQ(failureOf([&] { ippadapters::constIppImagePointer<std::uint8_t>(gray, iRect2D(0, 0, 0, 1)); })
                .message,
            preconditionText("roi.isInside(image.rect())"));
  // Columns 15 to 20 need a 21st pixel. The padded row has bytes for it, but the limit is the
  // image's rectangle, not its memory.
  EXPECT_EQ(failureOf([&] { ippadapters::constIppImagePointer(bits, iRect2D(15, 0, 6, 1), offset); })
                .message,
            preconditionText("roi.isInside(image.rect())"));
}

TEST(ImageOperationFrame, AxesAndStatuses)
{
  for (int axis : {0, 1, 2})
    EXPECT_EQ(ippadapters::convertToIppiAxis(axis), axis);
  const auto axis = failureOf([] { ippadapters::convertToIppiAxis(3); });
  EXPECT_EQ(axis.code, 1202);
  EXPECT_EQ(axis.message, "IPP function call failed: Invalid axis: 3");

  // Every status but 0 raises, warnings included, with the status's own text.
  for (int status : {int(primitives::kStatusSizeError), int(primitives::kStatusNullPointer),
                     int(primitives::kStatusCoefficientError), int(primitives::kStatusNothingToWarp),
                     12345}) {
    // The macro's message is built from statusText, which must give some text even for 12345, a
    // number without a named constant here.
    const auto f = failureOf([&] { OV_IMAGE_CHECK_STATUS(status); });
    EXPECT_EQ(f.code, 1202);
    EXPECT_EQ(f.message, "IPP function call failed: " + detail::statusText(status).toStdString());
    EXPECT_FALSE(detail::statusText(status).isEmpty());
  }
  // Different statuses must not collapse into one general text.
  EXPECT_NE(detail::statusText(-6).toStdString(), detail::statusText(-8).toStdString());
  // failureOf gives code -1 when nothing was thrown, so status 0 passes.
  EXPECT_EQ(failureOf([] { OV_IMAGE_CHECK_STATUS(0); }).code, -1);
}

TEST(ImageOperationFrame, ImageMemory)
{
  // Starts at -1 so that a step left unwritten would show. A zero width or height is no error: it
  // gives a null block and step 0.
  std::int32_t step = -1;
  EXPECT_EQ(detail::allocateImageMemory(0, 480, step), nullptr);
  EXPECT_EQ(step, 0);
  step = -1;
  EXPECT_EQ(detail::allocateImageMemory(640, 0, step), nullptr);
  EXPECT_EQ(step, 0);

  unsigned char* block = detail::allocateImageMemory(641, 1, step);
  ASSERT_NE(block, nullptr);
  // Rows are rounded up to 32 bytes: 641 = 20 * 32 + 1 becomes 21 * 32 = 672.
  EXPECT_EQ(step, 672);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 32, 0u);
  detail::freeImageMemory(block);
  // Null must be accepted, since a zero size yields a null block.
  detail::freeImageMemory(nullptr);

  EXPECT_EQ(failureOf([&] { detail::allocateImageMemory(-1, 1, step); }).message,
            preconditionText("width_bytes >= 0"));
  EXPECT_EQ(failureOf([&] { detail::allocateImageMemory(1, -1, step); }).message,
            preconditionText("height >= 0"));

  // A row that no int step can hold is refused before anything is asked of the allocator.
  posekit::test::LogRecorder log(0);
  // 2^40 does not fit the 32-bit step; cut down to 32 bits it would become 0.
  EXPECT_THROW(detail::allocateImageMemory(std::int64_t{1} << 40, 1, step), std::bad_alloc);
  ASSERT_EQ(log.containing("Failed to allocate image memory").size(), 1u);
  EXPECT_EQ(log.containing("Failed to allocate image memory")[0].text,
            "Failed to allocate image memory 1099511627776x1");
  EXPECT_EQ(log.containing("Failed to allocate image memory")[0].level, 0);
  // So is an image whose rows would be that wide.
  EXPECT_THROW(Image<GRAY_64F>(iVector2(1 << 30, 1)), std::bad_alloc);
}

TEST(ImageOperationFrame, OperationEventsCarryTheirExtras)
{
  // The images differ in size and code, so a value taken from the wrong one would show.
  Image<GRAY_8U> src(iVector2(4, 2));
  Image<GRAY_16U> dst(iVector2(3, 1));
  EventRecorder events;
  detail::notifyImageResize(src, dst, 2, 4, 2, 3, 1);
  detail::notifyImagePyramidStep(src, dst);
  detail::notifyImageCopy(dst, 5, 6, nullptr);
  detail::notifyImageOperation(src, dst, 1);
  detail::notifyImageSet(dst, 7, 8);
  // The resize and the pyramid step share kind 5, so a listener has to look at the extras to tell
  // them apart.
  ASSERT_EQ(events.kinds(), (std::vector<int>{5, 5, 6, 7, 8}));
  const auto& e = events.events();
  const auto srcAddress = reinterpret_cast<std::intptr_t>(&src);
  // Events are reported on the image written to; a source travels as its address in an extra
  // field.
  for (const auto& x : e) {
    EXPECT_EQ(x.image, &dst);
    EXPECT_EQ(x.imageCode, GRAY_16U);
    EXPECT_EQ(x.cols, 3);
  }
  EXPECT_EQ((std::vector<std::intptr_t>{e[0].extra1, e[0].extra2, e[0].extra3, e[0].extra4,
                                        e[0].extra5, e[0].extra6}),
            (std::vector<std::intptr_t>{srcAddress, 2, 4, 2, 3, 1}));
  EXPECT_EQ(e[1].extra2, 5);
  // The null source is passed last but reported first, as address 0, with the two numbers behind
  // it.
  EXPECT_EQ((std::vector<std::intptr_t>{e[2].extra1, e[2].extra2, e[2].extra3}),
            (std::vector<std::intptr_t>{0, 5, 6}));
  EXPECT_EQ((std::vector<std::intptr_t>{e[3].extra1, e[3].extra2, e[3].extra3}),
            (std::vector<std::intptr_t>{srcAddress, GRAY_8U, 1}));
  // Setting pixels has no source, so the two values start at the first extra and the third stays
  // 0.
  EXPECT_EQ((std::vector<std::intptr_t>{e[4].extra1, e[4].extra2, e[4].extra3}),
            (std::vector<std::intptr_t>{7, 8, 0}));
}

} // namespace image_operation_frame_test
