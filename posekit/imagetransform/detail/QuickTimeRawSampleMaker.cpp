/*
 * Turns images into the padded bytes of raw samples and builds the description that goes with
 * them. The constructor picks the stored code for the image code, derives the description and row
 * size from it and allocates one sample buffer. make converts a frame if its code differs, then
 * copies it row by row into that buffer, which is reused for the next frame. The description is
 * put together field by field in file order, so its byte offsets follow from the order of the
 * calls.
 */
#include "posekit/imagetransform/detail/QuickTimeRawSampleMaker.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/movie/MovieFramework.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace ov::image::io::movie {

namespace {

// Keeps only the low 16 bits of v: 0x12345 is written as 23 45.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

// Shared by all threads, hence atomic; relaxed order is enough because only the number itself has
// to be distinct, and it orders no other data.
std::atomic<std::uint32_t> g_color_table_seed{1};

// Rounds up to even: 15 gives 16, and 16 stays 16.
std::size_t evenRowBytes(std::int32_t row_bytes)
{
  return (static_cast<std::size_t>(row_bytes) + 1) & ~std::size_t{1};
}

} // namespace

std::vector<std::uint8_t> getGrayColorTable(int n, std::int32_t* color_table_size)
{
  OV_PRECONDITION(color_table_size != NULL);
  OV_PRECONDITION(n >= 2);
  std::vector<std::uint8_t> table;
  // 8 bytes of header, 8 per entry and 7 at the end: 31 bytes for 2 entries, 2063 for 256.
  table.reserve(static_cast<std::size_t>(8 * n + 15));
  put32(table, g_color_table_seed.fetch_add(1, std::memory_order_relaxed));
  put16(table, 0);
  put16(table, static_cast<std::uint32_t>(n - 1));
  for (int i = 0; i < n; ++i) {
    // Spreads the entries evenly from black to white: with 256 entries the step is 257, so entry
    // 128 is 32896; with 2 entries the values are 0 and 65535.
    const std::uint32_t grey = std::min<std::uint32_t>(
        static_cast<std::uint32_t>(i) * 65535u / static_cast<std::uint32_t>(n - 1), 65535u);
    put16(table, static_cast<std::uint32_t>(i));
    for (int c = 0; c < 3; ++c)
      put16(table, grey);
  }
  table.insert(table.end(), 7, 0);
  *color_table_size = static_cast<std::int32_t>(table.size());
  return table;
}

// Whatever the input, the result is one of the four codes descriptionDepth accepts, so the
// constructor can pass it straight on.
ImageCode QuickTimeRawSampleMaker::sampleCode(ImageCode image_code) noexcept
{
  switch (image_code) {
  case BIT:
    return BIT;
  case ARGB_32U:
  case BGRA_32U:
    return ARGB_32U;
  case GRAY_8U:
  case GRAY_16U:
  case GRAY_32U:
  case GRAY_64U:
  case GRAY_32F:
  case GRAY_64F:
  case GRAY_8S:
  case GRAY_16S:
  case GRAY_32S:
    return GRAY_8U;
  default:
    return RGB_24U;
  }
}

// Gray depths are 32 plus the bits per pixel, which is how makeRawSampleSettings gets 1 bit from
// 33 and 8 bits from 40.
std::int16_t QuickTimeRawSampleMaker::descriptionDepth(ImageCode sample_code)
{
  switch (sample_code) {
  case BIT:
    return 33;
  case ARGB_32U:
    return 32;
  case RGB_24U:
    return 24;
  case GRAY_8U:
    return 40;
  default:
    OV_PRECONDITION(false && "Unsupport image code");
  }
  return 0;
}

RawSampleSettings QuickTimeRawSampleMaker::makeRawSampleSettings(ImageCode sample_code,
                                                                 const ov::vector::iVector2& size)
{
  const std::int16_t depth = descriptionDepth(sample_code);
  const std::int32_t bits = depth == 33 ? 1 : depth == 40 ? 8 : depth;
  RawSampleSettings settings;
  settings.code = sample_code;
  settings.size = size;
  // Rounds up to whole bytes: 10 pixels of BIT take 2 bytes, 5 pixels of RGB_24U take 15. The
  // product is formed in 64 bits so that a large width does not overflow.
  settings.row_bytes =
      static_cast<std::int32_t>((static_cast<std::int64_t>(size[0]) * bits + 7) / 8);
  std::vector<std::uint8_t> table;
  std::int32_t table_size = 0;
  if (depth == 33 || depth == 40)
    table = getGrayColorTable(depth == 33 ? 2 : 256, &table_size);

  auto description = std::make_shared<std::vector<std::uint8_t>>();
  try {
    // Room for the fixed fields and the table together, so the appends below do not reallocate.
    // The 86 here and in idSize must change with any field added or removed.
    description->reserve(86 + table.size());
  } catch (const std::bad_alloc&) {
    throwQuickTimeFailure(OUT_OF_MEMORY, OV_SOURCE_LOCATION(),
                          "Failed to create ImageDescriptionHandle");
  }
  std::vector<std::uint8_t>& d = *description;
  const auto data_size = static_cast<std::uint64_t>(evenRowBytes(settings.row_bytes)) *
                         static_cast<std::uint64_t>(std::max(size[1], 0));
  put32(d, static_cast<std::uint32_t>(86 + table_size));
  put32(d, RAW_CODEC);
  put32(d, 0);
  put16(d, 0);
  // Lands at bytes 14 and 15, where QuickTimeTrackWriter::setSampleDescription writes the index;
  // nothing before it may change size.
  put16(d, 0);          // dataRefIndex: the movie's own data reference is set when written
  put16(d, 1);          // version
  put16(d, 1);          // revisionLevel
  put32(d, 0x6170706C); // 'appl'
  put32(d, 0);          // temporalQuality
  put32(d, 1024);       // spatialQuality: lossless
  put16(d, static_cast<std::uint32_t>(size[0]));
  put16(d, static_cast<std::uint32_t>(size[1]));
  put32(d, 72u << 16);
  put32(d, 72u << 16);
  // A size beyond 32 bits is capped instead of wrapping round to a small number.
  put32(d, static_cast<std::uint32_t>(std::min<std::uint64_t>(data_size, 0xFFFFFFFFu)));
  put16(d, 1); // frameCount
  // A counted string: the length 4, the four letters, and zeros up to the fixed 32 bytes.
  const std::uint8_t name[32] = {4, 'N', 'o', 'n', 'e'};
  d.insert(d.end(), name, name + 32);
  put16(d, static_cast<std::uint32_t>(depth));
  put16(d, table.empty() ? 0xFFFF : 0);
  d.insert(d.end(), table.begin(), table.end());
  settings.description = std::move(description);
  return settings;
}

// _sample is sized from _settings, so _settings must stay declared before it in the class.
QuickTimeRawSampleMaker::QuickTimeRawSampleMaker(ImageCode image_code,
                                                 const ov::vector::iVector2& size)
    : _source_code(image_code), _settings(makeRawSampleSettings(sampleCode(image_code), size)),
      _sample(evenRowBytes(_settings.row_bytes) * static_cast<std::size_t>(std::max(size[1], 0)))
{
  if (image_code != _settings.code)
    _conversion = ops::create::create(_settings.code, size);
}

std::pair<const std::uint8_t*, std::size_t>
QuickTimeRawSampleMaker::make(const ImageBase& image_base)
{
  OV_PRECONDITION(_settings.size == image_base.size());
  const ImageBase* sample_image = &image_base;
  // Compares the frame's own code, not the one given to the constructor: a frame of another code
  // is still taken, and the conversion image is created here if the constructor did not need one.
  if (image_base.imageCode() != _settings.code) {
    if (!_conversion)
      _conversion = ops::create::create(_settings.code, _settings.size);
    ops::convert::convertImageBase(image_base, *_conversion, ops::convert::SCALE);
    sample_image = _conversion.get();
  }
  const std::size_t row_bytes = static_cast<std::size_t>(_settings.row_bytes);
  const std::size_t step = evenRowBytes(_settings.row_bytes);
  // Goes through rowPointer for each row, so the image's own row spacing does not matter. A row of
  // 5 RGB_24U pixels copies 15 bytes and sets the 16th to 0.
  for (std::int32_t y = 0; y < _settings.size[1]; ++y) {
    std::uint8_t* to = _sample.data() + static_cast<std::size_t>(y) * step;
    std::memcpy(to, sample_image->rowPointer(y), row_bytes);
    std::fill(to + row_bytes, to + step, std::uint8_t{0});
  }
  return {_sample.data(), _sample.size()};
}

} // namespace ov::image::io::movie
