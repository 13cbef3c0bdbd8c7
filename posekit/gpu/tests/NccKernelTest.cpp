// The NCC kernel against the fake driver with the emulated module: peaks,
// scores and template sums against the CPU matcher on drawn textures with
// known shifts, the sub-pixel peak of a fractional shift, and the map form.

#include "posekit/gpu/NccKernel.h"
#include "posekit/gpu/tests/DeviceImages.h"
#include "posekit/gpu/tests/GpuTesting.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/image/Image.h"
#include "posekit/imagetransform/NccMatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace ncc_kernel_test {

using ov::cuda::DevicePtr;
using ov::cuda::MemoryBlock;
using ov::cuda::NccData;
using ov::cuda::NccKernel;
using ov::cuda::NccResults;
using ov::cuda::Runtime;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;
using platform::gpu::fake::FakeCudaDriver;
using posekit::test::DeviceImage;
using posekit::test::KernelEmulation;
using posekit::test::ScopedRuntime;
namespace ic = ov::image;

/// Smooth blobs: a texture whose correlation peaks are round.
double texture(double x, double y)
{
  // The 14 blobs stand on a base of 60 with heights of 80 and 120 in turn. Where they overlap the
  // sum can pass 255, so drawTexture clamps before it narrows to a byte.
  double v = 60.0;
  for (int k = 0; k < 14; ++k) {
    // The remainders scatter the centres without a random generator, so each run draws the same
    // image. For k = 3, 111 % 90 = 21 gives cx = 28 and 159 % 70 = 19 gives cy = 24. Centres stay
    // within x 7 to 96 and y 5 to 74, inside a 100 x 80 image.
    const double cx = 7.0 + (k * 37 % 90), cy = 5.0 + (k * 53 % 70);
    const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    v += (k % 2 ? 120.0 : 80.0) * std::exp(-r2 / (2.0 * 3.2 * 3.2));
  }
  return v;
}

/// Slow waves, whose correlation surface is close to a quadratic at its peak.
double waves(double x, double y)
{
  // The grids start at -10 and run past the image, so bumps also reach in from outside its borders
  // and no edge is left flat.
  double v = 128.0;
  for (int cy = -10; cy < 110; cy += 17)
    for (int cx = -10; cx < 130; cx += 19) {
      // Each row of bumps is moved sideways by (cy % 3) * 4 pixels: 4 for cy = 7, none for cy =
      // 24, 8 for cy = 41. This breaks up the regular grid, which would otherwise match itself at
      // a shift of one period.
      const double r2 = (x - cx - (cy % 3) * 4) * (x - cx - (cy % 3) * 4) + (y - cy) * (y - cy);
      // Both steps, 19 and 17, are odd, so the parity of cx + cy flips from one bump to the next
      // and hills alternate with hollows. A negative odd sum leaves -1, which still counts as
      // true.
      v += ((cx + cy) % 2 ? 70.0 : -60.0) * std::exp(-r2 / (2.0 * 5.0 * 5.0));
    }
  return v;
}

// Pixel (x, y) takes the wave at (x + shift_x, y + shift_y), so what lies at p in the shifted
// image lies at p + shift in the unshifted one. No clamp is needed: the bumps barely overlap, and
// 128 + 70 and 128 - 60 both fit a byte.
void drawWaves(DeviceImage& d, double shift_x, double shift_y)
{
  for (int y = 0; y < d.size[1]; ++y)
    for (int x = 0; x < d.size[0]; ++x)
      d.at<std::uint8_t>(x, y) =
          static_cast<std::uint8_t>(std::lrint(waves(x + shift_x, y + shift_y)));
}

// Shifts as drawWaves does. The minimum with 255 comes before the rounding, because a larger value
// would wrap round in the cast to a byte and leave a dark hole in a bright blob.
void drawTexture(DeviceImage& d, double shift_x, double shift_y)
{
  for (int y = 0; y < d.size[1]; ++y)
    for (int x = 0; x < d.size[0]; ++x)
      d.at<std::uint8_t>(x, y) =
          static_cast<std::uint8_t>(std::lrint(std::min(255.0, texture(x + shift_x, y + shift_y))));
}

// Gives the CPU matcher the same pixels as the kernel. Rows are copied one at a time because the
// two images may have different strides, and a row is size[0] bytes since GRAY_8U has one byte per
// pixel.
ic::Image<ic::GRAY_8U> hostCopy(const DeviceImage& d)
{
  ic::Image<ic::GRAY_8U> h(d.size);
  for (int y = 0; y < d.size[1]; ++y)
    std::memcpy(h.rowPointer(y), d.row(y), static_cast<std::size_t>(d.size[0]));
  return h;
}

// Each test gets its own driver, emulation, runtime and kernel, so launches recorded in one test
// are not seen by the next.
class CudaNccKernel : public testing::Test
{
protected:
  // A pitched image is the default, since ncc2 is expected to refuse a linear source; the map form
  // is also run with a linear template.
  DeviceImage image(const iVector2& size, bool pitched = true) const
  {
    return DeviceImage(device, size, ic::GRAY_8U, pitched);
  }

  // The order of these members matters. They are built from top to bottom, so the driver exists
  // before the emulation and the runtime that work on it, and the kernel comes last; they are
  // destroyed in reverse.
  FakeCudaDriver fake;
  KernelEmulation emulation{fake};
  ScopedRuntime runtime;
  DevicePtr device = Runtime::devices().front();
  NccKernel kernel{device};
};

// Whole-pixel mode: each region's result is checked against a CPU match with the same two centres
// and sizes, and then against the shift the images were drawn with.
TEST_F(CudaNccKernel, PeaksScoresAndTemplateSumsAgreeWithTheCpuMatcher)
{
  DeviceImage src = image({100, 80});
  DeviceImage tpl = image({100, 80});
  drawTexture(src, 0.0, 0.0);
  drawTexture(tpl, 3.0, -2.0); // a template centred on c is found at c + (3, -2)
  // The template fits the search window at 21 - 11 + 1 = 11 by 19 - 11 + 1 = 9 positions. As the
  // search centre already includes the true shift, the peak lies near the middle and not on the
  // border.
  const iVector2 search_size(21, 19), template_size(11, 11);
  // Most coordinates have a fractional part, so the rounding of a centre to whole pixels, reported
  // in template_offset, is tested too.
  const std::vector<dVector2> centres = {{40.3, 30.0}, {55.0, 42.6}, {30.5, 50.5}, {70.0, 25.2}};
  auto results = std::make_shared<std::vector<NccData>>(centres.size());
  for (std::size_t i = 0; i < centres.size(); ++i) {
    (*results)[i].template_centre = centres[i];
    (*results)[i].search_centre = centres[i] + dVector2(3.0, -2.0);
  }
  // One 32-bit sum per centre. The block is handed over before the launch, as ncc2 itself has no
  // parameter for it.
  auto sums = std::make_shared<MemoryBlock>(device, 4 * centres.size());
  kernel.setTemplateSums(sums);
  kernel.ncc2(src.size, src.code, *src.block, search_size, tpl.size, tpl.code, *tpl.block,
              template_size, results, false);
  // Fails with an exception if this kernel was not launched, for instance because another one was
  // chosen for the two 8-bit inputs.
  const auto launch =
      emulation.launchesOf("NCC_kernel_multi_region_fixed_size_SRC8UI_TPL8UI_DST32F_2D").at(0);
  // One block of the grid for each of the four centres.
  EXPECT_EQ(launch.grid[0], 4u);
  EXPECT_EQ(launch.block[0] * launch.block[1], 512u);
  EXPECT_EQ(launch.shared_memory_bytes, 15000u);
  const ic::Image<ic::GRAY_8U> host_src = hostCopy(src), host_tpl = hostCopy(tpl);
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const NccData& r = (*results)[i];
    ic::ops::stats::NccMatchResult cpu;
    ASSERT_EQ(ic::ops::stats::nccMatch(host_src, search_size, host_tpl, template_size,
                                       r.search_centre, r.template_centre, cpu, false, nullptr),
              0);
    EXPECT_EQ(r.status, 0) << i;
    // The raw peak alone differs from the CPU position by what rounding took from the template
    // centre; adding template_offset brings that part back.
    EXPECT_EQ(r.raw_peak + r.template_offset, cpu.pixel_position) << i;
    // Without sub-pixel refinement the peak stays the raw one, and no quadratic is fitted, so the
    // coefficients stay empty.
    EXPECT_EQ(r.peak, r.raw_peak);
    EXPECT_TRUE(r.coefficients.empty());
    EXPECT_FLOAT_EQ(r.score, cpu.score) << i;
    EXPECT_LE(std::fabs(r.template_offset[0]), 0.5);
    EXPECT_LE(std::fabs(r.template_offset[1]), 0.5);
    // For the centre x = 40.3 the sum must be 43.3: the drawn shift of 3 plus the full fractional
    // part. The tolerance leaves room only for double rounding.
    EXPECT_NEAR(r.peak[0] + r.template_offset[0], centres[i][0] + 3.0, 1e-9);
    // The fake driver's device pointers are host addresses, which is why the sums can be read
    // through a plain cast.
    EXPECT_EQ(static_cast<std::int32_t>(reinterpret_cast<const std::uint32_t*>(
                  static_cast<std::uintptr_t>(sums->ptr()))[i]),
              [&] {
                // The reference sum runs over the rectangle built from the same centre and size.
                // At most 11 * 11 * 255 = 30855, it cannot overflow.
                std::int32_t s = 0;
                const iRect2D t(r.template_centre, template_size);
                for (int y = t.y(); y < t.y() + t.rows(); ++y)
                  for (int x = t.x(); x < t.x() + t.cols(); ++x)
                    s += tpl.at<std::uint8_t>(x, y);
                return s;
              }());
  }
}

TEST_F(CudaNccKernel, SubPixelPeakRecoversAFractionalShift)
{
  DeviceImage src = image({100, 80});
  DeviceImage tpl = image({100, 80});
  drawWaves(src, 0.0, 0.0);
  drawWaves(tpl, 2.35, -1.7);
  auto results = std::make_shared<std::vector<NccData>>(3);
  const std::vector<dVector2> centres = {{40.0, 30.0}, {55.0, 42.0}, {30.0, 50.0}};
  // The search centres hold the shift rounded to (2, -2), so the refinement has to find the
  // remaining 0.35 and 0.3 pixels by itself.
  for (std::size_t i = 0; i < 3; ++i) {
    (*results)[i].template_centre = centres[i];
    (*results)[i].search_centre = centres[i] + dVector2(2.0, -2.0);
  }
  kernel.ncc2(src.size, src.code, *src.block, iVector2(25, 25), tpl.size, tpl.code, *tpl.block,
              iVector2(17, 17), results, true);
  const ic::Image<ic::GRAY_8U> host_src = hostCopy(src), host_tpl = hostCopy(tpl);
  for (std::size_t i = 0; i < 3; ++i) {
    const NccData& r = (*results)[i];
    ASSERT_EQ(r.status, 0) << i;
    // As the CPU matcher refines it.
    ic::ops::stats::NccMatchResult cpu;
    ASSERT_EQ(ic::ops::stats::nccMatch(host_src, iVector2(25, 25), host_tpl, iVector2(17, 17),
                                       r.search_centre, r.template_centre, cpu, true, nullptr),
              0);
    // The tolerance against the CPU is far tighter than the one against the true shift below: both
    // sides fit the same kind of surface and share its bias, while the fit itself only
    // approximates the real peak.
    EXPECT_NEAR(r.peak[0] + r.template_offset[0], cpu.position[0], 1e-5);
    EXPECT_NEAR(r.peak[1] + r.template_offset[1], cpu.position[1], 1e-5);
    EXPECT_NEAR(r.peak[0], centres[i][0] + 2.35, 0.1) << i;
    EXPECT_NEAR(r.peak[1], centres[i][1] - 1.7, 0.1) << i;
    ASSERT_EQ(r.coefficients.size(), 6u);
    // The absolute quadratic is stationary at the refined peak.
    const auto& c = r.coefficients;
    // The two sums are the derivatives by x and y of c0 x² + c1 xy + c2 y² + c3 x + c4 y + c5.
    // They vanish at the peak only if the coefficients are in source image coordinates; c5 drops
    // out and is not tested here.
    EXPECT_NEAR(2 * c[0] * r.peak[0] + c[1] * r.peak[1] + c[3], 0.0, 1e-4);
    EXPECT_NEAR(c[1] * r.peak[0] + 2 * c[2] * r.peak[1] + c[4], 0.0, 1e-4);
  }
}

TEST_F(CudaNccKernel, FailuresAndTheEmptyCall)
{
  DeviceImage src = image({60, 50});
  DeviceImage tpl = image({60, 50});
  drawTexture(src, 0, 0);
  std::memset(tpl.row(0), 0, tpl.stride * 50);
  // One pixel gives the template around (5, 5) some variance, so the second entry below can fail
  // only for its search window. The template around (30, 30) does not reach this pixel and stays
  // flat.
  tpl.at<std::uint8_t>(5, 5) = 9;
  auto none = std::make_shared<std::vector<NccData>>();
  // An empty list is accepted without an exception and without a launch.
  kernel.ncc2(src.size, src.code, *src.block, iVector2(15, 15), tpl.size, tpl.code, *tpl.block,
              iVector2(9, 9), none, true);
  EXPECT_TRUE(emulation.launches().empty());
  auto results = std::make_shared<std::vector<NccData>>(3);
  (*results)[0].template_centre = dVector2(30, 30); // a flat template
  (*results)[0].search_centre = dVector2(30, 30);
  (*results)[1].template_centre = dVector2(5, 5); // the template's own window
  (*results)[1].search_centre = dVector2(58, 25); // the window leaves the source
  (*results)[2].template_centre = dVector2(2, 2); // the template leaves its image
  (*results)[2].search_centre = dVector2(30, 30);
  for (bool subpixel : {false, true}) {
    // All three failures come back as a status in the entry, not as an exception, and one bad
    // region does not stop the others.
    kernel.ncc2(src.size, src.code, *src.block, iVector2(15, 15), tpl.size, tpl.code, *tpl.block,
                iVector2(9, 9), results, subpixel);
    for (const NccData& r : *results)
      EXPECT_EQ(r.status, 3);
  }
  // The linear and pitch checks.
  DeviceImage linear = image({60, 50}, false);
  EXPECT_THROW(kernel.ncc2(linear.size, linear.code, *linear.block, iVector2(15, 15), tpl.size,
                           tpl.code, *tpl.block, iVector2(9, 9), results, false),
               ov::exception::InternalException);
}

TEST_F(CudaNccKernel, MapFormScoresEveryPositionAsTheCpuMap)
{
  DeviceImage src = image({50, 40});
  DeviceImage tpl = image({50, 40}, false);
  drawTexture(src, 0, 0);
  drawTexture(tpl, 1, 1);
  const iRect2D src_roi(5, 6, 30, 25), tpl_roi(10, 10, 9, 7);
  // One float per position: 30 - 9 + 1 = 22 across and 25 - 7 + 1 = 19 down.
  MemoryBlock map(device, 4 * 22 * 19);
  ASSERT_EQ(kernel.ncc(src.size, src.code, *src.block, src_roi, tpl.size, tpl.code, *tpl.block,
                       tpl_roi, ic::GRAY_32F, map),
            0);
  ic::Image<ic::GRAY_32F> cpu;
  ASSERT_EQ(ic::ops::stats::nccCorrelationMap(hostCopy(src), src_roi, hostCopy(tpl), tpl_roi, cpu,
                                              nullptr),
            0);
  ASSERT_EQ(cpu.cols(), 22);
  ASSERT_EQ(cpu.rows(), 19);
  const auto* got = reinterpret_cast<const float*>(static_cast<std::uintptr_t>(map.ptr()));
  // Mismatches are counted and checked once, so a broken map gives one message instead of 418. The
  // comparison is exact, and a NaN counts as wrong even against a NaN.
  int wrong = 0;
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 22; ++x)
      wrong += got[y * 22 + x] != reinterpret_cast<const float*>(cpu.rowPointer(y))[x];
  EXPECT_EQ(wrong, 0);
  // A template rectangle partly outside its image: 1, nothing launched.
  emulation.clearLaunches();
  // The rectangle ends at 45 + 9 = 54 in an image 50 wide. The launches were cleared first because
  // the successful call above had left its own.
  EXPECT_EQ(kernel.ncc(src.size, src.code, *src.block, src_roi, tpl.size, tpl.code, *tpl.block,
                       iRect2D(45, 10, 9, 7), ic::GRAY_32F, map),
            1);
  EXPECT_TRUE(emulation.launches().empty());
  // A flat template: 2.
  std::memset(tpl.row(0), 7, 50 * 40);
  // With every pixel at 7 the template has no variance, so the correlation would divide by zero;
  // the call reports this by its return value.
  EXPECT_EQ(kernel.ncc(src.size, src.code, *src.block, src_roi, tpl.size, tpl.code, *tpl.block,
                       tpl_roi, ic::GRAY_32F, map),
            2);
}

} // namespace ncc_kernel_test
