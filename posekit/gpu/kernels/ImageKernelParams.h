#pragma once
// The parameter blocks of the image kernel's entries: each entry takes one of
// these as its single argument. Device addresses are 64-bit words; pitches are
// in elements of the image's pixel type, or in bytes where an entry treats
// 8-bit channels (RGB_24U as bytes, the channel copies). Positions and regions
// are in those same units.

#include <cstdint>

namespace ov::cuda::kernels {

using DeviceAddress = std::uint64_t;

/// copy_GRAY_8U_to_GRAY_32F.
struct CopyToFloatParams
{
  std::int32_t src_pitch, dst_pitch;
  std::int32_t x, y, w, h, dst_x, dst_y;
  DeviceAddress src, dst;
};

/// copy_GRAY_32F_to_GRAY_8U: value x scale + offset, rounded and saturated.
struct CopyToByteParams
{
  std::int32_t src_pitch, dst_pitch;
  std::int32_t x, y, w, h, dst_x, dst_y;
  float offset, scale;
  DeviceAddress src, dst;
};

/// copy_channel_8U_col: one thread per column of the region. Pitches in bytes.
struct CopyChannelParams
{
  std::int32_t src_pitch, dst_pitch;
  std::int32_t src_channel, dst_channel;
  std::int32_t dst_x, dst_y;
  std::int32_t src_channels, dst_channels;
  std::int32_t x, y, w, h;
  DeviceAddress src, dst;
};

/// copy_channel_RGB_24U_GRAY_8U. Pitches in bytes.
struct CopyRgbChannelParams
{
  std::int32_t src_pitch, dst_pitch;
  std::int32_t src_channel;
  std::int32_t dst_x, dst_y;
  std::int32_t x, y, w, h;
  DeviceAddress src, dst;
};

/// copy_channel_tex_RGB_24U_ptr_GRAY_8U: one channel of the texels of a CUDA array
/// (four 8-bit channels) read through a texture object. Pitch in bytes.
struct CopyArrayChannelParams
{
  std::int32_t dst_pitch;
  std::int32_t src_channel;
  std::int32_t dst_x, dst_y;
  std::int32_t x, y, w, h;
  DeviceAddress dst;
  std::uint64_t src_texture;
};

/// copy_channel_RGB_24U_GRAY_8U_X2. Pitches in bytes.
struct CopyRgbChannels2Params
{
  std::int32_t src_pitch, dst1_pitch, dst2_pitch;
  std::int32_t channel1, channel2;
  std::int32_t x, y, w, h;
  std::int32_t dst1_x, dst1_y, dst2_x, dst2_y;
  DeviceAddress src, dst1, dst2;
};

/// copy_masked_GRAY_8U, copy_masked_GRAY_32F_GRAY_8U_GRAY_8U and their _val
/// forms: where the mask is not 0 (with a value: where it equals the value) the
/// destination takes the source, elsewhere it keeps its pixel.
struct CopyMaskedParams
{
  std::int32_t src_pitch, dst_pitch, mask_pitch;
  std::int32_t x, y, w, h;
  std::int32_t mask_x, mask_y, dst_x, dst_y;
  DeviceAddress src, mask, dst;
  std::uint8_t value;
};

/// transpose_G8U, transpose_G32U, transpose_G64U.
struct TransposeParams
{
  std::int32_t src_pitch, dst_pitch;
  std::int32_t src_cols, src_rows;
  DeviceAddress src, dst;
};

/// compare_equals_GRAY_8U_blocks: 255 where the source equals the value, else 0.
struct CompareEqualsParams
{
  std::int32_t src_pitch, dst_pitch;
  std::int32_t x, y, w, h, dst_x, dst_y;
  std::int32_t value;
  DeviceAddress dst, src;
};

/// add_weighted_GRAY_8U_GRAY_8U and add_weighted_GRAY_8U_GRAY_32F:
/// dst = (1 - alpha) dst + alpha src.
struct AddWeightedParams
{
  std::int32_t src_pitch, dst_pitch;
  std::int32_t dst_x, dst_y;
  std::int32_t x, y, w, h;
  DeviceAddress src, dst;
  float alpha;
};

/// add_weighted_GRAY_8U_GRAY_8U_GRAY_8U and add_weighted_GRAY_8U_GRAY_8U_GRAY_32F:
/// the rate is alpha x weight / 256.
struct AddWeightedMaskedParams
{
  std::int32_t src_pitch, dst_pitch, weight_pitch;
  std::int32_t x, y, w, h;
  std::int32_t dst_x, dst_y, weight_x, weight_y;
  DeviceAddress src, weight, dst;
  float alpha;
};

/// clear_GRAY_8U: the region takes the first value, rounded and saturated.
struct ClearParams
{
  std::int32_t pitch;
  std::int32_t x, y, w, h;
  float values[4];
  DeviceAddress image;
};

/// mean_stddev_GRAY_8U: result words 0, 1, 2 receive the sum, the mean and the
/// population standard deviation; an address 0 is not written.
struct MeanParams
{
  DeviceAddress results[3];
  std::int32_t pitch;
  std::int32_t x, y, w, h;
  DeviceAddress image;
};

/// mean_stddev_masked_GRAY_8U: as MeanParams over the pixels whose mask is not 0.
struct MeanMaskedParams
{
  DeviceAddress results[3];
  std::int32_t pitch, mask_pitch;
  std::int32_t w, h, x, y;
  std::int32_t mask_x, mask_y;
  DeviceAddress image, mask;
};

/// integral_cols_G8U_G32U and integral_cols_G32U_G32U: running sums down each
/// column of the region, plus the value, into the destination at its position.
struct IntegralColumnsParams
{
  std::int32_t src_size, src_pitch, dst_size, dst_pitch;
  std::int32_t x, y, w, h;
  std::int32_t dst_x, dst_y;
  std::uint32_t value;
  DeviceAddress dst, src;
};

/// sqr_integral_cols_G8U_G32U_G64U: running sums and sums of squares down each
/// column of an 8-bit region.
struct SqrIntegralFirstParams
{
  std::int32_t src_pitch, dst_pitch, dst_sq_pitch;
  std::int32_t x, y, w, h;
  std::int32_t dst_x, dst_y, dst_sq_x, dst_sq_y;
  std::uint32_t value;
  std::uint64_t sq_value;
  DeviceAddress dst, dst_sq, src;
};

/// sqr_integral_cols_G32U_G32U_G64U: running sums down each column of a 32-bit
/// and a 64-bit region, plus the values.
struct SqrIntegralSecondParams
{
  std::int32_t src_pitch, src_sq_pitch, dst_pitch, dst_sq_pitch;
  std::int32_t x, y, w, h;
  std::int32_t dst_x, dst_y, dst_sq_x, dst_sq_y;
  std::uint32_t value;
  std::uint64_t sq_value;
  DeviceAddress dst, dst_sq, src, src_sq;
};

/// variance_G32U_G64U_G32F_12: for each integral position (x + j, y + i), the
/// variance of the window whose corners are read from integral pixels
/// (x + j - 1, y + i - 1) to (x + j - 1 + win_w, y + i - 1 + win_h).
struct VarianceParams
{
  std::int32_t int_pitch, sq_pitch, var_pitch;
  std::int32_t w, h, x, y;
  std::int32_t sq_x, sq_y, var_x, var_y;
  std::int32_t win_w, win_h;
  DeviceAddress integral, sq, variance;
};

/// scale_image_GRAY_8U, _GRAY_32U, _GRAY_64U: each destination pixel of the
/// destination region samples the source region at its centre's place (bilinear
/// between pixel centres, point sampling for GRAY_64U), the whole source read
/// with clamping, times the factor; rounded (and saturated for GRAY_8U).
struct ScaleParams
{
  std::int32_t src_cols, src_rows, src_pitch;
  std::int32_t src_x, src_y, src_w, src_h;
  std::int32_t dst_cols, dst_rows, dst_pitch;
  std::int32_t dst_x, dst_y, dst_w, dst_h;
  DeviceAddress dst;
  float factor;
  DeviceAddress src;
};

} // namespace ov::cuda::kernels
