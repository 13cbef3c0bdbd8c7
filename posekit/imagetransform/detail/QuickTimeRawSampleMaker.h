#pragma once
// Private to the movie writer: turns the frames of one track into raw
// ('raw ') samples and describes them. The sample code is the one of the
// four the raw codec stores (BIT, ARGB_32U, RGB_24U, GRAY_8U) that the
// image code maps to; frames of another code are converted to it first,
// scaling gray values, so that a 16-bit or float camera's range maps onto 0
// to 255. A sample holds the rows of plane 0, each padded to an even number
// of bytes.
//
// The sample description is QuickTime's image description, all fields most
// significant byte first (86 bytes, then the colour table of depths 33 and 40):
//
//   idSize 4, cType 'raw ' 4, reserved 4 + 2, dataRefIndex 2, version 2 (1),
//   revisionLevel 2 (1), vendor 'appl' 4, temporalQuality 4 (0),
//   spatialQuality 4 (1024), width 2, height 2, hRes 4, vRes 4 (72.0 as 16.16),
//   dataSize 4 (even row bytes x rows), frameCount 2 (1), name 32 ("\4None"),
//   depth 2, clutID 2 (0 with a colour table, -1 without)
//
// Bound to one thread at a time.

#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ov::image::io::movie {

/// The raw sample settings of a track.
struct RawSampleSettings
{
  /// The sample description, its data-reference index 0 (the writer sets the file's own).
  std::shared_ptr<const std::vector<std::uint8_t>> description;
  ImageCode code = RGB_24U;
  ov::vector::iVector2 size;
  /// The bytes of a row's pixels, before the padding to even.
  std::int32_t row_bytes = 0;
};

class QuickTimeRawSampleMaker
{
public:
  /// - requires: the size rule of the image code (no negative extent);
  ///   RawSampleSettings as makeRawSampleSettings.
  QuickTimeRawSampleMaker(ImageCode image_code, const ov::vector::iVector2& size);

  /// The raw sample of the image: its bytes (valid until the next call) and their count.
  /// - requires: "_settings.size == image_base.size()"; the image conversion's own failures
  ///   for a code it cannot convert into the sample code.
  std::pair<const std::uint8_t*, std::size_t> make(const ImageBase& image_base);

  const RawSampleSettings& settings() const noexcept { return _settings; }
  ImageCode sourceCode() const noexcept { return _source_code; }

  /// BIT for BIT, ARGB_32U for BGRA_32U and ARGB_32U, GRAY_8U for every gray code, else
  /// RGB_24U.
  static ImageCode sampleCode(ImageCode image_code) noexcept;
  /// The description of samples of the code (one of the four) and size.
  /// - requires: a sample code, else "false && \"Unsupport image code\"";
  /// - throws QuickTimeError "Failed to create ImageDescriptionHandle - " + the text of -108
  ///   when the memory cannot be had.
  static RawSampleSettings makeRawSampleSettings(ImageCode sample_code,
                                                 const ov::vector::iVector2& size);
  /// The 16-bit depth of the description: 33, 32, 24 or 40.
  static std::int16_t descriptionDepth(ImageCode sample_code);

private:
  ImageCode _source_code;
  RawSampleSettings _settings;
  std::vector<std::uint8_t> _sample;
  std::shared_ptr<ImageBase> _conversion;
};

/// The grey colour table of n entries (2 or 256) in QuickTime's layout: ctSeed 4 (a new seed),
/// ctFlags 2 (0), ctSize 2 (n - 1), then n entries of index, red, green, blue (2 bytes each;
/// the colours i x 65535 / (n - 1)), then 7 zero bytes: 8 n + 15 bytes in all.
/// - requires: "color_table_size != NULL"; n >= 2.
std::vector<std::uint8_t> getGrayColorTable(int n, std::int32_t* color_table_size);

} // namespace ov::image::io::movie
