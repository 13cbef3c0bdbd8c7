/*
 * Answers questions about image codes from one constant table with a row per code. Lookups scan
 * that table linearly. The general functions reach it through known and the attr functions through
 * knownIntensity, which differ in the exception an unknown code raises. isKnownImageCode,
 * imageCodeName and hasGaussPyramidStep call find directly and so accept any value.
 */
#include "posekit/image/ImageCode.h"

#include "posekit/foundation/NamedExceptions.h"

#include <array>

namespace ov::image {

using ov::string::String;

namespace {

struct CodeAttributes
{
  ImageCode code;
  const char* name;
  bool floatData;
  bool signedData;
  // Counts the whole pixel over all planes, so I420 has 12: 8 for Y plus 8 / 4 each for U and V,
  // which hold one sample per 2 x 2 pixels.
  int bitsPerPixel;
  int channels;
  bool intensityFloat;
  // Differs from signedData in the float rows, which are signed there and unsigned here.
  bool intensitySigned;
  int intensityBits;
  int colorModel;
  bool gaussPyramidStep;
};

// Rows are filled by position, so the field order above and the columns here must change together;
// swapped bool or int columns would still compile. The array size must match the number of rows: a
// surplus entry would be zero-filled, giving it code 0, which is BIT, and a null name.
constexpr std::array<CodeAttributes, 16> kCodes{{
    {BIT, "BIT", false, false, 1, 1, false, false, 1, 3, false},
    {BGRA_32U, "BGRA_32U", false, false, 32, 4, false, false, 8, 2, false},
    {ARGB_32U, "ARGB_32U", false, false, 32, 4, false, false, 8, 2, false},
    {BGR_24U, "BGR_24U", false, false, 24, 3, false, false, 8, 2, true},
    {RGB_24U, "RGB_24U", false, false, 24, 3, false, false, 8, 2, true},
    {GRAY_16U, "GRAY_16U", false, false, 16, 1, false, false, 16, 3, false},
    {GRAY_32U, "GRAY_32U", false, false, 32, 1, false, false, 32, 3, false},
    {GRAY_64U, "GRAY_64U", false, false, 64, 1, false, false, 64, 3, false},
    {GRAY_32F, "GRAY_32F", true, true, 32, 1, true, false, 32, 3, true},
    {GRAY_64F, "GRAY_64F", true, true, 64, 1, true, false, 64, 3, false},
    {GRAY_8S, "GRAY_8S", false, true, 8, 1, false, true, 8, 3, true},
    {GRAY_16S, "GRAY_16S", false, true, 16, 1, false, true, 16, 3, false},
    {GRAY_32S, "GRAY_32S", false, true, 32, 1, false, true, 32, 3, false},
    {GRAY_8U, "GRAY_8U", false, false, 8, 1, false, false, 8, 3, true},
    {I420, "I420", false, false, 12, 3, false, false, 8, 1, false},
    {YUY2, "YUY2", false, false, 16, 3, false, false, 8, 1, false},
}};

const CodeAttributes* find(ImageCode code) noexcept
{
  for (const CodeAttributes& a : kCodes)
    if (a.code == code)
      return &a;
  return nullptr;
}

// The function name comes from the public caller, so the exception names that function while its
// line and file point here. imageCodeName must keep using find and not known, or an unknown code
// would recurse between the two without end.
[[noreturn]] void throwUnknownCode(ImageCode code, const char* function)
{
  throw ov::exception::ImageException(String("Unknown image code ") + imageCodeName(code),
                                      ov::exception::SourceLocation(__LINE__, __FILE__, function));
}

[[noreturn]] void throwUnknownIntensity(const char* function)
{
  throw ov::exception::NotImplementedException(
      String("Unknown imagecode supplied."),
      ov::exception::SourceLocation(__LINE__, __FILE__, function));
}

const CodeAttributes& known(ImageCode code, const char* function)
{
  const CodeAttributes* a = find(code);
  if (a == nullptr) [[unlikely]]
    throwUnknownCode(code, function);
  return *a;
}

const CodeAttributes& knownIntensity(ImageCode code, const char* function)
{
  const CodeAttributes* a = find(code);
  if (a == nullptr) [[unlikely]]
    throwUnknownIntensity(function);
  return *a;
}

} // namespace

bool isKnownImageCode(ImageCode code) noexcept
{
  return find(code) != nullptr;
}

bool hasFloatDataType(ImageCode code)
{
  return known(code, "ov::image::hasFloatDataType").floatData;
}

bool hasSignedDataType(ImageCode code)
{
  return known(code, "ov::image::hasSignedDataType").signedData;
}

int bitsPerPixel(ImageCode code)
{
  return known(code, "ov::image::bitsPerPixel").bitsPerPixel;
}

int numChannels(ImageCode code)
{
  return known(code, "ov::image::numChannels").channels;
}

String imageCodeName(ImageCode code)
{
  if (const CodeAttributes* a = find(code))
    return String(a->name);
  String text;
  // Unsigned, so the shift brings in zero bits for negative codes too. The cast to int8_t below
  // makes each byte signed: 255 has the bytes FF 00 00 00 and gives "-1000".
  auto value = static_cast<std::uint32_t>(code);
  for (int i = 0; i < 4; ++i, value >>= 8)
    text += String::number(static_cast<int>(static_cast<std::int8_t>(value & 0xFFu)));
  return text;
}

namespace attr {

bool isIntensityFloat(ImageCode code)
{
  return knownIntensity(code, "ov::image::attr::isIntensityFloat").intensityFloat;
}

bool isIntensitySigned(ImageCode code)
{
  return knownIntensity(code, "ov::image::attr::isIntensitySigned").intensitySigned;
}

int intensityBits(ImageCode code)
{
  return knownIntensity(code, "ov::image::attr::intensityBits").intensityBits;
}

int colorModel(ImageCode code)
{
  return knownIntensity(code, "ov::image::attr::colorModel").colorModel;
}

// Throws for an unknown code, as colorModel does.
bool isGray(ImageCode code)
{
  return colorModel(code) == COLOR_MODEL_GRAY;
}

bool hasSameIntensity(ImageCode a, ImageCode b)
{
  // Equal codes return before any lookup, so two equal unknown codes give true, while an unknown
  // code compared with a different one throws. Channel count plays no part: BGR_24U and GRAY_8U
  // match, both having 8 unsigned integer bits per channel.
  if (a == b)
    return true;
  return intensityBits(a) == intensityBits(b) && isIntensityFloat(a) == isIntensityFloat(b) &&
         isIntensitySigned(a) == isIntensitySigned(b);
}

bool hasGaussPyramidStep(ImageCode code) noexcept
{
  const CodeAttributes* a = find(code);
  return a != nullptr && a->gaussPyramidStep;
}

} // namespace attr
} // namespace ov::image
