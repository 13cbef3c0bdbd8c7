#pragma once
// The sixteen image codes and what each means: data type, bits, channels,
// colour model. A code is a 32-bit value; GRAY_8U (also named Y800), I420 and
// YUY2 are their four-character codes, first character in the lowest byte.
//
//   code       bits  channels  colour model   planes
//   BIT          1      1      gray (3)       one, most significant bit first
//   BGRA_32U    32      4      RGB (2)        one, bytes B G R A
//   ARGB_32U    32      4      RGB (2)        one, bytes A R G B
//   BGR_24U     24      3      RGB (2)        one, bytes B G R
//   RGB_24U     24      3      RGB (2)        one, bytes R G B
//   GRAY_16U/32U/64U, GRAY_32F/64F, GRAY_8S/16S/32S, GRAY_8U: one channel, gray (3)
//   I420        12      3      YUV (1)        Y, then U and V at half size both ways
//   YUY2        16      3      YUV (1)        one, bytes Y0 U Y1 V per pixel pair
//
// Every function here is pure and reentrant.

#include "posekit/foundation/String.h"

#include <cstdint>

namespace ov::image {

enum ImageCode : std::int32_t {
  BIT = 0,
  BGRA_32U = 11,
  ARGB_32U = 12,
  BGR_24U = 20,
  RGB_24U = 21,
  GRAY_16U = 30,
  GRAY_32U = 31,
  GRAY_64U = 32,
  GRAY_32F = 35,
  GRAY_64F = 36,
  GRAY_8S = 40,
  GRAY_16S = 41,
  GRAY_32S = 42,
  GRAY_8U = 0x30303859, // "Y800"
  Y800 = GRAY_8U,
  I420 = 0x30323449, // "I420"
  YUY2 = 0x32595559, // "YUY2"
};

/// The first byte of every plane and every row step of memory an image owns
/// are multiples of this; memory an image shares must start on such a boundary.
inline constexpr int SCANLINE_BYTE_ALIGNMENT = 32;

/// True for the sixteen codes above.
bool isKnownImageCode(ImageCode code) noexcept;

// For an unknown code these four throw ImageException 1201 "Unknown image code "
// followed by imageCodeName(code).

/// GRAY_32F and GRAY_64F.
bool hasFloatDataType(ImageCode code);
/// The signed integer codes and both float codes.
bool hasSignedDataType(ImageCode code);
int bitsPerPixel(ImageCode code);
int numChannels(ImageCode code);

/// The code's name ("GRAY_8U", "I420", ...); for an unknown value its four bytes,
/// lowest first, each as a signed decimal number without separator (13 gives "13000").
ov::string::String imageCodeName(ImageCode code);

} // namespace ov::image

/// What one channel of a code holds. For an unknown code the first four throw
/// NotImplementedException 999 "Unknown imagecode supplied.".
namespace ov::image::attr {

inline constexpr int COLOR_MODEL_YUV = 1;
inline constexpr int COLOR_MODEL_RGB = 2;
inline constexpr int COLOR_MODEL_GRAY = 3;

bool isIntensityFloat(ImageCode code);
/// The signed integer codes only: unlike hasSignedDataType, the float codes are not signed here.
bool isIntensitySigned(ImageCode code);
/// Bits of one channel (8 for the colour and YUV codes).
int intensityBits(ImageCode code);
/// COLOR_MODEL_YUV, COLOR_MODEL_RGB or COLOR_MODEL_GRAY (BIT included).
int colorModel(ImageCode code);
bool isGray(ImageCode code);
/// True when a == b, or when intensity bits, float-ness and signedness all agree.
bool hasSameIntensity(ImageCode a, ImageCode b);
/// Whether the Gauss 5x5 pyramid step serves the code; false for an unknown code.
bool hasGaussPyramidStep(ImageCode code) noexcept;

} // namespace ov::image::attr
