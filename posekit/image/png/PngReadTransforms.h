#pragma once
// The libpng read transforms that turn a PNG file into rows of one of the
// four image codes a PNG is read into (PngFormat.h).

#include "posekit/image/ImageCode.h"

struct png_struct_def;

namespace ov::image::io::png {

/// Asks the read structure, after the header has been read and before the rows, for the
/// transforms into code, for a file of that IHDR bit depth and colour type:
///
///   BIT       depth 1 gray as it is (PNG packs the bits as BIT does)
///   GRAY_8U   depths below 8 expanded to 8 bits, 16 bits stripped to 8
///   BGR_24U   RGB, or a palette expanded to RGB, 16 bits stripped; blue first
///   BGRA_32U  RGB with alpha, gray with alpha copied to colour, or a palette expanded with
///             its tRNS as alpha; 16 bits stripped; blue first, alpha last
///
/// 16-bit files thus keep their high bytes.
/// - requires, by code: BIT "bit_depth==1", then "color_type==PNG_COLOR_TYPE_GRAY"; GRAY_8U
///   "(bit_depth==2) || (bit_depth==4) || (bit_depth==8) || (bit_depth==16)", then
///   "color_type==PNG_COLOR_TYPE_GRAY"; BGR_24U "color_type==PNG_COLOR_TYPE_RGB || color_type
///   == PNG_COLOR_TYPE_PALETTE"; BGRA_32U "(color_type==PNG_COLOR_TYPE_RGB_ALPHA) ||
///   (color_type==PNG_COLOR_TYPE_GRAY_ALPHA) || color_type == PNG_COLOR_TYPE_PALETTE"; any
///   other code "(code == BIT) || (code == GRAY_8U) || (code == BGR_24U) || (code ==
///   BGRA_32U)". Nothing is asked of libpng when a check fails.
/// - throws LoadException "load() - a libpng function failed." when libpng refuses.
void registerInputTransforms(png_struct_def* png, ImageCode code, int bit_depth, int color_type);

} // namespace ov::image::io::png
