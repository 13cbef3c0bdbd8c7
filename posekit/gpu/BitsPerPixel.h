#pragma once
// How many bits a pixel of an image code takes in device memory.

#include "posekit/image/ImageCode.h"

namespace ov::cuda {

/// BIT 1; GRAY_8U and GRAY_8S 8; I420 12; GRAY_16U, GRAY_16S and YUY2 16;
/// BGR_24U and RGB_24U 24; BGRA_32U, ARGB_32U, GRAY_32U, GRAY_32S and GRAY_32F 32;
/// GRAY_64U and GRAY_64F 64. Any other code throws std::runtime_error
/// "Unsupported pixel format!".
unsigned char bitsPerPixel(ov::image::ImageCode code);

} // namespace ov::cuda
