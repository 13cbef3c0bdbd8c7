#pragma once
// What PNG files and images have in common, for the PNG reader and writer
// alike: the private chunk that carries an image's transform chain, the PNG
// colour types, the image code a PNG file is read into and the PNG form in
// which each of those codes is written.
//
// Pure and reentrant.

#include "posekit/image/ImageCode.h"

namespace ov::image::io::png {

/// The type of the chunk whose data is the image's transform chain in its binary form
/// (ImageTransformChainSerializer): ancillary, private, unsafe to copy. It stands after the
/// image data.
inline constexpr char TRANSFORM_CHAIN_CHUNK[5] = "oiTC";

/// The PNG colour types (the values of the file's header).
enum PngColourType : int {
  COLOUR_TYPE_GRAY = 0,
  COLOUR_TYPE_RGB = 2,
  COLOUR_TYPE_PALETTE = 3,
  COLOUR_TYPE_GRAY_ALPHA = 4,
  COLOUR_TYPE_RGB_ALPHA = 6,
};

/// The image code a PNG file of that header is read into:
///
///   colour type       bit depths     code
///   gray              1              BIT
///   gray              2, 4, 8, 16    GRAY_8U (expanded to, or stripped to, 8 bits)
///   RGB               8, 16          BGR_24U
///   palette           1, 2, 4, 8     BGR_24U, or BGRA_32U when the file has a tRNS chunk
///   gray with alpha   8, 16          BGRA_32U
///   RGB with alpha    8, 16          BGRA_32U
///
/// - requires, in this order: "(bit_depth == 1) || (bit_depth == 2) || (bit_depth == 4) ||
///   (bit_depth == 8) || (bit_depth == 16)"; for RGB and both alpha types "(bit_depth == 8) ||
///   (bit_depth == 16)"; for a palette "(bit_depth == 1) || (bit_depth == 2) || (bit_depth ==
///   4) || (bit_depth == 8)"; for any other colour type "(color_type == PNG_COLOR_TYPE_GRAY) ||
///   (color_type == PNG_COLOR_TYPE_GRAY_ALPHA) || (color_type == PNG_COLOR_TYPE_PALETTE) ||
///   (color_type == PNG_COLOR_TYPE_RGB) || (color_type == PNG_COLOR_TYPE_RGB_ALPHA)".
ImageCode imageCodeFromPNGInfo(int bit_depth, int color_type, bool has_tRNS);

/// How a PNG file holds an image of one of the four codes it stores as they are.
struct PngForm
{
  int bitDepth;
  PngColourType colourType;
};

/// BIT 1 gray, GRAY_8U 8 gray, BGR_24U 8 RGB, BGRA_32U 8 RGB with alpha.
/// - requires: "(code == BIT) || (code == GRAY_8U) || (code == BGR_24U) || (code == BGRA_32U)".
PngForm pngForm(ImageCode code);

} // namespace ov::image::io::png
