// The image kernel against the fake driver with the emulated module: launch
// shapes and parameter blocks, entry choice, checks, and results against host
// computations and the CPU image operations.

#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/ImageKernel.h"
#include "posekit/gpu/tests/DeviceImages.h"
#include "posekit/gpu/tests/GpuTesting.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/gpu/kernels/ImageKernelParams.h"
#include "posekit/image/Image.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/image/ops/Stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace image_kernel_test {

using namespace ov::cuda::kernels;
using ov::cuda::DevicePtr;
using ov::cuda::ImageKernel;
using ov::cuda::Runtime;
using ov::geom::iRect2D;
using ov::image::ImageCode;
using ov::vector::iVector2;
using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::FakeDevice;
using posekit::test::DeviceImage;
using posekit::test::internalExceptionMessage;
using posekit::test::KernelEmulation;
using posekit::test::ScopedRuntime;
namespace ic = ov::image;

// Counterpart of internalExceptionMessage for calls that report through std::runtime_error. An
// exception of another type passes through and fails the test, so a case also pins the type that
// is thrown, not just the text.
std::string runtimeErrorMessage(const std::function<void()>& call)
{
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no exception";
}

// Puts the fixed prefix before the text of a failed condition. The tests compare whole strings, so
// the prefix and the condition must match the library's message character for character, spaces
// included.
std::string precondition(const std::string& text)
{
  return "An internal error has occured: Precondition failed: " + text;
}

// A fake device with its defaults, except for whether it can map host memory; the mean's results
// take a different way back depending on that.
FakeDevice deviceMapping(bool can_map)
{
  FakeDevice d;
  d.can_map_host_memory = can_map;
  return d;
}

// Gives each test its own fake driver, emulated kernels, runtime and image kernel, so call counts
// and recorded launches start afresh and one test cannot disturb another.
class CudaImageKernel : public testing::Test
{
protected:
  // The default argument lets TEST_F construct the fixture without arguments, while a derived
  // fixture can pass true.
  explicit CudaImageKernel(bool can_map_host_memory = false)
      : fake({deviceMapping(can_map_host_memory)})
  {
  }

  // Pitched by default; with false the rows lie directly behind each other, which some tests use
  // to copy or clear an image in one go.
  DeviceImage image(const iVector2& size, ImageCode code, bool pitched = true) const
  {
    return DeviceImage(device, size, code, pitched);
  }

  // The order of these members matters. The emulation refers to the fake, the runtime must be
  // initialised before devices() is asked for the first device, and the kernel needs that device.
  // Destruction runs in reverse, so the kernel and the device pointer go before the runtime is
  // released, and the fake goes last.
  FakeCudaDriver fake;
  KernelEmulation emulation{fake};
  ScopedRuntime runtime;
  DevicePtr device = Runtime::devices().front();
  ImageKernel kernel{device};
};

// ---- launch shapes, entry choice, checks ---------------------------------------------------

TEST_F(CudaImageKernel, TransposeOf640x480LaunchesTenByTenBlocksAndTransposes)
{
  DeviceImage src = image({640, 480}, ic::GRAY_8U);
  DeviceImage dst = image({480, 640}, ic::GRAY_8U);
  src.draw(1);
  kernel.transpose(src.size, src.code, *src.block, dst.size, dst.code, *dst.block);
  const auto launches = emulation.launchesOf("transpose_G8U");
  ASSERT_EQ(launches.size(), 1u);
  // Ten blocks of 16 threads give 160 threads along each axis. 160 x 160 = 25600 threads share 640
  // x 480 = 307200 pixels, so each one handles 12 pixels.
  EXPECT_EQ(launches[0].grid[0], 10u);
  EXPECT_EQ(launches[0].grid[1], 10u);
  EXPECT_EQ(launches[0].block[0], 16u);
  EXPECT_EQ(launches[0].block[1], 16u);
  // Mismatches are counted and checked once, so a broken kernel gives one failure instead of one
  // for each of the 307200 pixels. A transpose puts source (x, y) at destination (y, x).
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      wrong += src.at<std::uint8_t>(x, y) != dst.at<std::uint8_t>(y, x);
  EXPECT_EQ(wrong, 0);
}

TEST_F(CudaImageKernel, TransposesWideElementsOfOddSizes)
{
  // Neither 37 nor 5 is a multiple of 16 or 4, so leftover rows and columns are exercised, and the
  // source is pitched while the destination is linear.
  for (ImageCode code : {ic::GRAY_32U, ic::GRAY_64U}) {
    DeviceImage src = image({37, 5}, code);
    DeviceImage dst = image({5, 37}, code, false);
    src.draw(2);
    kernel.transpose(src.size, code, *src.block, dst.size, code, *dst.block);
    // Bytes, not bits, despite the name: the division by 8 turns 32 into 4 and 64 into 8.
    // Comparing that many bytes checks the whole element for either code.
    const std::size_t bpp = ov::cuda::bitsPerPixel(code) / 8u;
    int wrong = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 37; ++x)
        wrong += std::memcmp(src.row(y) + x * bpp, dst.row(x) + y * bpp, bpp) != 0;
    EXPECT_EQ(wrong, 0) << ov::image::imageCodeName(code).toStdString();
  }
}

TEST_F(CudaImageKernel, EmptyRegionsReturnWithoutLaunchingOrChecking)
{
  // Codes and sizes that every check refuses: only the empty region saves the call.
  DeviceImage a = image({8, 8}, ic::GRAY_16U);
  DeviceImage b = image({2, 2}, ic::BGRA_32U);
  // Only the width is 0; the height of 5 shows that one empty side is enough to make a region
  // empty.
  const iRect2D empty(1, 1, 0, 5);
  const iVector2 at(0, 0);
  kernel.copy(a.size, a.code, *a.block, empty, b.size, b.code, *b.block, at, 0.0, 1.0);
  kernel.copyChannel(a.size, a.code, 0, *a.block, empty, b.size, b.code, 0, *b.block, at);
  // The null array is acceptable here only because the empty region returns before the array is
  // used.
  kernel.copyChannelFromArray(a.size, a.code, 0, nullptr, empty, b.size, b.code, 0, *b.block, at);
  kernel.copyChannels2(a.size, a.code, *a.block, empty, 0, b.size, b.code, 0, *b.block, at, 1,
                       b.size, b.code, 0, *b.block, at);
  kernel.copyMasked(a.size, a.code, *a.block, empty, b.size, b.code, *b.block, at, b.size, b.code,
                    *b.block, at);
  kernel.copyMasked(a.size, a.code, *a.block, empty, b.size, b.code, *b.block, at, b.size, b.code,
                    *b.block, at, 1.0);
  kernel.compareEquals(a.size, a.code, *a.block, empty, 1.0);
  kernel.compareEquals(a.size, a.code, *a.block, empty, b.size, b.code, *b.block, at, 1.0);
  kernel.addWeighted(a.size, a.code, *a.block, empty, b.size, b.code, *b.block, at, 0.5f);
  kernel.addWeighted(a.size, a.code, *a.block, empty, b.size, b.code, *b.block, at, b.size, b.code,
                     *b.block, at, 0.5f);
  kernel.clear(a.size, a.code, *a.block, empty, 1, 2, 3, 4);
  float m = 0;
  kernel.mean(kernel.stream(), a.size, a.code, *a.block, empty, &m, nullptr, nullptr);
  kernel.mean(kernel.stream(), a.size, a.code, *a.block, empty, b.size, b.code, *b.block, at, &m,
              nullptr, nullptr);
  kernel.integral(a.size, a.code, *a.block, empty, b.size, b.code, *b.block, at, 0.0);
  kernel.sqrIntegral(a.size, a.code, *a.block, empty, b.size, b.code, *b.block, at, b.size, b.code,
                     *b.block, at, 0.0, 0.0);
  // Both integral regions are empty here, as variance takes one for each integral.
  kernel.variance(a.size, a.code, *a.block, empty, b.size, b.code, *b.block, empty, b.size, b.code,
                  *b.block, at, iVector2(3, 3));
  EXPECT_TRUE(emulation.launches().empty());
  // Launches alone would not show a copy done by the driver, so both 2D copy entries are counted
  // as well, over the whole life of the fake.
  EXPECT_EQ(fake.calls("cuMemcpy2D_v2") + fake.calls("cuMemcpy2DUnaligned_v2"), 0);
}

TEST_F(CudaImageKernel, CopyOfEqualCodesIsADriverCopyThatIsSynchronousWhenABlockIsLinear)
{
  struct Case
  {
    bool src_pitched, dst_pitched;
    const char* copy;
  };
  // Only two pitched blocks go through the plain entry. cuMemcpy2D may refuse a pitch that
  // cuMemAllocPitch did not choose, while the Unaligned entry has no such limit, so a linear block
  // on either side selects the latter.
  for (const Case& c :
       {Case{true, true, "cuMemcpy2D_v2"}, Case{true, false, "cuMemcpy2DUnaligned_v2"},
        Case{false, true, "cuMemcpy2DUnaligned_v2"}}) {
    DeviceImage src = image({20, 6}, ic::GRAY_32F, c.src_pitched);
    DeviceImage dst = image({9, 9}, ic::GRAY_32F, c.dst_pitched);
    src.draw(3);
    // Known zeros make a write outside the target region visible.
    std::memset(dst.row(0), 0, dst.stride * 9);
    // The fake's counters run on over the cases, and two cases share an entry, so only the
    // difference is meaningful.
    const int before = fake.calls(c.copy);
    kernel.copy(src.size, src.code, *src.block, iRect2D(4, 1, 5, 3), dst.size, dst.code, *dst.block,
                iVector2(2, 5), 0.0, 1.0);
    EXPECT_EQ(fake.calls(c.copy), before + 1) << c.copy;
    int wrong = 0;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        // The 5 x 3 region taken from (4, 1) lands at (2, 5) and covers columns 2 to 6 and rows 5
        // to 7. The source pixel is therefore (x + 2, y - 4): destination (2, 5) reads (4, 1).
        const bool inside = x >= 2 && x < 7 && y >= 5 && y < 8;
        const float want = inside ? src.at<float>(x + 2, y - 4) : 0.0f;
        // Comparing bytes instead of float values lets a NaN pattern equal itself and tells 0 from
        // -0, which is what a pure copy has to preserve.
        wrong += std::memcmp(&dst.at<float>(x, y), &want, 4) != 0;
      }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_TRUE(emulation.launches().empty());
}

TEST_F(CudaImageKernel, UnsupportedCodesGiveTheirMessages)
{
  DeviceImage g8 = image({8, 8}, ic::GRAY_8U);
  DeviceImage g16 = image({8, 8}, ic::GRAY_16U);
  DeviceImage rgb = image({8, 8}, ic::RGB_24U);
  const iRect2D all(0, 0, 8, 8);
  const iVector2 at(0, 0);
  // Both codes are known, but no conversion joins them, so the complaint is about the combination.
  // The next call passes a code that is not known at all and gets the other message.
  EXPECT_EQ(runtimeErrorMessage([&] {
              kernel.copy(g8.size, g8.code, *g8.block, all, g16.size, g16.code, *g16.block, at, 0.0,
                          1.0);
            }),
            "Unsupported image code combination!");
  EXPECT_EQ(runtimeErrorMessage([&] {
              kernel.copy(g8.size, g8.code, *g8.block, all, g8.size, ImageCode(0x1234), *g8.block,
                          at, 0.0, 1.0);
            }),
            "Unsupported pixel format!");
  EXPECT_EQ(runtimeErrorMessage([&] {
              kernel.transpose(rgb.size, rgb.code, *rgb.block, rgb.size, rgb.code, *rgb.block);
            }),
            "Unimplemented pixel format combination.");
  EXPECT_EQ(runtimeErrorMessage([&] {
              kernel.copyChannel(g16.size, g16.code, 0, *g16.block, all, g8.size, g8.code, 0,
                                 *g8.block, at);
            }),
            "Unsupported image code combination!");
  EXPECT_EQ(runtimeErrorMessage([&] {
              kernel.compareEquals(g8.size, g8.code, *g8.block, all, rgb.size, rgb.code, *rgb.block,
                                   at, 1.0);
            }),
            "Unsupported image code combination!");
  EXPECT_EQ(runtimeErrorMessage([&] {
              kernel.addWeighted(rgb.size, rgb.code, *rgb.block, all, g8.size, g8.code, *g8.block,
                                 at, 0.5f);
            }),
            "Unsupported image code combination!");
  // From here the refusals are InternalExceptions, hence the other helper. Their text has no
  // precondition prefix, so it is compared as it stands.
  EXPECT_EQ(internalExceptionMessage(
                [&] { kernel.clear(g16.size, g16.code, *g16.block, all, 0, 0, 0, 0); }),
            "Unsupported pixel format");
  float m = 0;
  EXPECT_EQ(internalExceptionMessage([&] {
              kernel.mean(kernel.stream(), g16.size, g16.code, *g16.block, all, &m, nullptr,
                          nullptr);
            }),
            "Unsupported image code!");
  // Checked once at the end for the whole series: every call above was refused before it reached
  // the driver.
  EXPECT_TRUE(emulation.launches().empty());
}

TEST_F(CudaImageKernel, PreconditionsComeInTheirOrder)
{
  DeviceImage g8 = image({10, 10}, ic::GRAY_8U);
  DeviceImage mask = image({8, 10}, ic::GRAY_8U);
  DeviceImage g32 = image({10, 10}, ic::GRAY_32U);
  DeviceImage g64 = image({10, 10}, ic::GRAY_64U);
  DeviceImage f32 = image({10, 10}, ic::GRAY_32F);
  const iRect2D all(0, 0, 10, 10);
  const iVector2 at(0, 0);
  // The mask is 8 columns wide and the region 10, so 8 - 0 >= 10 fails. The next call passes a
  // mask that fits and moves the destination by one column instead, leaving 10 - 1 = 9 columns for
  // 10.
  EXPECT_EQ(internalExceptionMessage([&] {
              kernel.copyMasked(g8.size, g8.code, *g8.block, all, mask.size, mask.code, *mask.block,
                                at, g8.size, g8.code, *g8.block, at);
            }),
            precondition("allBiggerEqual(mask_size - mask_pos, src_roi.size())"));
  EXPECT_EQ(internalExceptionMessage([&] {
              kernel.copyMasked(g8.size, g8.code, *g8.block, all, g8.size, g8.code, *g8.block, at,
                                g8.size, g8.code, *g8.block, iVector2(1, 0));
            }),
            precondition("allBiggerEqual(dst_size - dst_pos, src_roi.size())"));
  // Source and destination codes are both wrong here, which shows that the source is checked
  // first; the next call corrects the source to reach the destination's check.
  EXPECT_EQ(internalExceptionMessage([&] {
              kernel.integral(g32.size, g32.code, *g32.block, all, g8.size, g8.code, *g8.block, at,
                              0.0);
            }),
            precondition("src_code == ov::image::GRAY_8U"));
  EXPECT_EQ(internalExceptionMessage([&] {
              kernel.integral(g8.size, g8.code, *g8.block, all, g64.size, g64.code, *g64.block, at,
                              0.0);
            }),
            precondition("dst_code == ov::image::GRAY_32U"));
  // The source and the plain integral have the right codes, so the code of the squared integral is
  // the first thing left to refuse.
  EXPECT_EQ(internalExceptionMessage([&] {
              kernel.sqrIntegral(g8.size, g8.code, *g8.block, all, g32.size, g32.code, *g32.block,
                                 at, g32.size, g32.code, *g32.block, at, 0.0, 0.0);
            }),
            precondition("dst_sq_code == ov::image::GRAY_64U"));
  // One call to variance: the region used for both integrals, the three codes claimed for the
  // images, and the condition expected to fail.
  struct VarianceCase
  {
    iRect2D roi;
    ImageCode var, integral, sq;
    const char* message;
  };
  // In the first case the region ends at column 1 + 10 = 11 of 10 and the codes are wrong too, so
  // containment has to be tested before the codes. The next three cases have one wrong code each.
  // In the last one the region ends exactly at 10 and passes the first check, but the 3 x 3 window
  // carries the access past the edge.
  for (const VarianceCase& c :
       {VarianceCase{iRect2D(1, 1, 10, 2), ic::GRAY_8U, ic::GRAY_8U, ic::GRAY_8U,
                     "ov::image::Rect(ov::vector::iVector2(0,0), int_size).contains(int_roi)"},
        VarianceCase{iRect2D(1, 1, 3, 3), ic::GRAY_32U, ic::GRAY_32U, ic::GRAY_64U,
                     "var_code == ov::image::GRAY_32F"},
        VarianceCase{iRect2D(1, 1, 3, 3), ic::GRAY_32F, ic::GRAY_8U, ic::GRAY_64U,
                     "int_code == ov::image::GRAY_32U"},
        VarianceCase{iRect2D(1, 1, 3, 3), ic::GRAY_32F, ic::GRAY_32U, ic::GRAY_32U,
                     "int_sq_code == ov::image::GRAY_64U"},
        // A window reaching past the integrals.
        VarianceCase{iRect2D(5, 5, 5, 5), ic::GRAY_32F, ic::GRAY_32U, ic::GRAY_64U,
                     "iRect2D(iVector2(0, 0), int_size).contains(access)"}}) {
    // The codes come from the case and need not match the blocks they are passed with. That does
    // no harm because each call must throw before a launch, which the check after the loop
    // confirms.
    EXPECT_EQ(internalExceptionMessage([&] {
                kernel.variance(g32.size, c.integral, *g32.block, c.roi, g64.size, c.sq, *g64.block,
                                c.roi, f32.size, c.var, *f32.block, at, iVector2(3, 3));
              }),
              precondition(c.message));
  }
  EXPECT_TRUE(emulation.launches().empty());
}

TEST_F(CudaImageKernel, ALaunchTheDriverRefusesThrowsItsName)
{
  DeviceImage src = image({8, 8}, ic::GRAY_8U);
  DeviceImage dst = image({8, 8}, ic::GRAY_8U);
  // The injected error hits the next launch only. Everything before it succeeds, so the message
  // has to come from checking the result of cuLaunchKernel.
  fake.failNext("cuLaunchKernel", platform::gpu::CUDA_ERROR_LAUNCH_FAILED);
  EXPECT_EQ(internalExceptionMessage([&] {
              kernel.transpose(src.size, src.code, *src.block, dst.size, dst.code, *dst.block);
            }),
            "Unexpected CUDA error: CUDA_ERROR_LAUNCH_FAILED");
}

TEST_F(CudaImageKernel, PitchesAreInElementsOrColumnsAndRgbKernelsGetBytes)
{
  // One linear and one pitched image, so the two ways of arriving at a pitch appear in a single
  // parameter block.
  DeviceImage linear = image({30, 4}, ic::GRAY_32F, false);
  DeviceImage pitched = image({30, 4}, ic::GRAY_8U, true);
  kernel.copy(pitched.size, pitched.code, *pitched.block, linear.size, linear.code, *linear.block,
              0.0, 1.0);
  const auto to_float =
      emulation.launchesOf("copy_GRAY_8U_to_GRAY_32F").at(0).as<CopyToFloatParams>();
  EXPECT_EQ(to_float.src_pitch, static_cast<int>(pitched.block->pitch()));
  // Counted in floats: a row of 30 floats is 120 bytes, yet the kernel gets 30. For the 8-bit
  // source above, elements and bytes are the same, so its pitch is the block's own.
  EXPECT_EQ(to_float.dst_pitch, 30);

  DeviceImage rgb = image({30, 4}, ic::RGB_24U, false);
  DeviceImage rgb_out = image({30, 4}, ic::RGB_24U, true);
  rgb.draw(4);
  kernel.compareEquals(rgb.size, rgb.code, *rgb.block, iRect2D(2, 1, 5, 2), rgb_out.size,
                       rgb_out.code, *rgb_out.block, iVector2(3, 0), 7.9);
  const auto cmp =
      emulation.launchesOf("compare_equals_GRAY_8U_blocks").at(0).as<CompareEqualsParams>();
  // RGB runs through the grey 8-bit kernel with each channel byte as a column, so horizontal
  // values are multiplied by 3: the pitch is 30 * 3 = 90, x is 2 * 3 = 6, the width 5 * 3 = 15 and
  // dst_x 3 * 3 = 9.
  EXPECT_EQ(cmp.src_pitch, 90);
  EXPECT_EQ(cmp.dst_pitch, static_cast<int>(rgb_out.block->pitch()));
  EXPECT_EQ(cmp.x, 6);
  EXPECT_EQ(cmp.w, 15);
  EXPECT_EQ(cmp.dst_x, 9);
  EXPECT_EQ(cmp.value, 7); // truncated
}

// ---- results ---------------------------------------------------------------------------------

TEST_F(CudaImageKernel, ConversionsRoundSaturateAndCopyValues)
{
  DeviceImage f = image({7, 3}, ic::GRAY_32F);
  DeviceImage b = image({9, 5}, ic::GRAY_8U);
  // One value for each case: below the range, just under a half, two exact halves, just below and
  // well above 255, and NaN. Adding the row number moves the halves on to other integers and
  // leaves NaN as it is.
  const float values[7] = {-3.0f, 0.49f, 2.5f, 3.5f, 254.6f, 300.0f, NAN};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x)
      f.at<float>(x, y) = values[x] + static_cast<float>(y);
  std::memset(b.row(0), 9, b.stride * 5);
  kernel.copy(f.size, f.code, *f.block, iRect2D(0, 0, 7, 3), b.size, b.code, *b.block,
              iVector2(1, 2), 0.0, 1.0);
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4 in the first row, then 3.5 and
  // 4.5 both give 4 in the second. Values outside the range saturate at 0 or 255, and NaN becomes
  // 0.
  const std::uint8_t want[3][7] = {
      {0, 0, 2, 4, 255, 255, 0}, {0, 1, 4, 4, 255, 255, 0}, {0, 2, 4, 6, 255, 255, 0}};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) {
      // Rows need no upper bound, since three rows starting at row 2 end exactly at the image's
      // height of 5. Everything outside must still hold the 9 written before the call.
      const bool inside = x >= 1 && x < 8 && y >= 2;
      EXPECT_EQ(b.at<std::uint8_t>(x, y), inside ? want[y - 2][x - 1] : 9) << x << "," << y;
    }
  // With an offset and a scale, then back to float.
  f.at<float>(0, 0) = 10.0f;
  // The scale applies before the offset: 10 * 2 + 5 = 25, whereas adding first would give 30.
  kernel.copy(f.size, f.code, *f.block, iRect2D(0, 0, 1, 1), b.size, b.code, *b.block,
              iVector2(0, 0), 5.0, 2.0);
  EXPECT_EQ(b.at<std::uint8_t>(0, 0), 25);
  DeviceImage back = image({9, 5}, ic::GRAY_32F, false);
  // The form without a region converts the whole image; each 8-bit value is exact as a float, so
  // plain equality is right.
  kernel.copy(b.size, b.code, *b.block, back.size, back.code, *back.block, 0.0, 1.0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(back.at<float>(x, y), static_cast<float>(b.at<std::uint8_t>(x, y)));
}

TEST_F(CudaImageKernel, ChannelCopiesMoveOneByteOfEachPixel)
{
  DeviceImage rgb = image({13, 6}, ic::RGB_24U);
  DeviceImage bgra = image({13, 6}, ic::BGRA_32U, false);
  DeviceImage g1 = image({13, 6}, ic::GRAY_8U);
  DeviceImage g2 = image({15, 8}, ic::GRAY_8U, false);
  rgb.draw(5);
  bgra.draw(6);
  const iRect2D roi(2, 1, 10, 4);
  // Channel 2 goes to the first image and channel 0 to the second in one call, each with its own
  // position.
  kernel.copyChannels2(rgb.size, rgb.code, *rgb.block, roi, 2, g1.size, g1.code, 0, *g1.block,
                       iVector2(0, 0), 0, g2.size, g2.code, 0, *g2.block, iVector2(3, 2));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) {
      // Region pixel (x, y) is source pixel (x + 2, y + 1), and the last term picks the byte
      // within its three: for x = 0 the channel 2 byte of the row is 2 * 3 + 2 = 8.
      ASSERT_EQ(g1.at<std::uint8_t>(x, y), rgb.row(y + 1)[(x + 2) * 3 + 2]);
      ASSERT_EQ(g2.at<std::uint8_t>(x + 3, y + 2), rgb.row(y + 1)[(x + 2) * 3]);
    }
  // One channel: RGB to gray, BGRA to gray, gray into a BGRA channel.
  kernel.copyChannel(rgb.size, rgb.code, 1, *rgb.block, roi, g1.size, g1.code, 0, *g1.block,
                     iVector2(1, 1));
  // The two corners of the region are enough to pin its placement. Its first pixel (2, 1) lands at
  // (1, 1), and its last, (11, 4), lands at (10, 4).
  EXPECT_EQ(g1.at<std::uint8_t>(1, 1), rgb.row(1)[2 * 3 + 1]);
  EXPECT_EQ(g1.at<std::uint8_t>(10, 4), rgb.row(4)[11 * 3 + 1]);
  // Replaces the whole of g1 with the fourth channel of bgra; that content is then the source of
  // the copy back into bgra below.
  kernel.copyChannel(bgra.size, bgra.code, 3, *bgra.block, g1.size, g1.code, 0, *g1.block);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 13; ++x)
      ASSERT_EQ(g1.at<std::uint8_t>(x, y), bgra.row(y)[x * 4 + 3]);
  DeviceImage before = image({13, 6}, ic::BGRA_32U, false);
  // The destination changes in place, so its old content is kept for comparison. Both images are
  // linear, so 13 * 6 * 4 = 312 bytes can be copied at once.
  std::memcpy(before.row(0), bgra.row(0), 13 * 6 * 4);
  kernel.copyChannel(g1.size, g1.code, 0, *g1.block, roi, bgra.size, bgra.code, 1, *bgra.block,
                     iVector2(0, 0));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 13; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        // Only channel 1 within the 10 x 4 region may change. The other three channels of the same
        // pixels must survive, which a kernel writing whole pixels would break.
        const bool written = ch == 1 && x < 10 && y < 4;
        ASSERT_EQ(bgra.row(y)[x * 4 + ch],
                  written ? g1.at<std::uint8_t>(x + 2, y + 1) : before.row(y)[x * 4 + ch]);
      }
}

/// A 13 x 6 pattern of four 8-bit channels a texel in a CUDA array.
struct RgbaArray
{
  explicit RgbaArray(const DevicePtr& device)
      : texels(patterned(13 * 6 * 4)),
        array(device, 13, 6, platform::gpu::CU_AD_FORMAT_UNSIGNED_INT8, 4, texels)
  {
  }
  // Neighbouring bytes differ by 7 modulo 256, and since 7 is odd no value returns within 256
  // bytes. A read from the wrong channel or a neighbouring texel therefore shows up; the first
  // texel holds 3, 10, 17 and 24.
  static std::vector<unsigned char> patterned(std::size_t n)
  {
    std::vector<unsigned char> t(n);
    for (std::size_t i = 0; i < n; ++i)
      t[i] = static_cast<unsigned char>(i * 7 + 3);
    return t;
  }
  // Channels are interleaved and rows follow each other without padding: texel (12, 5), channel 0,
  // is byte (5 * 13 + 12) * 4 = 308.
  std::uint8_t texel(int x, int y, int channel) const
  {
    return texels[static_cast<std::size_t>((y * 13 + x) * 4 + channel)];
  }

  // Must stay declared before the array, whose constructor reads these bytes; members are
  // initialised in the order of declaration.
  std::vector<unsigned char> texels;
  posekit::test::DeviceArray array;
};

TEST_F(CudaImageKernel, ChannelCopiesFromAnArrayReadItsTexelsThroughATextureObjectOfTheCall)
{
  const RgbaArray source(device);
  DeviceImage g = image({15, 8}, ic::GRAY_8U);
  // The same seed on an image of the same size and code is relied on to give the same content, so
  // the second image serves as a record of the first before the copy.
  g.draw(9);
  DeviceImage before = image({15, 8}, ic::GRAY_8U);
  before.draw(9);
  const iRect2D roi(2, 1, 10, 4);
  kernel.copyChannelFromArray({13, 6}, ic::BGR_24U, 2, source.array.array, roi, g.size, g.code, 0,
                              *g.block, iVector2(3, 2));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 15; ++x) {
      // The 10 x 4 region lands on columns 3 to 12 and rows 2 to 5, so destination (3, 2) takes
      // texel (2, 1), the region's first.
      const bool written = x >= 3 && x < 13 && y >= 2 && y < 6;
      ASSERT_EQ(g.at<std::uint8_t>(x, y),
                written ? source.texel(x - 3 + 2, y - 2 + 1, 2) : before.at<std::uint8_t>(x, y))
          << x << ", " << y;
    }
  // A BGR source runs the entry named for RGB: the channel index alone selects the byte, so the
  // colour order makes no difference.
  const auto launch = emulation.launchesOf("copy_channel_tex_RGB_24U_ptr_GRAY_8U").back();
  // The launch must have carried a real texture object, and none may be left afterwards: the call
  // creates it and also destroys it.
  EXPECT_NE(launch.as<CopyArrayChannelParams>().src_texture, 0u);
  EXPECT_EQ(fake.liveTextureObjects(), 0);

  // The whole array, another channel.
  kernel.copyChannelFromArray({13, 6}, ic::RGB_24U, 0, source.array.array, g.size, g.code, 0,
                              *g.block);
  EXPECT_EQ(g.at<std::uint8_t>(0, 0), source.texel(0, 0, 0));
  EXPECT_EQ(g.at<std::uint8_t>(12, 5), source.texel(12, 5, 0));
  // The array is 13 columns wide, so column 13 is the first one beyond the copy and must keep its
  // old value.
  EXPECT_EQ(g.at<std::uint8_t>(13, 5), before.at<std::uint8_t>(13, 5));

  // Codes other than a colour source and a grey destination, and a refused texture object.
  emulation.clearLaunches();
  // The first pair has a wrong source and the second a wrong destination. The lambda copies both
  // names explicitly because structured bindings cannot portably be captured by reference in
  // C++17.
  for (const auto& [from, to] :
       {std::pair{ic::GRAY_8U, ic::GRAY_8U}, std::pair{ic::RGB_24U, ic::RGB_24U}})
    EXPECT_EQ(runtimeErrorMessage([&, from = from, to = to] {
                kernel.copyChannelFromArray({13, 6}, from, 0, source.array.array, roi, g.size, to,
                                            0, *g.block, iVector2(0, 0));
              }),
              "Unsupported image code combination!");
  // Creating the texture object comes before the launch, so its failure must leave neither a
  // recorded launch nor a live object.
  fake.failNext("cuTexObjectCreate", platform::gpu::CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(internalExceptionMessage([&] {
              kernel.copyChannelFromArray({13, 6}, ic::RGB_24U, 0, source.array.array, g.size,
                                          g.code, 0, *g.block);
            }),
            "Unexpected CUDA error: CUDA_ERROR_INVALID_VALUE");
  EXPECT_TRUE(emulation.launches().empty());
  EXPECT_EQ(fake.liveTextureObjects(), 0);
}

TEST_F(CudaImageKernel, MaskedCopiesTakeTheSourceWhereTheMaskSelects)
{
  // with_value chooses between the two overloads: one copies where the mask is not 0, the other
  // where it equals a given value.
  struct Case
  {
    ImageCode src_code;
    bool with_value;
  };
  for (const Case& c : {Case{ic::GRAY_8U, false}, Case{ic::GRAY_8U, true}, Case{ic::RGB_24U, false},
                        Case{ic::GRAY_32F, true}}) {
    // A float source is converted to 8 bits while copying; otherwise the destination has the
    // source's code. The mask is given the destination's code in each case.
    const ImageCode dst_code = c.src_code == ic::GRAY_32F ? ic::GRAY_8U : c.src_code;
    DeviceImage src = image({11, 7}, c.src_code);
    DeviceImage mask = image({12, 9}, dst_code, false);
    DeviceImage dst = image({11, 8}, dst_code);
    src.draw(7);
    // These values run past 255 to exercise saturation within the masked copy. Pixel (7, 2) gets
    // (259 + 22) % 300 - 20 = 261 and is expected as 255; the mask byte it meets, byte 8 of row 3,
    // is (8 + 3) % 3 = 2 and selects it.
    if (c.src_code == ic::GRAY_32F)
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 11; ++x)
          src.at<float>(x, y) = static_cast<float>((x * 37 + y * 11) % 300) - 20.0f;
    // Bytes of a destination or mask pixel. An RGB mask selects each channel on its own, so the
    // loops below run over bytes instead of pixels.
    const std::size_t b = c.src_code == ic::RGB_24U ? 3 : 1;
    // The mask cycles through 0, 1 and 2 and shifts by one each row. The value 1 separates the two
    // overloads: it counts as not 0 but does not equal 2.
    for (int y = 0; y < 9; ++y)
      for (std::size_t i = 0; i < 12 * b; ++i)
        mask.row(y)[i] = static_cast<std::uint8_t>((i + static_cast<std::size_t>(y)) % 3);
    std::memset(dst.row(0), 77, dst.stride * 8);
    const iRect2D roi(1, 2, 9, 5);
    const iVector2 mask_pos(2, 3), dst_pos(0, 1);
    // The value 2.4 has to select mask bytes equal to 2, so its fraction must be dropped before
    // the comparison.
    if (c.with_value)
      kernel.copyMasked(src.size, src.code, *src.block, roi, mask.size, mask.code, *mask.block,
                        mask_pos, dst.size, dst.code, *dst.block, dst_pos, 2.4);
    else
      kernel.copyMasked(src.size, src.code, *src.block, roi, mask.size, mask.code, *mask.block,
                        mask_pos, dst.size, dst.code, *dst.block, dst_pos);
    int wrong = 0;
    for (int y = 0; y < 8; ++y)
      for (std::size_t i = 0; i < 11 * b; ++i) {
        // Starts from the fill value and is replaced only if the byte lies in the target region
        // and the mask selects it, so untouched bytes are checked along with copied ones.
        std::uint8_t want = 77;
        const int j = y - dst_pos[1];
        // The destination column is 0, so i already counts bytes from the region's left edge; only
        // rows need the shift to j.
        if (j >= 0 && j < roi.rows() && i < static_cast<std::size_t>(roi.cols()) * b) {
          const std::uint8_t m = mask.row(mask_pos[1] + j)[mask_pos[0] * b + i];
          if (c.with_value ? m == 2 : m != 0) {
            if (c.src_code == ic::GRAY_32F) {
              const float v = src.at<float>(roi.x() + static_cast<int>(i), roi.y() + j);
              want = static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
            } else {
              want = src.row(roi.y() + j)[roi.x() * b + i];
            }
          }
        }
        wrong += dst.row(y)[i] != want;
      }
    EXPECT_EQ(wrong, 0) << ov::image::imageCodeName(c.src_code).toStdString() << c.with_value;
  }
}

TEST_F(CudaImageKernel, CompareEqualsMarksEqualPixelsAlsoInPlace)
{
  DeviceImage src = image({9, 4}, ic::GRAY_8U);
  // Cycling through 0, 1 and 2 puts equal and unequal pixels side by side in each row.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x)
      src.at<std::uint8_t>(x, y) = static_cast<std::uint8_t>((x + y) % 3);
  DeviceImage copy = image({9, 4}, ic::GRAY_8U, false);
  std::memcpy(copy.row(0), src.row(0), 9);
  // Row by row, because the source is pitched and the copy is not. The original values are needed
  // since the next call overwrites its own source.
  for (int y = 0; y < 4; ++y)
    std::memcpy(copy.row(y), src.row(y), 9);
  kernel.compareEquals(src.size, src.code, *src.block, iRect2D(1, 1, 7, 2), 1.0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool inside = x >= 1 && x < 8 && y >= 1 && y < 3;
      const std::uint8_t was = copy.at<std::uint8_t>(x, y);
      // Inside the region 1 becomes 255 and anything else 0: (1, 1) held 2 and turns to 0, (3, 1)
      // held 4 % 3 = 1 and turns to 255. Outside, the old value stays.
      EXPECT_EQ(src.at<std::uint8_t>(x, y), inside ? (was == 1 ? 255 : 0) : was);
    }
}

TEST_F(CudaImageKernel, AddWeightedBlendsWithTheRateAndTheWeightImage)
{
  DeviceImage src = image({6, 3}, ic::GRAY_8U);
  DeviceImage weight = image({6, 3}, ic::GRAY_8U, false);
  DeviceImage d8 = image({6, 3}, ic::GRAY_8U);
  DeviceImage d32 = image({6, 3}, ic::GRAY_32F);
  src.draw(8);
  weight.draw(9);
  d8.draw(10);
  // Both destinations start from the same values, so a single saved copy serves for both
  // comparisons. It has to be taken before the blend, which writes over its destination.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x)
      d32.at<float>(x, y) = static_cast<float>(d8.at<std::uint8_t>(x, y));
  DeviceImage old = image({6, 3}, ic::GRAY_8U, false);
  for (int y = 0; y < 3; ++y)
    std::memcpy(old.row(y), d8.row(y), 6);
  const iRect2D all(0, 0, 6, 3);
  kernel.addWeighted(src.size, src.code, *src.block, all, d8.size, d8.code, *d8.block,
                     iVector2(0, 0), 0.25f);
  kernel.addWeighted(src.size, src.code, *src.block, all, d32.size, d32.code, *d32.block,
                     iVector2(0, 0), weight.size, weight.code, *weight.block, iVector2(0, 0), 0.5f);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      const float s = src.at<std::uint8_t>(x, y), o = old.at<std::uint8_t>(x, y);
      // The rate belongs to the source and the rest to the old value. With old 100 and source 200,
      // a rate of 0.25 gives 75 + 50 = 125. The 8-bit result is rounded, halves to even.
      EXPECT_EQ(d8.at<std::uint8_t>(x, y), static_cast<int>(std::nearbyint(0.75f * o + 0.25f * s)));
      // The weight is divided by 256, not 255: weight 128 halves the rate to 0.25, and even 255
      // stays slightly below the full rate.
      const float rate = 0.5f * weight.at<std::uint8_t>(x, y) / 256.0f;
      EXPECT_FLOAT_EQ(d32.at<float>(x, y), (1.0f - rate) * o + rate * s);
    }
}

TEST_F(CudaImageKernel, ClearWritesTheRegionRowsOfAPitchedImage)
{
  DeviceImage img = image({10, 6}, ic::GRAY_8U);
  // Without padding, a kernel given the width instead of the pitch would pass unnoticed, so the
  // test stops if the rows are not longer than 10 bytes.
  ASSERT_GT(img.block->pitch(), 10u);
  std::memset(img.row(0), 1, img.stride * 6);
  // 200.4 is stored as 200 in an 8-bit pixel; the 1 written before the call marks the pixels that
  // must not change.
  kernel.clear(img.size, img.code, *img.block, iRect2D(2, 3, 5, 2), 200.4, 0, 0, 0);
  EXPECT_EQ(emulation.launchesOf("clear_GRAY_8U").at(0).as<ClearParams>().pitch,
            static_cast<int>(img.block->pitch()));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(img.at<std::uint8_t>(x, y), x >= 2 && x < 7 && y >= 3 && y < 5 ? 200 : 1);
}

// An 8-bit host image for the CPU operations. Rows are copied one at a time because the strides
// may differ, and one byte a pixel is assumed, so other codes must not be passed.
ic::Image<ic::GRAY_8U> hostCopy(const DeviceImage& d)
{
  ic::Image<ic::GRAY_8U> h(d.size);
  for (int y = 0; y < d.size[1]; ++y)
    std::memcpy(h.rowPointer(y), d.row(y), static_cast<std::size_t>(d.size[0]));
  return h;
}

TEST_F(CudaImageKernel, MeanAndDeviationEqualTheCpuStatistics)
{
  DeviceImage img = image({300, 170}, ic::GRAY_8U);
  img.draw(11);
  // The odd offsets and sizes keep the region off any convenient alignment; 251 * 133 = 33383
  // pixels are summed.
  const iRect2D roi(13, 7, 251, 133);
  const auto [cpu_mean, cpu_std] = ov::image::ops::stats::meanStdDev(hostCopy(img), roi);
  ov::vector::fVector4 sum, stddev;
  const ov::vector::fVector4 mean = kernel.mean(img.size, img.code, *img.block, roi, sum, stddev);
  EXPECT_FLOAT_EQ(mean[0], static_cast<float>(cpu_mean));
  EXPECT_FLOAT_EQ(stddev[0], static_cast<float>(cpu_std));
  // The sum is the mean before the division by the pixel count, so it is checked against the CPU's
  // mean times the area.
  EXPECT_FLOAT_EQ(sum[0], static_cast<float>(cpu_mean * roi.area()));
  EXPECT_EQ(mean[1], 0.0f);
  const auto launch = emulation.launchesOf("mean_stddev_GRAY_8U").at(0);
  // A single block of 32 x 16 = 512 threads does the work, and the 2048 bytes of shared memory
  // come to 4 bytes for each thread.
  EXPECT_EQ(launch.grid[0] * launch.grid[1], 1u);
  EXPECT_EQ(launch.block[0], 32u);
  EXPECT_EQ(launch.block[1], 16u);
  EXPECT_EQ(launch.shared_memory_bytes, 2048u);

  // Masked: only the pixels whose mask is not 0.
  DeviceImage mask = image({300, 170}, ic::GRAY_8U, false);
  // One memset covers the mask because it is linear; a pitched one would need its stride.
  std::memset(mask.row(0), 0, 300 * 170);
  for (int y = 0; y < 170; ++y)
    for (int x = 150; x < 300; ++x)
      mask.at<std::uint8_t>(x, y) = 3;
  float masked = -1;
  // Mask column 150 lies over image column 150 - 100 = 50, so the selected pixels are columns 50
  // to 199. That is the 150 columns wide rectangle given to the CPU below.
  kernel.mean(kernel.stream(), img.size, img.code, *img.block, iRect2D(0, 0, 200, 170), mask.size,
              mask.code, *mask.block, iVector2(100, 0), &masked, nullptr, nullptr);
  // This overload only queues the work, and the result reaches the variable once the stream has
  // completed, so it must not be read earlier.
  kernel.wait();
  const auto [right_mean, right_std] =
      ov::image::ops::stats::meanStdDev(hostCopy(img), iRect2D(50, 0, 150, 170));
  EXPECT_FLOAT_EQ(masked, static_cast<float>(right_mean));
}

TEST_F(CudaImageKernel, MeanWithoutOutputsLaunchesNothingAndWritesOnlyWhatWasAsked)
{
  DeviceImage img = image({16, 16}, ic::GRAY_8U);
  img.draw(12);
  kernel.mean(kernel.stream(), img.size, img.code, *img.block, iRect2D(0, 0, 16, 16), nullptr,
              nullptr, nullptr);
  EXPECT_TRUE(emulation.launches().empty());
  float mean = -1;
  kernel.mean(kernel.stream(), img.size, img.code, *img.block, iRect2D(0, 0, 16, 16), &mean,
              nullptr, nullptr);
  kernel.wait();
  const auto p = emulation.launchesOf("mean_stddev_GRAY_8U").at(0).as<MeanParams>();
  // Only the mean was asked for, so only its slot carries an address; the two null slots tell the
  // kernel which outputs to skip.
  EXPECT_EQ(p.results[0], 0u);
  EXPECT_NE(p.results[1], 0u);
  EXPECT_EQ(p.results[2], 0u);
  EXPECT_FLOAT_EQ(
      mean, static_cast<float>(
                ov::image::ops::stats::meanStdDev(hostCopy(img), iRect2D(0, 0, 16, 16)).first));
}

TEST_F(CudaImageKernel, ASecondMeanBeforeTheFirstCompletedFailsBeforeLaunching)
{
  DeviceImage img = image({16, 16}, ic::GRAY_8U);
  img.draw(13);
  // Holds the work back until someone waits, which leaves the first mean pending long enough to
  // start a second one.
  fake.setStreamsCompleteAtOnce(false);
  auto operation = std::make_shared<ov::cuda::AsyncOperation>(device);
  float first = -1, second = -1;
  kernel.mean(operation, img.size, img.code, *img.block, iRect2D(0, 0, 16, 16), &first, nullptr,
              nullptr);
  EXPECT_EQ(first, -1.0f); // not before completion
  // The pending results would be lost if a second mean used the same storage, so the call is
  // refused. The launch count below shows that this happens before anything is sent to the driver.
  EXPECT_EQ(internalExceptionMessage([&] {
              kernel.mean(operation, img.size, img.code, *img.block, iRect2D(0, 0, 8, 8), &second,
                          nullptr, nullptr);
            }),
            "An internal error has occured: Checkcondition failed: !*_data->mean_pending");
  EXPECT_EQ(emulation.launchesOf("mean_stddev_GRAY_8U").size(), 1u);
  // Waiting delivers the first result and ends the pending state, after which the same kernel and
  // operation accept another mean. A mean of 8-bit pixels cannot be -1, so that value marks a
  // result not yet written.
  operation->wait();
  EXPECT_NE(first, -1.0f);
  kernel.mean(operation, img.size, img.code, *img.block, iRect2D(0, 0, 8, 8), &second, nullptr,
              nullptr);
  operation->wait();
  EXPECT_NE(second, -1.0f);
}

// The same fixture on a device that can map host memory.
class CudaImageKernelMapped : public CudaImageKernel
{
protected:
  CudaImageKernelMapped() : CudaImageKernel(true) {}
};

TEST_F(CudaImageKernelMapped, MeanResultsComeThroughMappedHostMemoryWithoutReadBack)
{
  DeviceImage img = image({40, 30}, ic::GRAY_8U);
  img.draw(14);
  ov::vector::fVector4 sum, stddev;
  // Taken just before the call, so that only read-backs made by the mean itself would count.
  const int reads = fake.calls("cuMemcpyDtoH_v2");
  const float mean =
      kernel.mean(img.size, img.code, *img.block, iRect2D(0, 0, 40, 30), sum, stddev)[0];
  EXPECT_EQ(fake.calls("cuMemcpyDtoH_v2"), reads);
  // The results come through one pinned host allocation, which is still alive after the call has
  // returned.
  EXPECT_EQ(fake.livePinnedAllocations(), 1u);
  const auto cpu = ov::image::ops::stats::meanStdDev(hostCopy(img), iRect2D(0, 0, 40, 30));
  EXPECT_FLOAT_EQ(mean, static_cast<float>(cpu.first));
  EXPECT_FLOAT_EQ(stddev[0], static_cast<float>(cpu.second));
}

/// The CPU's bordered integrals of the region, for comparison.
struct CpuIntegrals
{
  // The CPU keeps a signed sum and a double sum of squares where the kernels write unsigned
  // integers, so the comparisons convert.
  ic::Image<ic::GRAY_32S> sum;
  ic::Image<ic::GRAY_64F> sq;
};

// The region is first cut out into an image of its own so that the sums start at its corner, not
// at the source's. The results have a leading row and column of zeros, which is why callers read
// them at (x + 1, y + 1).
CpuIntegrals cpuIntegrals(const DeviceImage& src, const iRect2D& roi)
{
  ic::Image<ic::GRAY_8U> part(roi.size());
  for (int y = 0; y < roi.rows(); ++y)
    std::memcpy(part.rowPointer(y), src.row(roi.y() + y) + roi.x(),
                static_cast<std::size_t>(roi.cols()));
  CpuIntegrals r;
  ov::image::ops::integral::sqrIntegral(part, r.sum, r.sq);
  return r;
}

TEST_F(CudaImageKernel, IntegralsEqualTheCpuIntegralsPlusTheirValues)
{
  // Regions lower than 4 rows and narrower than 4 columns are done whole.
  for (const iRect2D& roi : {iRect2D(3, 2, 70, 45), iRect2D(1, 1, 3, 2)}) {
    DeviceImage src = image({80, 50}, ic::GRAY_8U);
    src.draw(15);
    DeviceImage dst = image({75, 48}, ic::GRAY_32U);
    DeviceImage dst_sq = image({72, 47}, ic::GRAY_64U);
    const CpuIntegrals cpu = cpuIntegrals(src, roi);
    // The start value is truncated, so 5.9 adds 5 to each sum. The results go to (2, 1), which
    // checks the destination offset as well.
    kernel.integral(src.size, src.code, *src.block, roi, dst.size, dst.code, *dst.block,
                    iVector2(2, 1), 5.9);
    int wrong = 0;
    for (int y = 0; y < roi.rows(); ++y)
      for (int x = 0; x < roi.cols(); ++x)
        wrong += dst.at<std::uint32_t>(x + 2, y + 1) !=
                 static_cast<std::uint32_t>(
                     reinterpret_cast<const std::int32_t*>(cpu.sum.rowPointer(y + 1))[x + 1] + 5);
    EXPECT_EQ(wrong, 0);
    // The same destination is used again at (0, 0); the region is written in full, so leftovers of
    // the previous call do not matter. Different start values, 1 and 7, would reveal the two
    // outputs being mixed up.
    kernel.sqrIntegral(src.size, src.code, *src.block, roi, dst.size, dst.code, *dst.block,
                       iVector2(0, 0), dst_sq.size, dst_sq.code, *dst_sq.block, iVector2(1, 2), 1.0,
                       7.0);
    for (int y = 0; y < roi.rows(); ++y)
      for (int x = 0; x < roi.cols(); ++x) {
        wrong += dst.at<std::uint32_t>(x, y) !=
                 static_cast<std::uint32_t>(
                     reinterpret_cast<const std::int32_t*>(cpu.sum.rowPointer(y + 1))[x + 1] + 1);
        // Converting the double is exact: even 70 * 45 pixels of 255 sum to 204828750 when
        // squared, far below 2^53.
        wrong += dst_sq.at<std::uint64_t>(x + 1, y + 2) !=
                 static_cast<std::uint64_t>(
                     reinterpret_cast<const double*>(cpu.sq.rowPointer(y + 1))[x + 1]) +
                     7;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(CudaImageKernel, SqrIntegralKeepsItsTemporariesWhileTheSourceDoesNotGrow)
{
  DeviceImage big = image({641, 480}, ic::GRAY_8U);
  DeviceImage dst = image({641, 480}, ic::GRAY_32U);
  DeviceImage dst_sq = image({641, 480}, ic::GRAY_64U);
  // Returns how many pitched allocations a single call causes. The block is that of the largest
  // image in each run, so smaller sizes simply use its upper left part and only the kernel's
  // temporaries can add to the count.
  const auto run = [&](const iVector2& size) {
    const int before = fake.calls("cuMemAllocPitch_v2");
    kernel.sqrIntegral(size, ic::GRAY_8U, *big.block, iRect2D(iVector2(0, 0), size), dst.size,
                       dst.code, *dst.block, iVector2(0, 0), dst_sq.size, dst_sq.code,
                       *dst_sq.block, iVector2(0, 0), 0.0, 0.0);
    return fake.calls("cuMemAllocPitch_v2") - before;
  };
  // The first call allocates five temporaries, and a smaller source fits into them. One more
  // column, 641 against 640, is enough to have all five allocated again.
  EXPECT_EQ(run({640, 480}), 5);
  EXPECT_EQ(run({320, 240}), 0);
  EXPECT_EQ(run({641, 480}), 5);
}

TEST_F(CudaImageKernel, VarianceFollowsTheCpuWindowVarianceRule)
{
  DeviceImage src = image({60, 40}, ic::GRAY_8U);
  src.draw(16);
  const iRect2D all(0, 0, 60, 40);
  // Bordered integrals: the inclusive ones at (1, 1) of zeroed images one larger.
  DeviceImage sum = image({61, 41}, ic::GRAY_32U);
  DeviceImage sq = image({61, 41}, ic::GRAY_64U, false);
  // The kernel writes from (1, 1) on, so the first row and column have to be zeroed here to form
  // the border that window sums subtract.
  std::memset(sum.row(0), 0, sum.stride * 41);
  std::memset(sq.row(0), 0, sq.stride * 41);
  kernel.sqrIntegral(src.size, src.code, *src.block, all, sum.size, sum.code, *sum.block,
                     iVector2(1, 1), sq.size, sq.code, *sq.block, iVector2(1, 1), 0.0, 0.0);
  const iRect2D roi(3, 2, 50, 30);
  const iVector2 window(8, 6);
  DeviceImage var = image({52, 33}, ic::GRAY_32F);
  // The offset (2, 3) and the 50 x 30 region fill the 52 x 33 destination exactly to its right and
  // lower edges.
  kernel.variance(sum.size, sum.code, *sum.block, roi, sq.size, sq.code, *sq.block, roi, var.size,
                  var.code, *var.block, iVector2(2, 3), window);
  const CpuIntegrals cpu = cpuIntegrals(src, all);
  ic::Image<ic::GRAY_32F> cpu_var;
  ov::image::ops::integral::variance(cpu.sum, cpu.sq, roi, window, cpu_var);
  int wrong = 0;
  for (int y = 0; y < roi.rows(); ++y)
    for (int x = 0; x < roi.cols(); ++x) {
      // The CPU's result is read one row and one column in, while the kernel's starts right at its
      // given position.
      const float want = reinterpret_cast<const float*>(cpu_var.rowPointer(y + 1))[x + 1];
      // Equal bits are demanded, not closeness, so a change in the order or precision of the
      // arithmetic on either side fails here.
      wrong += std::memcmp(&var.at<float>(x + 2, y + 3), &want, 4) != 0;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(CudaImageKernel, ScaleIsWithinOneGreyLevelOfTheBilinearResize)
{
  DeviceImage src = image({120, 90}, ic::GRAY_8U);
  // A smooth pattern keeps neighbours close: the slope is at most 40 / 40 = 1 grey level a pixel
  // across and 40 / 30, about 1.33, down. Slightly different sampling weights therefore move a
  // result very little, which is what makes the tolerance of one level workable.
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x)
      src.at<std::uint8_t>(x, y) = static_cast<std::uint8_t>(
          std::lrint(128.0 + 40.0 * std::sin(x / 40.0) * std::cos(y / 30.0)));
  const iRect2D src_roi(10, 5, 100, 80), dst_roi(2, 3, 50, 40);
  DeviceImage dst = image({60, 50}, ic::GRAY_8U);
  kernel.scale(src.size, src.code, *src.block, src_roi, dst.size, dst.code, *dst.block, dst_roi,
               1.0f);
  // This image holds just the 50 x 40 target region, so the kernel's output is read with the
  // offset (2, 3) added.
  ic::Image<ic::GRAY_8U> cpu(iVector2(50, 40));
  ov::image::ops::geom::resize(hostCopy(src), src_roi, cpu, cpu.rect(),
                               ov::image::ops::InterpolationMode::linear());
  int worst = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x)
      worst = std::max(worst, std::abs(dst.at<std::uint8_t>(x + 2, y + 3) - cpu.rowPointer(y)[x]));
  EXPECT_LE(worst, 1);
  // The factor, and the wide codes: GRAY_64U samples points.
  DeviceImage w = image({4, 2}, ic::GRAY_64U);
  DeviceImage w2 = image({8, 4}, ic::GRAY_64U, false);
  // Values from 10^12 up exceed 32 bits, and adding the row number makes a difference that a float
  // could not hold, so a result that went through either would not match.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      w.at<std::uint64_t>(x, y) = 1000000000000ull * (x + 1) + static_cast<std::uint64_t>(y);
  kernel.scale(w.size, w.code, *w.block, iRect2D(0, 0, 4, 2), w2.size, w2.code, *w2.block,
               iRect2D(0, 0, 8, 4), 1.0f);
  // Doubling the size by point sampling halves the coordinates and drops the fraction: (7, 3)
  // reads (3, 1), and (2, 1) reads (1, 0).
  EXPECT_EQ(w2.at<std::uint64_t>(7, 3), w.at<std::uint64_t>(3, 1));
  EXPECT_EQ(w2.at<std::uint64_t>(2, 1), w.at<std::uint64_t>(1, 0));
  DeviceImage g = image({2, 1}, ic::GRAY_32U);
  DeviceImage g2 = image({2, 1}, ic::GRAY_32U);
  g.at<std::uint32_t>(0, 0) = 10;
  g.at<std::uint32_t>(1, 0) = 30;
  // Same size with a factor of 2, so only the multiplication shows: 10 becomes 20 and 30 becomes
  // 60.
  kernel.scale(g.size, g.code, *g.block, iRect2D(0, 0, 2, 1), g2.size, g2.code, *g2.block,
               iRect2D(0, 0, 2, 1), 2.0f);
  EXPECT_EQ(g2.at<std::uint32_t>(0, 0), 20u);
  EXPECT_EQ(g2.at<std::uint32_t>(1, 0), 60u);
  // An empty source region is an error here, unlike in the operations that return quietly on one.
  EXPECT_EQ(internalExceptionMessage([&] {
              kernel.scale(g.size, g.code, *g.block, iRect2D(0, 0, 0, 1), g2.size, g2.code,
                           *g2.block, iRect2D(0, 0, 2, 1), 1.0f);
            }),
            precondition("src_roi.area() > 0"));
  // One image can be both source and destination because its code is refused.
  DeviceImage f = image({2, 1}, ic::GRAY_32F);
  EXPECT_EQ(runtimeErrorMessage([&] {
              kernel.scale(f.size, f.code, *f.block, iRect2D(0, 0, 2, 1), f.size, f.code, *f.block,
                           iRect2D(0, 0, 2, 1), 1.0f);
            }),
            "Not yet implemented!");
}

} // namespace image_kernel_test
