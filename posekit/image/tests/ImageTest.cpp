/*
 * Pins down how an image manages its planes, its memory and its transform chain. Tests compare
 * plane pointers before and after a call to tell whether memory was kept, replaced or borrowed,
 * and expect refused calls to leave the image as it was. Changes are also watched through events:
 * 0 for construction, 1 destruction, 2 resize, 3 deep copy, 4 sharing and 6 a pixel copy. A
 * recorder sees what happens during its lifetime, so where it stands in a test decides which
 * events are counted.
 */
#include "posekit/image/Image.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace image_test {

using namespace ov::image;
using ov::vector::iVector2;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::fillPattern;
using posekit::test::preconditionText;

// Caller-side memory for the sharing tests, aligned to 32 bytes as shareMemory demands. An image
// that shares it without an owner does not keep it alive, so the buffer is declared before the
// image and destroyed after it.
struct AlignedBuffer
{
  // std::aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 33
  // becomes 64.
  explicit AlignedBuffer(std::size_t n)
      : data(static_cast<unsigned char*>(std::aligned_alloc(32, (n + 31) / 32 * 32)))
  {
    // Steps of 3 run through all 256 byte values before repeating, so shifted or swapped bytes
    // show up in a comparison.
    for (std::size_t i = 0; i < n; ++i)
      data[i] = static_cast<unsigned char>(i * 3 + 1);
  }
  ~AlignedBuffer() { std::free(data); }
  // A copy would free the same block twice.
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  unsigned char* data;
};

// Compares the pixel bytes of each row and ignores padding. step belongs to data and may differ
// from the plane's own step; the product is formed as ptrdiff_t so that it cannot overflow an int.
bool rowsEqual(const ImagePlane& plane, const unsigned char* data, int step)
{
  for (int y = 0; y < plane.rows(); ++y)
    if (std::memcmp(plane.rowPointer(y), data + std::ptrdiff_t{y} * step,
                    static_cast<std::size_t>(plane.rowBytes())) != 0)
      return false;
  return true;
}

TEST(Image, PlanesOfEveryCode)
{
  // The plane columns describe plane 0, while bitsPerChannel is asked of the whole image. That is
  // why I420 has 8 bits in its first plane but 12 here, the 8 + 2 * 8 / 4 bits a pixel takes over
  // its three planes. YUY2 has 16 bits over 3 channels, rounded down to 5.
  const struct
  {
    ImageCode code;
    unsigned planes;
    int planeBits, planeChannels, bitsPerChannel;
  } rows[] = {
      {BIT, 1, 1, 1, 1},        {BGRA_32U, 1, 32, 4, 8},  {ARGB_32U, 1, 32, 4, 8},
      {BGR_24U, 1, 24, 3, 8},   {RGB_24U, 1, 24, 3, 8},   {GRAY_16U, 1, 16, 1, 16},
      {GRAY_32U, 1, 32, 1, 32}, {GRAY_64U, 1, 64, 1, 64}, {GRAY_32F, 1, 32, 1, 32},
      {GRAY_64F, 1, 64, 1, 64}, {GRAY_8S, 1, 8, 1, 8},    {GRAY_16S, 1, 16, 1, 16},
      {GRAY_32S, 1, 32, 1, 32}, {GRAY_8U, 1, 8, 1, 8},    {I420, 3, 8, 1, 12},
      {YUY2, 1, 16, 3, 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(imageCodeName(r.code).toStdString());
    // 6 x 4 is even both ways, as the YUV codes require.
    const auto image = ops::create::create(r.code, iVector2(6, 4));
    EXPECT_EQ(image->imageCode(), r.code);
    EXPECT_EQ(image->size(), iVector2(6, 4));
    EXPECT_EQ(image->rect(), ov::geom::iRect2D(0, 0, 6, 4));
    EXPECT_EQ(image->bitsPerPixel(), bitsPerPixel(r.code));
    EXPECT_EQ(image->bitsPerChannel(), r.bitsPerChannel);
    EXPECT_FALSE(image->sharesMemory());
    ASSERT_EQ(image->numPlanes(), r.planes);
    const ImagePlane& p = image->plane(0u);
    EXPECT_EQ(p.bitsPerPixel(), r.planeBits);
    EXPECT_EQ(p.channels(), r.planeChannels);
    // Both the first row and the step must be aligned, which makes every row start on a boundary.
    EXPECT_EQ(p.stepBytes() % SCANLINE_BYTE_ALIGNMENT, 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.scanline0()) % SCANLINE_BYTE_ALIGNMENT, 0u);
    EXPECT_GE(p.stepBytes(), p.rowBytes());
  }
}

TEST(Image, PlaneSizes)
{
  const Image<I420> i420(iVector2(640, 480));
  ASSERT_EQ(i420.numPlanes(), 3u);
  EXPECT_EQ(i420.plane(0u).cols(), 640);
  EXPECT_EQ(i420.plane(0u).rows(), 480);
  // The two chroma planes have half the columns and half the rows.
  for (unsigned p : {1u, 2u}) {
    EXPECT_EQ(i420.plane(p).cols(), 320);
    EXPECT_EQ(i420.plane(p).rows(), 240);
    EXPECT_EQ(i420.plane(p).xSubsampling(), 2);
  }

  const Image<BGR_24U> bgr(iVector2(7, 1));
  // 7 pixels of 3 bytes are 21 bytes, padded to the next multiple of 32.
  EXPECT_EQ(bgr.plane(0u).rowBytes(), 21);
  EXPECT_EQ(bgr.stepBytes(), 32);

  // A 10 x 3 BIT plane has rows of 2 bytes, padded to 32.
  const Image<BIT> bits(iVector2(10, 3));
  // Ten pixels of one bit need 10 / 8 bytes, rounded up to 2.
  EXPECT_EQ(bits.plane(0u).rowBytes(), 2);
  EXPECT_EQ(bits.stepBytes(), 32);

  // A size with one zero keeps its other number, but no memory is taken: null start and step 0.
  for (const iVector2& size : {iVector2(0, 0), iVector2(5, 0), iVector2(0, 5)}) {
    const Image<GRAY_8U> empty(size);
    EXPECT_EQ(empty.size(), size);
    EXPECT_EQ(empty.plane(0u).scanline0(), nullptr);
    EXPECT_EQ(empty.stepBytes(), 0);
  }
  EXPECT_EQ(Image<GRAY_8U>().size(), iVector2(0, 0));
}

TEST(Image, SizeRules)
{
  // Construction checks the sizes first, then evenness.
  EXPECT_EQ(failureOf([] { Image<YUY2>(iVector2(-1, 2)); }).message,
            preconditionText("size[0] >= 0 && size[1] >= 0"));
  EXPECT_EQ(failureOf([] { Image<YUY2>(iVector2(3, 2)); }).message,
            preconditionText("size[0] % 2 == 0"));
  EXPECT_EQ(failureOf([] { Image<I420>(iVector2(4, 3)); }).message,
            preconditionText("(size[0] % 2 == 0) && (size[1] % 2 == 0)"));
  EXPECT_EQ(failureOf([] { Image<YUY2>(iVector2(2, 3)); }).code, -1); // rows may be odd
  EXPECT_EQ(failureOf([] { Image<GRAY_8U>(iVector2(3, -2)); }).message,
            preconditionText("size[0] >= 0 && size[1] >= 0"));

  // create refuses odd YUV sizes with its own image error, before any image exists.
  EventRecorder events;
  const auto i420 = failureOf([] { ops::create::create(I420, iVector2(5, 4)); });
  EXPECT_EQ(i420.code, 1201);
  EXPECT_EQ(i420.message, "Image error: ROI size for I420 image must be multiple of 2 for both x and y");
  EXPECT_EQ(failureOf([] { ops::create::create(I420, iVector2(4, 5)); }).code, 1201);
  const auto yuy2 = failureOf([] { ops::create::create(YUY2, iVector2(3, 4)); });
  EXPECT_EQ(yuy2.code, 1201);
  EXPECT_EQ(yuy2.message, "Image error: ROI size for YUY2 image must be multiple of 2 for x");
  EXPECT_TRUE(events.events().empty());

  // A code that create does not handle is reported as not implemented, with code 999 instead of
  // the image error 1201.
  const auto unknown = failureOf([] { ops::create::create(static_cast<ImageCode>(13), iVector2(2, 2)); });
  EXPECT_EQ(unknown.code, 999);
  EXPECT_EQ(unknown.message,
            "This feature is not yet implemented: create not implemented for that imagecode");
  EXPECT_EQ(ops::create::create(GRAY_8U, iVector2(0, 0))->size(), iVector2(0, 0));
}

TEST(Image, ResizeKeepsOrReplacesMemory)
{
  Image<GRAY_16U> image(iVector2(8, 4));
  const unsigned char* memory = image.plane(0u).scanline0();
  EventRecorder events;
  // Asking for the current size is a no-op for an image that owns its memory, so pointers into it
  // stay valid and nothing is reported.
  image.resize(iVector2(8, 4));
  EXPECT_EQ(image.plane(0u).scanline0(), memory);
  EXPECT_TRUE(events.events().empty());

  image.resize(iVector2(9, 4));
  EXPECT_EQ(events.kinds(), std::vector<int>{2});
  EXPECT_EQ(events.events()[0].cols, 9);
  EXPECT_EQ(image.plane(0u).cols(), 9);

  // A refused size changes nothing and reports nothing.
  Image<I420> i420(iVector2(4, 4));
  events.clear();
  EXPECT_EQ(failureOf([&] { i420.resize(iVector2(5, 4)); }).message,
            preconditionText("(size[0] % 2 == 0) && (size[1] % 2 == 0)"));
  EXPECT_EQ(i420.size(), iVector2(4, 4));
  // Three planes change, but the image reports a single resize. The chroma planes become 8 / 2 = 4
  // by 2 / 2 = 1.
  i420.resize(iVector2(8, 2));
  EXPECT_EQ(i420.plane(2u).cols(), 4);
  EXPECT_EQ(i420.plane(2u).rows(), 1);
  EXPECT_EQ(events.kinds(), std::vector<int>{2});
}

TEST(Image, AnImageThatKeepsItsMemoryResizesWithinItWhileItHoldsItAlone)
{
  Image<GRAY_32S> plain(iVector2(40, 30));
  const unsigned char* plain_memory = plain.rowPointer(0);
  plain.resize(iVector2(20, 10));
  // Different addresses can be relied on only if the new block is taken before the old one is
  // freed; otherwise the allocator might return the same place.
  EXPECT_NE(plain.rowPointer(0), plain_memory) << "off by default";

  Image<GRAY_32S> scratch(iVector2(40, 30));
  EXPECT_FALSE(scratch.keepsOwnMemory());
  scratch.setKeepsOwnMemory(true);
  const unsigned char* memory = scratch.rowPointer(0);
  EventRecorder events;
  // Smaller sizes in either direction, and wider rows over fewer of them, as long as they fit;
  // the step is always the one new memory of that size would have.
  for (const iVector2& size :
       {iVector2(20, 10), iVector2(40, 30), iVector2(1, 1), iVector2(120, 9), iVector2(33, 29)}) {
    // The block from 40 x 30 has 160 * 30 = 4800 bytes. 120 x 9 needs 480 * 9 = 4320 and 33 x 29
    // needs 160 * 29 = 4640, so both fit. What counts is the block's original size, not the
    // current one, or growing again after 1 x 1 would fail.
    scratch.resize(size);
    EXPECT_EQ(scratch.rowPointer(0), memory) << size[0] << "x" << size[1];
    EXPECT_EQ(scratch.size(), size);
    // The row bytes are rounded up to 32: 33 pixels take 132 bytes and a step of 160.
    EXPECT_EQ(scratch.stepBytes(), (size[0] * 4 + 31) / 32 * 32) << size[0] << "x" << size[1];
  }
  // Each size change is reported even though the memory stays the same.
  EXPECT_EQ(events.kinds(), std::vector<int>(5, 2));

  // What does not fit, or an empty size, takes new memory as any resize does.
  scratch.resize(iVector2(41, 30));
  EXPECT_NE(scratch.rowPointer(0), memory);
  scratch.resize(iVector2(0, 5));
  EXPECT_EQ(scratch.plane(0u).scanline0(), nullptr);

  // Memory someone else still holds is left to them, pixels included.
  scratch.resize(iVector2(8, 8));
  ov::image::ops::create::set<GRAY_32S>(5, scratch);
  // Taking the shared pointer makes the image one of two holders. 4 x 4 would fit the block, so it
  // is this second reference alone that forces new memory below.
  const std::shared_ptr<unsigned char> held = scratch.plane(0u).memory();
  scratch.resize(iVector2(4, 4));
  EXPECT_NE(scratch.rowPointer(0), held.get());
  // The holder still reads the old pixels, which reusing the block could have overwritten.
  EXPECT_EQ(reinterpret_cast<const std::int32_t*>(held.get())[0], 5);

  // Every plane must fit, the subsampled ones at their own sizes.
  Image<I420> i420(iVector2(16, 8));
  i420.setKeepsOwnMemory(true);
  // The last plane is the one to watch: its 8 x 4 block has to take the 4 x 2 that half of 8 x 4
  // asks for.
  const unsigned char* chroma = i420.plane(2u).scanline0();
  i420.resize(iVector2(8, 4));
  EXPECT_EQ(i420.plane(2u).scanline0(), chroma);
  EXPECT_EQ(i420.plane(2u).cols(), 4);
  EXPECT_EQ(i420.plane(2u).rows(), 2);

  // A sharing image has no memory of its own to keep, and a clone does not inherit the choice.
  AlignedBuffer buffer(64 * 4);
  Image<GRAY_8U> sharing(iVector2(4, 4));
  sharing.setKeepsOwnMemory(true);
  sharing.shareMemory(iVector2(16, 4), buffer.data, 64, nullptr);
  // 8 x 4 would fit the shared buffer, but that belongs to the caller and must not be taken for
  // memory the image may keep.
  sharing.resize(iVector2(8, 4));
  EXPECT_FALSE(sharing.sharesMemory());
  EXPECT_NE(sharing.plane(0u).scanline0(), buffer.data);
  EXPECT_FALSE(sharing.clone()->keepsOwnMemory());
}

TEST(Image, ResizingASharingImageGivesItOwnMemory)
{
  AlignedBuffer buffer(64 * 4);
  auto owner = std::make_shared<int>(7);
  // The weak pointer observes the owner without keeping it alive. Since the owner is moved into
  // the image, the image then holds the last reference.
  std::weak_ptr<int> watch = owner;
  Image<GRAY_8U> image(iVector2(4, 4));
  image.shareMemory(iVector2(16, 4), buffer.data, 64, std::move(owner));
  EXPECT_TRUE(image.sharesMemory());
  EXPECT_FALSE(watch.expired());

  EventRecorder events;
  // The size is the one the image already has. For owned memory this would do nothing, but a
  // sharing image still detaches.
  image.resize(iVector2(16, 4));
  EXPECT_FALSE(image.sharesMemory());
  EXPECT_NE(image.plane(0u).scanline0(), buffer.data);
  // Detaching releases the owner at once, not when the image is destroyed, so a caller can use the
  // owner's end to learn that its memory is free.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(image.memoryOwner(), nullptr);
  EXPECT_EQ(events.kinds(), std::vector<int>{2});
}

TEST(Image, ShareMemoryChecksInOrderAndChangesNothingOnFailure)
{
  // Room for a 4 x 4 I420 image: four luma rows at step 64 and two rows at step 32 for each chroma
  // plane.
  AlignedBuffer y(64 * 4), u(32 * 2), v(32 * 2);
  const std::vector<int> steps{64, 32, 32};
  // Each case breaks one argument and keeps the others valid, so the message identifies the check.
  // Where a plane is at fault it may be the second one, which shows that the checks go beyond
  // plane 0.
  const struct
  {
    const char* what;
    iVector2 size;
    std::vector<unsigned char*> pointers;
    std::vector<int> steps;
    const char* expected;
  } cases[] = {
      {"zero size", iVector2(0, 4), {y.data, u.data, v.data}, steps,
       "new_size[0] > 0 && new_size[1] > 0"},
      {"odd size", iVector2(3, 4), {y.data, u.data, v.data}, steps,
       "(size[0] % 2 == 0) && (size[1] % 2 == 0)"},
      {"two pointers", iVector2(4, 4), {y.data, u.data}, steps,
       "scanline0_pointers.size() == numPlanes()"},
      {"two steps", iVector2(4, 4), {y.data, u.data, v.data}, {64, 32},
       "step_bytes.size() == numPlanes()"},
      {"null pointer", iVector2(4, 4), {y.data, nullptr, v.data}, steps,
       "scanline0_pointers[i] != 0"},
      {"negative step", iVector2(4, 4), {y.data, u.data, v.data}, {64, -32, 32},
       "step_bytes[i] >= 0"},
      {"unaligned pointer", iVector2(4, 4), {y.data, u.data + 1, v.data}, steps,
       "reinterpret_cast<uintptr_t>(data_ptr) % SCANLINE_BYTE_ALIGNMENT == 0"},
      // Rows that overlap would let later operations run past the memory given.
      {"step below a row", iVector2(4, 4), {y.data, u.data, v.data}, {3, 32, 32},
       "rows <= 1 || step_bytes >= row_bytes"},
      {"step 0", iVector2(4, 4), {y.data, u.data, v.data}, {64, 0, 32},
       "rows <= 1 || step_bytes >= row_bytes"},
  };
  Image<I420> image(iVector2(2, 2));
  // Kept to prove that no plane was switched over before a later one was refused.
  const unsigned char* planes[3] = {image.plane(0u).scanline0(), image.plane(1u).scanline0(),
                                    image.plane(2u).scanline0()};
  EventRecorder events;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failureOf([&] { image.shareMemory(c.size, c.pointers, c.steps, nullptr); }).message,
              preconditionText(c.expected));
    EXPECT_EQ(image.size(), iVector2(2, 2));
    EXPECT_FALSE(image.sharesMemory());
    for (unsigned p = 0; p < 3; ++p)
      EXPECT_EQ(image.plane(p).scanline0(), planes[p]);
  }
  EXPECT_TRUE(events.events().empty());

  // One row needs no step: a single-row plane may be shared with step 0.
  Image<GRAY_8U> row(iVector2(1, 1));
  row.shareMemory(iVector2(40, 1), y.data, 0, nullptr);
  EXPECT_TRUE(row.sharesMemory());

  auto owner = std::make_shared<int>(1);
  events.clear();
  // The owner is copied, not moved, so the test can still compare its address with the one in the
  // event.
  image.shareMemory(iVector2(4, 4), {y.data, u.data, v.data}, steps, owner);
  EXPECT_TRUE(image.sharesMemory());
  EXPECT_EQ(image.plane(1u).scanline0(), u.data);
  EXPECT_EQ(image.plane(1u).cols(), 2);
  EXPECT_EQ(image.plane(2u).stepBytes(), 32);
  // Sharing three planes is one event, and no resize is reported although the size changes from 2
  // x 2 to 4 x 4.
  ASSERT_EQ(events.kinds(), std::vector<int>{4});
  EXPECT_EQ(events.events()[0].memoryOwner, owner.get());
  EXPECT_EQ(events.events()[0].cols, 4);
}

// The number before the owner selects the mode: 0 copies, 1 shares, and 2 shares if the pointers
// and steps are aligned and copies otherwise. The result is 1 for shared and 0 for copied, which
// tells the caller whether its memory must stay alive.
TEST(Image, SetMemoryChoosesSharingOnlyForAlignedMemory)
{
  AlignedBuffer buffer(672 * 3);
  Image<GRAY_8U> image;

  EventRecorder events;
  // The pointer is aligned but 641 is not a multiple of 32, so the rows are copied. The deep copy
  // reports events 6 and 3 and no resize, even for an image that was empty.
  EXPECT_EQ(image.setMemory(iVector2(640, 3), {buffer.data}, {641}, 2, nullptr), 0);
  EXPECT_FALSE(image.sharesMemory());
  EXPECT_TRUE(rowsEqual(image.plane(0u), buffer.data, 641));
  EXPECT_EQ(events.kinds(), (std::vector<int>{6, 3}));

  // 672 = 21 * 32, so pointer and step both qualify for sharing.
  EXPECT_EQ(image.setMemory(iVector2(640, 3), {buffer.data}, {672}, 2, nullptr), 1);
  EXPECT_TRUE(image.sharesMemory());
  EXPECT_EQ(image.plane(0u).scanline0(), buffer.data);
  // One byte further on the pointer is unaligned and a copy is made. The last byte read is at 1 +
  // 2 * 672 + 639 = 1984, still inside the 2016 bytes.
  EXPECT_EQ(image.setMemory(iVector2(640, 3), {buffer.data + 1}, {672}, 2, nullptr), 0);

  // An empty list decides for sharing, which then wants one pointer per plane.
  EXPECT_EQ(failureOf([&] { image.setMemory(iVector2(640, 3), {}, {}, 2, nullptr); }).message,
            preconditionText("scanline0_pointers.size() == numPlanes()"));
  // A list of steps that does not match the pointers is refused before a mode is chosen for it.
  EXPECT_EQ(failureOf([&] { image.setMemory(iVector2(640, 3), {buffer.data}, {}, 2, nullptr); }).message,
            preconditionText("scanline0_pointers.size() == step_bytes.size()"));
  // Forced sharing still refuses overlapping rows.
  EXPECT_EQ(failureOf([&] { image.setMemory(iVector2(640, 3), {buffer.data}, {0}, 1, nullptr); }).message,
            preconditionText("rows <= 1 || step_bytes >= row_bytes"));
  // The same pointer and step were shared in mode 2; mode 0 copies regardless of alignment.
  EXPECT_EQ(image.setMemory(iVector2(640, 3), {buffer.data}, {672}, 0, nullptr), 0);
  EXPECT_FALSE(image.sharesMemory());
}

TEST(Image, DeepCopyMemoryCopiesThePixelBytesOfEachRow)
{
  // 10 x 3 BIT: 2 bytes a row; the padding of the image's own rows stays as it was.
  Image<BIT> image(iVector2(10, 3));
  // The size given below is the current one, so the memory stays and the padding can be compared
  // with this pattern.
  fillPattern(image);
  std::vector<unsigned char> before(image.plane(0u).rowPointer(0),
                                    image.plane(0u).rowPointer(0) + 3 * image.stepBytes());
  // Two pixel bytes and one filler byte per row, at step 3. A 0xEE in the image would mean that
  // more than the pixels was copied.
  const unsigned char caller[] = {0xA1, 0xA2, 0xEE, 0xB1, 0xB2, 0xEE, 0xC1, 0xC2, 0xEE};

  EventRecorder events;
  image.deepCopyMemory(iVector2(10, 3), caller, 3);
  EXPECT_EQ(events.kinds(), (std::vector<int>{6, 3})); // the copy, then the deep copy; no 2
  EXPECT_EQ(events.events()[0].extra1, 0);            // the copy's source is caller memory
  for (int y = 0; y < 3; ++y) {
    const unsigned char* row = image.rowPointer(y);
    EXPECT_EQ(row[0], caller[3 * y]);
    EXPECT_EQ(row[1], caller[3 * y + 1]);
    // Bytes 2 to 31 of each row are padding. The assertion stops at the first wrong byte instead
    // of reporting up to 90.
    for (int b = 2; b < image.stepBytes(); ++b)
      ASSERT_EQ(row[b], before[std::size_t(y * image.stepBytes() + b)]) << y << " " << b;
  }
  EXPECT_FALSE(image.sharesMemory());
  EXPECT_EQ(image.memoryOwner(), nullptr);

  // I420 planes each with their own step.
  Image<I420> i420;
  // Luma rows are 4 pixels at step 5, with a 9 as filler, so row 1 starts at index 5. The chroma
  // planes are 2 x 1.
  const unsigned char yp[] = {1, 2, 3, 4, 9, 5, 6, 7, 8, 9};
  const unsigned char up[] = {10, 11};
  const unsigned char vp[] = {20, 21};
  i420.deepCopyMemory(iVector2(4, 2), {yp, up, vp}, {5, 2, 2});
  EXPECT_EQ(i420.plane(0u).rowPointer(1)[0], 5);
  EXPECT_EQ(i420.plane(1u).rowPointer(0)[1], 11);
  EXPECT_EQ(i420.plane(2u).rowPointer(0)[0], 20);

  // Null pointers are refused before the image changes.
  events.clear();
  // These arrays are far too small for 8 x 8, so the refusal must come before anything is read as
  // well as before the resize.
  EXPECT_EQ(failureOf([&] { i420.deepCopyMemory(iVector2(8, 8), {yp, nullptr, vp}, {5, 2, 2}); }).message,
            preconditionText("scanline0_pointers[i] != nullptr"));
  EXPECT_EQ(i420.size(), iVector2(4, 2));
  // A copy needs pixels: a zero size is refused here, although construction and resize accept it.
  EXPECT_EQ(failureOf([&] { i420.deepCopyMemory(iVector2(0, 2), {yp, up, vp}, {5, 2, 2}); }).message,
            preconditionText("new_size[0] > 0 && new_size[1] > 0"));
  EXPECT_TRUE(events.events().empty());
}

TEST(Image, CloneOfASharingImageOwnsItsMemory)
{
  AlignedBuffer buffer(32 * 2);
  Image<BGR_24U> image;
  image.shareMemory(iVector2(10, 2), buffer.data, 32, std::make_shared<int>(3));
  // A chain that is not empty, so that its arrival in the clone means something.
  image.appendTransform(coords::HomographyTransform(ov::vector::dVector2(2.0, 2.0),
                                                    ov::vector::dVector2(1.0, 0.0)),
                        false);
  // Called through the base type, the clone still has the concrete class, its code, pixels and
  // chain. It does not take the owner, since its pixels lie in memory of its own.
  const std::shared_ptr<ImageBase> copy = image.clone();
  EXPECT_EQ(copy->imageCode(), BGR_24U);
  EXPECT_FALSE(copy->sharesMemory());
  EXPECT_EQ(copy->memoryOwner(), nullptr);
  EXPECT_NE(copy->rowPointer(0), buffer.data);
  EXPECT_TRUE(rowsEqual(copy->plane(0u), buffer.data, 32));
  EXPECT_TRUE(copy->transformChain() == image.transformChain());
  EXPECT_NE(dynamic_cast<Image<BGR_24U>*>(copy.get()), nullptr);
}

TEST(Image, EventsOfConstructionAndDestruction)
{
  std::string probe;
  // The callback runs while an event is being raised, so it can see the image half built.
  // failureOf catches the exception inside it, which keeps it from leaving the image's
  // constructor.
  EventRecorder events([&](const detail::ImageEvent& e) {
    if (e.event != 0)
      return;
    // The image has no planes yet while event 0 is raised.
    probe = failureOf([&] { (void)e.image->stepBytes(); }).message;
  });
  // The inner scope ends the image while the recorder still listens. Afterwards the address is
  // only compared, never followed.
  const ImageBase* address = nullptr;
  {
    Image<RGB_24U> image(iVector2(3, 2));
    address = &image;
  }
  ASSERT_EQ(events.kinds(), (std::vector<int>{0, 1}));
  // Both events carry code and size, so a listener can read them from the event even at
  // construction, when there are no planes to ask.
  for (const auto& e : events.events()) {
    EXPECT_EQ(e.image, address);
    EXPECT_EQ(e.imageCode, RGB_24U);
    EXPECT_EQ(e.cols, 3);
    EXPECT_EQ(e.rows, 2);
    EXPECT_EQ(e.memoryOwner, nullptr);
  }
  EXPECT_EQ(probe, preconditionText("plane_index < numPlanes()"));
}

TEST(Image, HookCanBeSwappedAndRemoved)
{
  // Setting a hook returns the one before it; null means that no earlier test left its recorder
  // installed.
  EXPECT_EQ(detail::setImageEventHook(nullptr), nullptr);
  {
    // The recorder installs the hook when it is constructed and takes it out at the end of the
    // scope.
    EventRecorder events;
    EXPECT_NE(detail::imageEventHook(), nullptr);
  }
  EXPECT_EQ(detail::imageEventHook(), nullptr);
  Image<GRAY_8U> quiet(iVector2(2, 2)); // nothing is called without a hook
  quiet.resize(iVector2(3, 3));
}

TEST(Image, LensParametersScaleFromTheCalibrationSize)
{
  using coords::HomographyTransform;
  using coords::LensParameters;
  using ov::matrix::dMatrix3x3;
  const LensParameters calibrated(1000.0, 1000.0, 640.0, 480.0, 0.0, 0.0, 1280, 960);

  Image<GRAY_8U> image(iVector2(640, 480));
  image.setLensParameters(calibrated);
  EXPECT_TRUE(image.hasLensParameters());
  // Held in a local variable because h points into it below.
  const auto members = image.transformChain().chainedTransform2D().transforms();
  ASSERT_EQ(members.size(), 1u);
  const auto* h = dynamic_cast<const HomographyTransform*>(&members[0]);
  ASSERT_NE(h, nullptr);
  // The scale is 640 / 1280 = 0.5. Pixel centres lie at whole numbers, so the image's edge is at
  // -0.5 and the shift must be 0.5 * 0.5 - 0.5 = -0.25 to keep it there. Thus 959.5 goes to 479.75
  // - 0.25 = 479.5, and the principal point 640 to 320 - 0.25 = 319.75.
  EXPECT_EQ(h->forwardHomography(), dMatrix3x3(0.5, 0, -0.25, 0, 0.5, -0.25, 0, 0, 1));
  // The outer edges of the calibration image land on this image's.
  EXPECT_EQ(image.p_from_l(ov::vector::dVector2(-0.5, 959.5)), ov::vector::dVector2(-0.5, 479.5));
  // The principal point of the calibration lands on this image's centre.
  EXPECT_EQ(image.p_from_c(ov::vector::dVector3(0.0, 0.0, 1.0)), ov::vector::dVector2(319.75, 239.75));

  // A calibration of the image's own size appends nothing.
  Image<GRAY_8U> same(iVector2(1280, 960));
  // Scale 1 and shift 0 would be an identity, so the chain gets the lens and no 2D transform.
  same.setLensParameters(calibrated);
  EXPECT_TRUE(same.transformChain().chainedTransform2D().transforms().empty());
  EXPECT_EQ(same.p_from_c(ov::vector::dVector3(0.0, 0.0, 1.0)), ov::vector::dVector2(640.0, 480.0));

  // Merged into a crop already in the chain.
  Image<GRAY_8U> crop(iVector2(1280, 960));
  crop.appendTransform(HomographyTransform(ov::vector::dVector2(1.0, 1.0), ov::vector::dVector2(-2.0, 0.0)), true);
  crop.setLensParameters(calibrated);
  EXPECT_EQ(crop.transformChain().chainedTransform2D().transforms().size(), 1u);

  // A lens the chain refuses, or a calibration without a size, leaves the chain as it was.
  Image<GRAY_8U> refused(iVector2(640, 480));
  const LensParameters withK3(1000.0, 1000.0, 640.0, 480.0, 0.0, 0.0, 0.0, 0.1, 0.0, 0.0, 640, 480);
  EXPECT_EQ(failureOf([&] { refused.setLensParameters(withK3); }).message,
            preconditionText("lp.k3() == 0.0"));
  // A calibration of 0 x 0 gives no ratio to scale by.
  const LensParameters sizeless(1000.0, 1000.0, 640.0, 480.0, 0.0, 0.0, 0, 0);
  EXPECT_EQ(failureOf([&] { refused.setLensParameters(sizeless); }).message,
            preconditionText("!rect.isEmpty()"));
  // The lens must not be stored ahead of the checks: after both refusals the chain is still empty.
  EXPECT_FALSE(refused.hasLensParameters());
  EXPECT_TRUE(refused.transformChain().isEmpty());
}

TEST(Image, MappingsGoThroughTheChain)
{
  Image<GRAY_8U> image(iVector2(640, 480));
  image.setLensParameters(coords::LensParameters(500.0, 500.0, 320.0, 240.0, 0.0, 0.0, 640, 480));
  // This is a copy; the image sees the edits only once the chain is set back.
  coords::ImageTransformChain chain = image.transformChain();
  chain.setWorldToCameraTransform(ov::geom::Transform3DParameters());
  chain.prependTransform3D(coords::EuclideanTransform3D(ov::projgeom::dEuclidean3D(
                               ov::projgeom::RotationQuaternion<double>(), ov::vector::dVector3(0.0, 0.0, 2.0))),
                           false);
  image.setImageTransformChain(chain);
  const ov::vector::dVector3 w(0.2, -0.1, 0.0);
  // The prepended shift moves the point to (0.2, -0.1, 2). Dividing by the depth gives (0.1,
  // -0.05), and focal length 500 with centre (320, 240) gives 50 + 320 = 370 and -25 + 240 = 215.
  EXPECT_EQ(image.p_from_w(w), ov::vector::dVector2(370.0, 215.0));
  EXPECT_EQ(image.p_from_w(w), chain.p_from_w(w));
  EXPECT_EQ(image.c_dir_p(ov::vector::dVector2(370.0, 215.0)), chain.c_dir_p(ov::vector::dVector2(370.0, 215.0)));
  EXPECT_EQ(image.w_dir_p(ov::vector::dVector2(1.0, 2.0)), chain.w_dir_p(ov::vector::dVector2(1.0, 2.0)));
  // The calibration has the image's own size, so there is no 2D transform and both coordinate
  // systems agree.
  EXPECT_EQ(image.l_from_p(ov::vector::dVector2(1.0, 2.0)), ov::vector::dVector2(1.0, 2.0));
  image.clearImageTransformChain();
  EXPECT_TRUE(image.transformChain().isEmpty());
}

TEST(Image, TypedPointersCheckTheCode)
{
  // Held as the base type, so the code can only be checked at run time, when a typed pointer is
  // built from it.
  std::shared_ptr<ImageBase> bgr = std::make_shared<Image<BGR_24U>>(iVector2(2, 2));
  EXPECT_EQ(failureOf([&] { ConstImagePtr<GRAY_8U> p(bgr); }).message,
            preconditionText("!image || image->imageCode() == ImageCode"));
  EXPECT_EQ(failureOf([&] { ImagePtr<GRAY_8U> p(bgr); }).message,
            preconditionText("!image || image->imageCode() == ImageCode"));
  const ImagePtr<BGR_24U> typed(bgr);
  EXPECT_EQ(typed.get(), bgr.get());
  const ConstImagePtr<BGR_24U> readOnly(bgr);
  EXPECT_EQ(readOnly->cols(), 2);
  // A null pointer has no code to compare and is accepted for any type.
  EXPECT_EQ(ConstImagePtr<GRAY_8U>(std::shared_ptr<const ImageBase>()), nullptr);
}

} // namespace image_test
