/*
 * Maps a PNG header to the image code it is decoded into, and an image code to the bit depth and
 * colour type it is written with. Both directions are plain switches guarded by preconditions and
 * share no state. They are not inverse to each other: a palette or 16-bit file is decoded into a
 * code that is written back as 8-bit gray, RGB or RGB with alpha.
 */
#include "posekit/image/png/PngFormat.h"

#include "posekit/image/detail/ImageContract.h"

#include <png.h>

namespace ov::image::io::png {

// The header spells these values out without including png.h, so they are tied to libpng's here; a
// mismatch stops the build.
static_assert(COLOUR_TYPE_GRAY == PNG_COLOR_TYPE_GRAY && COLOUR_TYPE_RGB == PNG_COLOR_TYPE_RGB &&
              COLOUR_TYPE_PALETTE == PNG_COLOR_TYPE_PALETTE &&
              COLOUR_TYPE_GRAY_ALPHA == PNG_COLOR_TYPE_GRAY_ALPHA &&
              COLOUR_TYPE_RGB_ALPHA == PNG_COLOR_TYPE_RGB_ALPHA);

ImageCode imageCodeFromPNGInfo(int bit_depth, int color_type, bool has_tRNS)
{
  OV_PRECONDITION((bit_depth == 1) || (bit_depth == 2) || (bit_depth == 4) || (bit_depth == 8) ||
                  (bit_depth == 16));
  switch (color_type) {
  // Depths 2, 4 and 16 share GRAY_8U with 8, so the rows fit only after registerInputTransforms
  // has asked for the expansion or stripping.
  case COLOUR_TYPE_GRAY: return bit_depth == 1 ? BIT : GRAY_8U;
  case COLOUR_TYPE_RGB:
    OV_PRECONDITION((bit_depth == 8) || (bit_depth == 16));
    return BGR_24U;
  case COLOUR_TYPE_PALETTE:
    OV_PRECONDITION((bit_depth == 1) || (bit_depth == 2) || (bit_depth == 4) || (bit_depth == 8));
    return has_tRNS ? BGRA_32U : BGR_24U;
  case COLOUR_TYPE_GRAY_ALPHA:
  case COLOUR_TYPE_RGB_ALPHA:
    OV_PRECONDITION((bit_depth == 8) || (bit_depth == 16));
    return BGRA_32U;
  default:
    OV_IMAGE_PRECONDITION_TEXT(false, "(color_type == PNG_COLOR_TYPE_GRAY) || (color_type == "
                                      "PNG_COLOR_TYPE_GRAY_ALPHA) || (color_type == "
                                      "PNG_COLOR_TYPE_PALETTE) || (color_type == "
                                      "PNG_COLOR_TYPE_RGB) || (color_type == "
                                      "PNG_COLOR_TYPE_RGB_ALPHA)");
    return BIT;
  }
}

PngForm pngForm(ImageCode code)
{
  switch (code) {
  case BIT: return {1, COLOUR_TYPE_GRAY};
  case GRAY_8U: return {8, COLOUR_TYPE_GRAY};
  case BGR_24U: return {8, COLOUR_TYPE_RGB};
  case BGRA_32U: return {8, COLOUR_TYPE_RGB_ALPHA};
  default:
    OV_IMAGE_PRECONDITION_TEXT(false, "(code == BIT) || (code == GRAY_8U) || (code == BGR_24U) || "
                                      "(code == BGRA_32U)");
    return {};
  }
}

} // namespace ov::image::io::png
