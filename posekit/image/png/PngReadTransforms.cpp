/*
 * Works out which libpng read transforms bring the rows of a PNG into the layout of an image code,
 * and registers them on the read structure. transformsFor checks the combination of code, depth
 * and colour type and builds a bit mask without touching libpng; registerInputTransforms then
 * applies the whole mask in one call and turns a refusal into LoadException.
 */
#include "posekit/image/png/PngReadTransforms.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/detail/PngStages.h"
#include "posekit/image/png/PngFormat.h"

#include <bit>

namespace ov::image::io::png {

namespace {

using namespace detail;

// Rows of the colour codes lie blue first in memory, PNG stores red first.
unsigned byteOrderTransforms(ImageCode code, int bit_depth)
{
  // PNG stores 16-bit samples high byte first, so little-endian hosts add SWAP for them; an 8-bit
  // file gets BGR alone.
  if constexpr (std::endian::native == std::endian::little)
    return (bit_depth > 8 ? SWAP : 0u) | BGR;
  else
    return code == BGRA_32U ? SWAP_ALPHA : 0u;
}

unsigned transformsFor(ImageCode code, int bit_depth, int color_type)
{
  const unsigned strip = bit_depth == 16 ? STRIP_16 : 0u;
  switch (code) {
  case BIT:
    OV_IMAGE_PRECONDITION_TEXT(bit_depth == 1, "bit_depth==1");
    OV_IMAGE_PRECONDITION_TEXT(color_type == COLOUR_TYPE_GRAY, "color_type==PNG_COLOR_TYPE_GRAY");
    return 0;
  case GRAY_8U:
    OV_IMAGE_PRECONDITION_TEXT(
        (bit_depth == 2) || (bit_depth == 4) || (bit_depth == 8) || (bit_depth == 16),
        "(bit_depth==2) || (bit_depth==4) || (bit_depth==8) || (bit_depth==16)");
    OV_IMAGE_PRECONDITION_TEXT(color_type == COLOUR_TYPE_GRAY, "color_type==PNG_COLOR_TYPE_GRAY");
    // At most one of the two is set: depth 4 gives EXPAND_GRAY, depth 16 gives STRIP_16 and depth
    // 8 gives 0.
    return (bit_depth < 8 ? EXPAND_GRAY : 0u) | strip;
  case BGR_24U:
    OV_IMAGE_PRECONDITION_TEXT(
        color_type == COLOUR_TYPE_RGB || color_type == COLOUR_TYPE_PALETTE,
        "color_type==PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_PALETTE");
    // An 8-bit palette on a little-endian host gives PALETTE_TO_RGB | BGR; an 8-bit RGB file gives
    // BGR only.
    return (color_type == COLOUR_TYPE_PALETTE ? PALETTE_TO_RGB : 0u) | strip |
           byteOrderTransforms(code, bit_depth);
  case BGRA_32U:
    OV_IMAGE_PRECONDITION_TEXT((color_type == COLOUR_TYPE_RGB_ALPHA) ||
                                   (color_type == COLOUR_TYPE_GRAY_ALPHA) ||
                                   color_type == COLOUR_TYPE_PALETTE,
                               "(color_type==PNG_COLOR_TYPE_RGB_ALPHA) || "
                               "(color_type==PNG_COLOR_TYPE_GRAY_ALPHA) || color_type == "
                               "PNG_COLOR_TYPE_PALETTE");
    // Alpha is taken from tRNS only for a palette, and imageCodeFromPNGInfo picks this code for a
    // palette only when that chunk exists. A 16-bit gray with alpha file on a little-endian host
    // gives STRIP_16 | GRAY_TO_RGB | SWAP | BGR.
    return (color_type == COLOUR_TYPE_PALETTE ? PALETTE_TO_RGB | TRNS_TO_ALPHA : 0u) | strip |
           (color_type == COLOUR_TYPE_GRAY_ALPHA ? GRAY_TO_RGB : 0u) |
           byteOrderTransforms(code, bit_depth);
  default:
    OV_IMAGE_PRECONDITION_TEXT(false, "(code == BIT) || (code == GRAY_8U) || (code == BGR_24U) || "
                                      "(code == BGRA_32U)");
    return 0;
  }
}

} // namespace

void registerInputTransforms(png_struct_def* png, ImageCode code, int bit_depth, int color_type)
{
  const unsigned transforms = transformsFor(code, bit_depth, color_type);
  if (applyReadTransforms(png, transforms) != 0)
    throw ov::exception::LoadException(ov::string::String("load() - a libpng function failed."),
                                       OV_SOURCE_LOCATION());
}

} // namespace ov::image::io::png
