// The image kernel's module: copies, conversions, masks, statistics and integrals.
#include "posekit/gpu/kernels/DeviceThread.h"
#include "posekit/gpu/kernels/ImageKernelElements.h"

using namespace ov::cuda::kernels;
namespace im = ov::cuda::kernels::image;

#define PK_IMAGE_ENTRY(name, Params, call)                                                         \
  extern "C" __global__ void name(const Params p) { call; }

PK_IMAGE_ENTRY(copy_GRAY_8U_to_GRAY_32F, CopyToFloatParams, im::copyToFloat(p, gridThread()))
PK_IMAGE_ENTRY(copy_GRAY_32F_to_GRAY_8U, CopyToByteParams, im::copyToByte(p, gridThread()))
PK_IMAGE_ENTRY(copy_channel_8U_col, CopyChannelParams, im::copyChannel(p, gridThread()))
PK_IMAGE_ENTRY(copy_channel_RGB_24U_GRAY_8U, CopyRgbChannelParams,
               im::copyRgbChannel(p, gridThread()))
PK_IMAGE_ENTRY(copy_channel_tex_RGB_24U_ptr_GRAY_8U, CopyArrayChannelParams,
               im::copyArrayChannel(p, gridThread()))
PK_IMAGE_ENTRY(copy_channel_RGB_24U_GRAY_8U_X2, CopyRgbChannels2Params,
               im::copyRgbChannels2(p, gridThread()))
PK_IMAGE_ENTRY(copy_masked_GRAY_8U, CopyMaskedParams,
               im::copyMasked<std::uint8_t>(p, false, gridThread()))
PK_IMAGE_ENTRY(copy_masked_val_GRAY_8U, CopyMaskedParams,
               im::copyMasked<std::uint8_t>(p, true, gridThread()))
PK_IMAGE_ENTRY(copy_masked_GRAY_32F_GRAY_8U_GRAY_8U, CopyMaskedParams,
               im::copyMasked<float>(p, false, gridThread()))
PK_IMAGE_ENTRY(copy_masked_val_GRAY_32F_GRAY_8U_GRAY_8U, CopyMaskedParams,
               im::copyMasked<float>(p, true, gridThread()))
PK_IMAGE_ENTRY(transpose_G8U, TransposeParams, im::transpose<std::uint8_t>(p, 4, gridThread()))
PK_IMAGE_ENTRY(transpose_G32U, TransposeParams, im::transpose<std::uint32_t>(p, 2, gridThread()))
PK_IMAGE_ENTRY(transpose_G64U, TransposeParams, im::transpose<std::uint64_t>(p, 1, gridThread()))
PK_IMAGE_ENTRY(compare_equals_GRAY_8U_blocks, CompareEqualsParams,
               im::compareEquals(p, gridThread()))
PK_IMAGE_ENTRY(add_weighted_GRAY_8U_GRAY_8U, AddWeightedParams,
               im::addWeighted<std::uint8_t>(p, gridThread()))
PK_IMAGE_ENTRY(add_weighted_GRAY_8U_GRAY_32F, AddWeightedParams,
               im::addWeighted<float>(p, gridThread()))
PK_IMAGE_ENTRY(add_weighted_GRAY_8U_GRAY_8U_GRAY_8U, AddWeightedMaskedParams,
               im::addWeightedMasked<std::uint8_t>(p, gridThread()))
PK_IMAGE_ENTRY(add_weighted_GRAY_8U_GRAY_8U_GRAY_32F, AddWeightedMaskedParams,
               im::addWeightedMasked<float>(p, gridThread()))
PK_IMAGE_ENTRY(clear_GRAY_8U, ClearParams, im::clear(p, gridThread()))
PK_IMAGE_ENTRY(integral_cols_G8U_G32U, IntegralColumnsParams,
               im::integralColumns<std::uint8_t>(p, 4, gridThread()))
PK_IMAGE_ENTRY(integral_cols_G32U_G32U, IntegralColumnsParams,
               im::integralColumns<std::uint32_t>(p, 1, gridThread()))
PK_IMAGE_ENTRY(sqr_integral_cols_G8U_G32U_G64U, SqrIntegralFirstParams,
               im::sqrIntegralFirst(p, gridThread()))
PK_IMAGE_ENTRY(sqr_integral_cols_G32U_G32U_G64U, SqrIntegralSecondParams,
               im::sqrIntegralSecond(p, gridThread()))
PK_IMAGE_ENTRY(scale_image_GRAY_8U, ScaleParams, im::scale<std::uint8_t>(p, 4, gridThread()))
PK_IMAGE_ENTRY(scale_image_GRAY_32U, ScaleParams, im::scale<std::uint32_t>(p, 1, gridThread()))
PK_IMAGE_ENTRY(scale_image_GRAY_64U, ScaleParams, im::scale<std::uint64_t>(p, 1, gridThread()))
PK_IMAGE_ENTRY(variance_G32U_G64U_G32F_12, VarianceParams, im::variance(p, gridThread()))

namespace {

// The block's sums: each warp adds its threads' sums, the first warp adds the warps'.
__device__ im::PixelSums blockSums(im::PixelSums s)
{
  __shared__ unsigned long long warp_sums[3][32];
  for (int offset = 16; offset > 0; offset /= 2) {
    s.n += __shfl_down_sync(0xffffffffu, s.n, offset);
    s.sum += __shfl_down_sync(0xffffffffu, s.sum, offset);
    s.sq += __shfl_down_sync(0xffffffffu, s.sq, offset);
  }
  const unsigned tid = blockThreadIndex();
  const unsigned warps = (blockThreadCount() + 31) / 32;
  if (tid % 32 == 0) {
    warp_sums[0][tid / 32] = s.n;
    warp_sums[1][tid / 32] = s.sum;
    warp_sums[2][tid / 32] = s.sq;
  }
  __syncthreads();
  im::PixelSums total;
  if (tid == 0)
    for (unsigned w = 0; w < warps; ++w) {
      total.n += warp_sums[0][w];
      total.sum += warp_sums[1][w];
      total.sq += warp_sums[2][w];
    }
  return total;
}

} // namespace

extern "C" __global__ void mean_stddev_GRAY_8U(const MeanParams p)
{
  const im::PixelSums total = blockSums(im::meanThreadSums(
      p.image, p.pitch, p.x, p.y, p.w, p.h, 0, 0, 0, 0, blockThreadIndex(), blockThreadCount()));
  if (blockThreadIndex() == 0)
    im::meanStore(p.results, total);
}

extern "C" __global__ void mean_stddev_masked_GRAY_8U(const MeanMaskedParams p)
{
  const im::PixelSums total = blockSums(
      im::meanThreadSums(p.image, p.pitch, p.x, p.y, p.w, p.h, p.mask, p.mask_pitch, p.mask_x,
                         p.mask_y, blockThreadIndex(), blockThreadCount()));
  if (blockThreadIndex() == 0)
    im::meanStore(p.results, total);
}
