// The convolution kernel against the fake driver with the emulated module: the
// edge filter, the box filter near the image borders against the CPU box
// filter, the maximum at points, and the codes every operation refuses.

#include "posekit/gpu/ConvolutionKernel.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/tests/DeviceImages.h"
#include "posekit/gpu/tests/GpuTesting.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/image/Image.h"
#include "posekit/image/proto/ProtoCreate.h"
#include "posekit/image/proto/ProtoFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace convolution_kernel_test {

using ov::cuda::ConvolutionKernel;
using ov::cuda::DevicePtr;
using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using ov::geom::iRect2D;
using ov::vector::iVector2;
using platform::gpu::fake::FakeCudaDriver;
using posekit::test::DeviceImage;
using posekit::test::KernelEmulation;
using posekit::test::ScopedRuntime;
namespace ic = ov::image;

// Each test gets its own fake driver, runtime and kernel. A test writes pixels straight into
// device memory, runs one kernel operation and compares the result with a value worked out on the
// CPU, mostly by counting differing pixels so that a failure prints one number.
class CudaConvolutionKernel : public testing::Test
{
protected:
  // With `pitched` false the rows are packed, so a 40 x 30 GRAY_32F image has a stride of 160
  // bytes. Tests pair a pitched source with a packed destination, which makes the kernel handle
  // two different ways of laying out rows.
  DeviceImage image(const iVector2& size, ic::ImageCode code, bool pitched = true) const
  {
    return DeviceImage(device, size, code, pitched);
  }

  // The order of these members matters: the emulation attaches to the driver, the runtime starts
  // on it, `device` is read from the running runtime and the kernel is built on that device.
  // Destruction runs backwards, so the kernel goes before the runtime and the driver goes last.
  FakeCudaDriver fake;
  KernelEmulation emulation{fake};
  ScopedRuntime runtime;
  DevicePtr device = Runtime::devices().front();
  ConvolutionKernel kernel{device};
};

TEST_F(CudaConvolutionKernel, EdgeFilterOutlinesADrawnSquare)
{
  for (ic::ImageCode code : {ic::GRAY_8U, ic::GRAY_32F}) {
    DeviceImage src = image({40, 30}, code);
    DeviceImage dst = image({40, 30}, code, false);
    // A 15 x 12 square of 200 on a ground of 40, in columns 10 to 24 and rows 8 to 19.
    const auto value = [](int x, int y) {
      return x >= 10 && x < 25 && y >= 8 && y < 20 ? 200 : 40;
    };
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        if (code == ic::GRAY_8U)
          src.at<std::uint8_t>(x, y) = static_cast<std::uint8_t>(value(x, y));
        else
          src.at<float>(x, y) = static_cast<float>(value(x, y));
      }
    kernel.edgeFilter(kernel.stream(), src.size, code, *src.block, iRect2D(0, 0, 40, 30), dst.size,
                      code, *dst.block, iVector2(0, 0));
    // The filter was given the kernel's stream, so the stream is waited for before the destination
    // is read.
    kernel.wait();
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        float sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Coordinates outside the image are clamped, which repeats the border pixel: at x = 0
            // the left neighbour is column 0 again.
            const int cx = std::clamp(x + dx, 0, 39), cy = std::clamp(y + dy, 0, 29);
            sum += (dx == 0 && dy == 0 ? 8.0f : -1.0f) * static_cast<float>(value(cx, cy));
          }
        // The weights, 8 in the centre and -1 around it, add up to 0, so a flat area gives 0
        // whatever its grey level.
        const float want = sum / 16.0f;
        // Negative responses survive only in the float image. At (9, 12), just left of the square,
        // three neighbours are 200 and five are 40, so the sum is 320 - 600 - 200 = -480 and the
        // result -30, which the 8-bit image stores as 0.
        if (code == ic::GRAY_8U)
          wrong += dst.at<std::uint8_t>(x, y) !=
                   static_cast<std::uint8_t>(std::clamp(std::nearbyint(want), 0.0f, 255.0f));
        else
          wrong += std::fabs(dst.at<float>(x, y) - want) > 1e-4f;
      }
    EXPECT_EQ(wrong, 0) << ic::imageCodeName(code).toStdString();
    // The inside corner is bright and the outside dark, flat parts are 0.
    if (code == ic::GRAY_32F) {
      // Three neighbours of this corner lie in the square and five outside: (1600 - 600 - 200) /
      // 16 = 50.
      EXPECT_FLOAT_EQ(dst.at<float>(10, 8), (8 * 200 - 3 * 200 - 5 * 40) / 16.0f);
      EXPECT_FLOAT_EQ(dst.at<float>(30, 25), 0.0f);
    }
  }
  // The emulation has recorded the launches of both passes, so the 8-bit one is looked up by its
  // function name.
  const auto launch = emulation.launchesOf("convolution_MxN_GRAY_8U").at(0);
  EXPECT_EQ(launch.block[0], 32u);
  EXPECT_EQ(launch.block[1], 16u);
  EXPECT_EQ(launch.shared_memory_bytes, 36u);
}

/// The CPU reference: the working rectangle with its border pixels repeated,
/// filtered by the CPU box filter.
ic::Image<ic::GRAY_8U> cpuBox(const DeviceImage& src, const iRect2D& work, const iVector2& r)
{
  // Copied row by row, because the stride of the device image may be larger than its width.
  ic::Image<ic::GRAY_8U> host(src.size);
  for (int y = 0; y < src.size[1]; ++y)
    std::memcpy(host.rowPointer(y), src.row(y), static_cast<std::size_t>(src.size[0]));
  // For a 26 x 19 working rectangle and r = (3, 2) this is 32 x 23, room for a full window around
  // every working pixel.
  ic::Image<ic::GRAY_8U> padded(iVector2(work.cols() + 2 * r[0], work.rows() + 2 * r[1]));
  // The vertical radius is passed before the horizontal one here, the reverse of their order in
  // `r`.
  ic::ops::create::proto::copyReplicateBorder(host, work, r[1], r[0], padded, padded.rect());
  // Only the inner rectangle is filtered, in place, with a window of 2r + 1 per axis (7 x 5 for r
  // = (3, 2)). The working rectangle's first pixel therefore ends up at (r[0], r[1]) of the
  // returned image, and callers must add that offset.
  ic::ops::filter::proto::filterBox(padded, iRect2D(r[0], r[1], work.cols(), work.rows()),
                                    iVector2(2 * r[0] + 1, 2 * r[1] + 1), r);
  return padded;
}

TEST_F(CudaConvolutionKernel, BoxFilterClipsAGrownRectangleAndRepeatsItsBorder)
{
  DeviceImage src = image({50, 40}, ic::GRAY_8U);
  src.draw(21);
  struct Case
  {
    iRect2D roi;
    iRect2D work; // the grown rectangle clipped to the image
  };
  // The radii differ, so mixing up the axes would change the result.
  const iVector2 r(3, 2);
  // One rectangle inside the image and two at its borders. The second grows to x from -3 to 15 and
  // y from -1 to 12 and is clipped to (0, 0, 15, 12); the third loses 3 columns on the right and 2
  // rows at the bottom.
  for (const Case& c : {Case{iRect2D(10, 10, 20, 15), iRect2D(7, 8, 26, 19)},
                        Case{iRect2D(0, 1, 12, 9), iRect2D(0, 0, 15, 12)},
                        Case{iRect2D(40, 30, 10, 10), iRect2D(37, 28, 13, 12)}}) {
    DeviceImage dst = image({20, 16}, ic::GRAY_8U, false);
    // One call clears all 16 rows, which works only because this image is packed.
    std::memset(dst.row(0), 0, 20 * 16);
    kernel.filterBox(src.size, src.code, *src.block, c.roi, dst.size, dst.code, *dst.block,
                     iVector2(0, 0), r);
    const ic::Image<ic::GRAY_8U> cpu = cpuBox(src, c.work, r);
    int wrong = 0;
    // Destination pixel (x, y) is found in the CPU result by adding the radius and the distance
    // from working rectangle to region. In the first case (0, 0) maps to column 3 + 10 - 7 = 6 and
    // row 2 + 10 - 8 = 4.
    for (int y = 0; y < c.roi.rows() && c.roi.y() + y < 40; ++y)
      for (int x = 0; x < c.roi.cols() && c.roi.x() + x < 50; ++x)
        wrong += dst.at<std::uint8_t>(x, y) != cpu.rowPointer(r[1] + c.roi.y() - c.work.y() +
                                                              y)[r[0] + c.roi.x() - c.work.x() + x];
    EXPECT_EQ(wrong, 0) << c.roi.x() << "," << c.roi.y();
  }
  // A region starting at column 60 of a 50 pixel wide image has nothing to filter and is refused.
  EXPECT_THROW(kernel.filterBox(src.size, src.code, *src.block, iRect2D(60, 0, 5, 5), src.size,
                                src.code, *src.block, iVector2(0, 0), r),
               ov::exception::InternalException);
  // Float means, in place.
  DeviceImage f = image({12, 9}, ic::GRAY_32F);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x)
      f.at<float>(x, y) = static_cast<float>(x * x + 3 * y);
  kernel.filterBoxInPlace(f.size, f.code, *f.block, iRect2D(2, 2, 8, 5), iVector2(1, 1));
  // The mean is computed from the formula, since the image itself has been overwritten. The
  // squares add up to 231 and the 3 * y terms to 108, so (5, 4) becomes 339 / 9.
  float want = 0;
  for (int y = 3; y <= 5; ++y)
    for (int x = 4; x <= 6; ++x)
      want += static_cast<float>(x * x + 3 * y);
  EXPECT_FLOAT_EQ(f.at<float>(5, 4), want / 9.0f);
  // This pixel is outside the filtered rectangle and keeps the 0 it was filled with.
  EXPECT_FLOAT_EQ(f.at<float>(0, 0), 0.0f);
}

TEST_F(CudaConvolutionKernel, MaximumAtPointsIsTheClampedWindowMaximum)
{
  DeviceImage src = image({30, 20}, ic::GRAY_8U);
  src.draw(22);
  // Five x, y pairs, among them two opposite corners. With radius 2 the window at x = 28 reaches
  // column 30, which clamps to 29.
  const std::vector<std::int32_t> points = {0, 0, 29, 19, 15, 10, 3, 17, 28, 1};
  MemoryBlock pts(device, points.size() * 4);
  std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(pts.ptr())), points.data(),
              points.size() * 4);
  MemoryBlock out(device, 5);
  const iRect2D roi(0, 0, 30, 20);
  kernel.filterMaxAtPoints(src.size, src.code, *src.block, roi, 5, pts, 2, out);
  const auto* got = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(out.ptr()));
  for (int k = 0; k < 5; ++k) {
    std::uint8_t want = 0;
    for (int y = points[2 * k + 1] - 2; y <= points[2 * k + 1] + 2; ++y)
      for (int x = points[2 * k] - 2; x <= points[2 * k] + 2; ++x)
        want = std::max(want, src.at<std::uint8_t>(std::clamp(x, 0, 29), std::clamp(y, 0, 19)));
    EXPECT_EQ(got[k], want) << k;
  }
  // Float points are rounded to the nearest pixel.
  const float fpoints[2] = {14.6f, 9.6f};
  MemoryBlock fpts(device, 8);
  std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(fpts.ptr())), fpoints, 8);
  kernel.filterMaxAtPointsF(src.size, src.code, *src.block, roi, 1, fpts, 2, out);
  // (14.6, 9.6) rounds to (15, 10), the third integer point. `got[2]` still holds that point's
  // maximum, because this call wrote a single result.
  EXPECT_EQ(got[0], got[2]);
  emulation.clearLaunches();
  // With no points there is nothing to launch.
  kernel.filterMaxAtPoints(src.size, src.code, *src.block, roi, 0, pts, 2, out);
  EXPECT_TRUE(emulation.launches().empty());
}

TEST_F(CudaConvolutionKernel, Gray16IsRefusedByEveryOperation)
{
  DeviceImage g16 = image({8, 8}, ic::GRAY_16U);
  MemoryBlock pts(device, 8);
  const iRect2D all(0, 0, 8, 8);
  // The edge filter reports the code with a CUDA exception, while the other operations throw
  // std::runtime_error.
  EXPECT_THROW(kernel.edgeFilter(kernel.stream(), g16.size, g16.code, *g16.block, all, g16.size,
                                 g16.code, *g16.block, iVector2(0, 0)),
               ov::cuda::Exception);
  EXPECT_THROW(kernel.filterBox(g16.size, g16.code, *g16.block, all, g16.size, g16.code, *g16.block,
                                iVector2(0, 0), iVector2(1, 1)),
               std::runtime_error);
  EXPECT_THROW(kernel.filterBoxInPlace(g16.size, g16.code, *g16.block, all, iVector2(1, 1)),
               std::runtime_error);
  // `pts` can stand in for both the points and the output, since the call is refused before any
  // launch.
  EXPECT_THROW(kernel.filterMaxAtPoints(g16.size, g16.code, *g16.block, all, 1, pts, 1, pts),
               std::runtime_error);
  EXPECT_TRUE(emulation.launches().empty());
}

} // namespace convolution_kernel_test
