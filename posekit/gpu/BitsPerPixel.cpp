/*
 * Looks up the size of a pixel by image code and throws for a code the switch does not list.
 */
#include "posekit/gpu/BitsPerPixel.h"

#include <stdexcept>

namespace ov::cuda {

unsigned char bitsPerPixel(ov::image::ImageCode code)
{
  using namespace ov::image;
  switch (code) {
  case BIT: return 1;
  case BGRA_32U:
  case ARGB_32U:
  case GRAY_32U:
  case GRAY_32F:
  case GRAY_32S: return 32;
  case BGR_24U:
  case RGB_24U: return 24;
  case GRAY_16U:
  case GRAY_16S:
  case YUY2: return 16;
  case GRAY_64U:
  case GRAY_64F: return 64;
  case GRAY_8S:
  case GRAY_8U: return 8;
  // Full-size 8-bit luma plus two quarter-size chroma planes: 8 + 2 + 2.
  case I420: return 12;
  }
  throw std::runtime_error("Unsupported pixel format!");
}

} // namespace ov::cuda
