// The GPU background estimator against the fake CUDA driver with the emulated kernels: its
// first image is the CPU estimator's box blur, later images move it 5 % towards them, a new
// size starts again, and only GRAY_8U images are taken.

#include "platform/gpu/fake/FakeCudaDriver.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/tests/support/HostBlocks.h"
#include "posekit/gpu/tests/support/KernelEmulation.h"
#include "posekit/headmodel/BackgroundEstimator.h"
#include "posekit/headmodel/BackgroundEstimatorCUDA.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace background_estimator_cuda_test {

using namespace ov::image;
using HeadTrackerPack::BackgroundEstimator;
using HeadTrackerPack::BackgroundEstimatorCUDA;
using ov::cuda::MemoryBlock;
using ov::vector::iVector2;
using posekit::test::hostView;

// Keeps the driver set-up in order: the fake driver is built first, the emulation is attached to
// it, and only then does the runtime start. The destructor releases the runtime while both members
// still exist, so the member order matters.
struct Gpu
{
  Gpu() : emulation(fake) { ov::cuda::Runtime::init(false); }
  ~Gpu() { ov::cuda::Runtime::release(); }
  const ov::cuda::DevicePtr& device() const { return ov::cuda::Runtime::devices().at(0); }
  platform::gpu::fake::FakeCudaDriver fake;
  posekit::test::KernelEmulation emulation;
};

Image<GRAY_8U> imageOf(int columns, int rows, const std::function<int(int, int)>& value)
{
  Image<GRAY_8U> image(iVector2(columns, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      image.rowPointer(y)[x] = static_cast<std::uint8_t>(value(x, y));
  image.setImageTransformChain(
      coords::ImageTransformChain(coords::LensParameters(300, 300, columns / 2.0, rows / 2.0, 0, 0, columns, rows)));
  return image;
}

/// The image in a pitched device block.
MemoryBlock upload(const ov::cuda::DevicePtr& device, const Image<GRAY_8U>& image)
{
  // Rows are copied one by one because the block's pitch, in bytes, may be larger than the image
  // width.
  MemoryBlock block(device, static_cast<std::size_t>(image.cols()), static_cast<std::size_t>(image.rows()), 4u);
  for (int y = 0; y < image.rows(); ++y)
    std::copy_n(image.rowPointer(y), image.cols(), hostView<std::uint8_t>(block) + block.pitch() * static_cast<std::size_t>(y));
  return block;
}

// Reads one float of the estimate, which must already exist. The pitch counts bytes, so the row is
// found on a byte pointer before the cast, and x then counts floats.
float estimateAt(const BackgroundEstimatorCUDA& estimator, int x, int y)
{
  const MemoryBlock& e = *estimator.estimate();
  return reinterpret_cast<const float*>(hostView<std::uint8_t>(e) + e.pitch() * static_cast<std::size_t>(y))[x];
}

TEST(BackgroundEstimatorCUDA, TheFirstImageIsTheCpuEstimatorsBoxBlurAndLaterOnesMoveItByTheRate)
{
  Gpu gpu;
  // Dark texture of 10 to 16 on the left and 200 to 202 on the right, so the comparison covers
  // both a strong edge and fine detail.
  const Image<GRAY_8U> video =
      imageOf(320, 240, [](int x, int y) { return x < 160 ? 10 + (x * y) % 7 : 200 + y % 3; });
  BackgroundEstimatorCUDA estimator(gpu.device());
  EXPECT_FALSE(estimator.estimate());
  const MemoryBlock first = upload(gpu.device(), video);
  estimator.accumulate(video.size(), GRAY_8U, first, 0.05);
  ASSERT_TRUE(estimator.estimate());
  EXPECT_EQ(estimator.size(), video.size());

  BackgroundEstimator cpu;
  Image<GRAY_8U> mask = imageOf(320, 240, [](int, int) { return 0; });
  Image<GRAY_8U> render = imageOf(320, 240, [](int, int) { return 0; });
  const ov::projgeom::dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(), ov::vector::dVector3(0, 0, 0.5));
  // The CPU estimator serves as the reference. Its first call stores the blurred frame in item 0,
  // which is read directly instead of the rendered output.
  cpu.renderBackground(0, pose, video, ov::geom::iRect2D(140, 100, 40, 40), pose, mask, render);
  const Image<GRAY_8U>& blurred = cpu.item(0)->background;
  int worst = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      worst = std::max(worst, static_cast<int>(std::abs(estimateAt(estimator, x, y) - blurred.rowPointer(y)[x])));
  EXPECT_LE(worst, 1);

  // Must be read before the next accumulate, which changes the estimate.
  const float before = estimateAt(estimator, 150, 120);
  const Image<GRAY_8U> bright = imageOf(320, 240, [](int, int) { return 250; });
  estimator.accumulate(bright.size(), GRAY_8U, upload(gpu.device(), bright), 0.05);
  // The bright frame is uniform, so blurring could not alter its 250 and the expected value is
  // 0.95 × before + 12.5.
  EXPECT_NEAR(estimateAt(estimator, 150, 120), 0.95f * before + 0.05f * 250.0f, 1e-3);

  // A new size starts again from that image.
  const Image<GRAY_8U> small = imageOf(160, 120, [](int, int) { return 90; });
  estimator.accumulate(small.size(), GRAY_8U, upload(gpu.device(), small), 0.05);
  EXPECT_EQ(estimator.size(), small.size());
  // Blending with the old estimate would not give exactly 90, so this shows a fresh start.
  EXPECT_NEAR(estimateAt(estimator, 80, 60), 90.0f, 1e-4);
}

TEST(BackgroundEstimatorCUDA, OnlyGreyBytesAreTaken)
{
  Gpu gpu;
  BackgroundEstimatorCUDA estimator(gpu.device());
  // Rows of 64 × 4 bytes have room for 64 floats, so the image code is the only thing wrong with
  // the call.
  MemoryBlock block(gpu.device(), 64 * 4, 8, 4u);
  try {
    estimator.accumulate(iVector2(64, 8), GRAY_32F, block, 0.05);
    // Reached only if accumulate does not throw.
    ADD_FAILURE() << "accepted";
  } catch (const Debug::FatalProgramError& e) {
    EXPECT_EQ(e.message(), "Precondition failure: image_code == ov::image::GRAY_8U");
  }
  // The refused call must not have created an estimate.
  EXPECT_FALSE(estimator.estimate());
}

} // namespace background_estimator_cuda_test
