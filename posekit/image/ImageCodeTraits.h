#pragma once
// Compile-time description of each image code: its planes with their pixel
// properties, its bits per pixel, and the value that fills one pixel.
//
// Fill values: bool for BIT; the channel type for the gray codes; the bytes in
// memory order for the colour codes (B, G, R, A for BGRA_32U; A, R, G, B for
// ARGB_32U); Y, U, V for I420 and YUY2.

#include "posekit/image/ImageCode.h"
#include "posekit/image/ImagePlane.h"

#include <array>
#include <type_traits>
#include <cstdint>

namespace ov::image {

template <ImageCode C> struct ImageCodeTraits;

namespace detail {

template <std::int32_t Bits, std::int32_t Channels, class Value> struct OnePlaneCode
{
  static constexpr unsigned planes = 1;
  static constexpr int bitsPerPixel = Bits;
  static constexpr std::array<ImagePlaneProperties, 1> planeProperties{{{Bits, Channels, 1, 1}}};
  /// What one pixel holds.
  using PixelValue = Value;
};

using Bytes3 = std::array<std::uint8_t, 3>;
using Bytes4 = std::array<std::uint8_t, 4>;

} // namespace detail

template <> struct ImageCodeTraits<BIT> : detail::OnePlaneCode<1, 1, bool> {};
template <> struct ImageCodeTraits<BGRA_32U> : detail::OnePlaneCode<32, 4, detail::Bytes4> {};
template <> struct ImageCodeTraits<ARGB_32U> : detail::OnePlaneCode<32, 4, detail::Bytes4> {};
template <> struct ImageCodeTraits<BGR_24U> : detail::OnePlaneCode<24, 3, detail::Bytes3> {};
template <> struct ImageCodeTraits<RGB_24U> : detail::OnePlaneCode<24, 3, detail::Bytes3> {};
template <> struct ImageCodeTraits<GRAY_16U> : detail::OnePlaneCode<16, 1, std::uint16_t> {};
template <> struct ImageCodeTraits<GRAY_32U> : detail::OnePlaneCode<32, 1, std::uint32_t> {};
template <> struct ImageCodeTraits<GRAY_64U> : detail::OnePlaneCode<64, 1, std::uint64_t> {};
template <> struct ImageCodeTraits<GRAY_32F> : detail::OnePlaneCode<32, 1, float> {};
template <> struct ImageCodeTraits<GRAY_64F> : detail::OnePlaneCode<64, 1, double> {};
template <> struct ImageCodeTraits<GRAY_8S> : detail::OnePlaneCode<8, 1, std::int8_t> {};
template <> struct ImageCodeTraits<GRAY_16S> : detail::OnePlaneCode<16, 1, std::int16_t> {};
template <> struct ImageCodeTraits<GRAY_32S> : detail::OnePlaneCode<32, 1, std::int32_t> {};
template <> struct ImageCodeTraits<GRAY_8U> : detail::OnePlaneCode<8, 1, std::uint8_t> {};
/// Counted as three channels in one plane of 16 bits a pixel.
template <> struct ImageCodeTraits<YUY2> : detail::OnePlaneCode<16, 3, detail::Bytes3> {};

template <> struct ImageCodeTraits<I420>
{
  static constexpr unsigned planes = 3;
  static constexpr int bitsPerPixel = 12;
  static constexpr std::array<detail::ImagePlaneProperties, 3> planeProperties{
      {{8, 1, 1, 1}, {8, 1, 2, 2}, {8, 1, 2, 2}}};
  using PixelValue = detail::Bytes3;
};

/// Calls f with std::integral_constant<ImageCode, C> for the code at run time;
/// returns false without calling it for an unknown code.
template <class F> bool visitImageCode(ImageCode code, F&& f)
{
  switch (code) {
#define OV_DETAIL_VISIT(C)                                                                         \
  case C:                                                                                          \
    f(std::integral_constant<ImageCode, C>{});                                                     \
    return true;
    OV_DETAIL_VISIT(BIT)
    OV_DETAIL_VISIT(BGRA_32U)
    OV_DETAIL_VISIT(ARGB_32U)
    OV_DETAIL_VISIT(BGR_24U)
    OV_DETAIL_VISIT(RGB_24U)
    OV_DETAIL_VISIT(GRAY_16U)
    OV_DETAIL_VISIT(GRAY_32U)
    OV_DETAIL_VISIT(GRAY_64U)
    OV_DETAIL_VISIT(GRAY_32F)
    OV_DETAIL_VISIT(GRAY_64F)
    OV_DETAIL_VISIT(GRAY_8S)
    OV_DETAIL_VISIT(GRAY_16S)
    OV_DETAIL_VISIT(GRAY_32S)
    OV_DETAIL_VISIT(GRAY_8U)
    OV_DETAIL_VISIT(I420)
    OV_DETAIL_VISIT(YUY2)
#undef OV_DETAIL_VISIT
  }
  return false;
}

} // namespace ov::image
