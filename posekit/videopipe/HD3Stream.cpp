/*
 * Parses a raw recording's header, works out where each frame record lies and converts its 16-bit
 * pixels to 8 bits. Opening builds a separate stream, checks the sizes, counts the records and
 * reads frame 0 as a trial before the result replaces the current state. After that, seek and
 * readFrame share two things that must agree: the next index and the position in the byte stream.
 * A failed read or seek clears the good flag, after which only another open helps.
 */
#include "posekit/videopipe/HD3Stream.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCode.h"
#include "posekit/image/ops/Create.h"
#include "posekit/videopipe/FileReaderInterface.h"

#include <QFile>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <emmintrin.h>
#include <fstream>

namespace VideoSourcePack {

namespace {

using ReaderError = Debug::Error<FileReaderInterface>;
constexpr const char* kHD3ReaderTitle = "FileReaderInterface";
constexpr std::size_t firstBlockSize = 564;
constexpr std::size_t secondBlockSize = 144;
// Bounds what a header can make the stream allocate: at most 2 * 16384 * 16384 bytes, 512 MiB, of
// pixels.
constexpr int largestSide = 16384;

// Independent of the host's byte order: 80 02 00 00 (hex) gives 0x280 = 640. The bytes are widened
// before the shift, as a promoted int would overflow for a top byte of 128 or more.
std::uint32_t littleEndian32(const unsigned char* bytes)
{
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Reads exactly n bytes; false on a short read.
bool readExactly(std::istream& in, char* buffer, std::uint64_t n)
{
  in.read(buffer, static_cast<std::streamsize>(n));
  return static_cast<std::uint64_t>(in.gcount()) == n;
}

// Skips by reading on, not by seeking, so that a file ending inside the skipped bytes shows up in
// the count.
bool skipExactly(std::istream& in, std::uint64_t n)
{
  in.ignore(static_cast<std::streamsize>(n));
  return static_cast<std::uint64_t>(in.gcount()) == n;
}

} // namespace

namespace detail {

void convert12To8(const std::uint16_t* src, std::uint8_t* dst, std::size_t n)
{
  std::size_t i = 0;
  // With n = 20 one round handles 16 values and the loop below the last 4.
  for (; i + 16 <= n; i += 16) {
    const __m128i low = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), 4);
    const __m128i high =
        _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8)), 4);
    // The pack reads signed words and clamps to 0..255. After the shift no word exceeds 4095, so
    // none looks negative; 0x0ABC becomes 0xAB, and anything above 4095 becomes 255, as in the
    // loop below.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(low, high));
  }
  for (; i < n; ++i)
    dst[i] = static_cast<std::uint8_t>(std::min<unsigned>(src[i] >> 4, 255u));
}

std::uint16_t maxValue(const std::uint16_t* values, std::size_t n)
{
  std::uint16_t largest = 0;
  for (std::size_t i = 0; i < n; ++i)
    largest = std::max(largest, values[i]);
  return largest;
}

} // namespace detail

HD3Stream::HD3Stream() = default;
HD3Stream::HD3Stream(HD3Stream&&) noexcept = default;
HD3Stream& HD3Stream::operator=(HD3Stream&&) noexcept = default;
HD3Stream::~HD3Stream() = default;

void HD3Stream::open(const QString& file_name)
{
  auto file = std::make_unique<std::ifstream>(QFile::encodeName(file_name).toStdString(), std::ios::binary);
  if (!file->is_open())
    throw ReaderError(kHD3ReaderTitle, "Could not open file: ", file_name, DEBUG_CODE_LOCATION);
  open(std::move(file), file_name);
}

void HD3Stream::open(std::unique_ptr<std::istream> stream, const QString& file_name)
{
  // Parsed apart, so that a refused file leaves this stream as it was.
  HD3Stream fresh;
  fresh._in = std::move(stream);
  // Set before parsing, since seek and readFrame do nothing on a stream that is not good.
  fresh._good = true;
  fresh.parse(file_name);
  *this = std::move(fresh);
}

void HD3Stream::parse(const QString& file_name)
{
  std::istream& in = *_in;
  unsigned char first[firstBlockSize];
  unsigned char second[secondBlockSize];
  if (!readExactly(in, reinterpret_cast<char*>(first), firstBlockSize) ||
      !readExactly(in, reinterpret_cast<char*>(second), secondBlockSize)) {
    _good = false;
    throw ReaderError(kHD3ReaderTitle, "Could not read from file", DEBUG_CODE_LOCATION);
  }
  _headerEnd = firstBlockSize + secondBlockSize;
  const unsigned k = first[544];
  if (first[545] != 1)
    throw ReaderError(kHD3ReaderTitle, "Parsing of this hds file type is not implemented",
                      DEBUG_CODE_LOCATION);
  const auto width = static_cast<std::int32_t>(littleEndian32(first + 548));
  const auto height = static_cast<std::int32_t>(littleEndian32(first + 552));
  if (width < 1 || width > largestSide || height < 1 || height > largestSide)
    throw ReaderError(kHD3ReaderTitle, "Invalid frame size in file: ", file_name,
                      DEBUG_CODE_LOCATION);
  _width = width;
  _height = height;
  // Byte 20 of the second block is file offset 564 + 20 = 584.
  const unsigned s = unsigned{second[20]} | unsigned{second[21]} << 8;
  // With k = 1, s = 4 and 640 x 480 pixels, 496 + 12 + 4 = 512 bytes are skipped and a record has
  // 512 + 614400 = 614912 bytes. The 64-bit arithmetic holds the largest accepted size, and a
  // record is never empty, so the division below has a nonzero divisor.
  _skipBytes = std::uint64_t{496} * k + 12 + s;
  _recordSize = _skipBytes + std::uint64_t{2} * static_cast<std::uint64_t>(width) *
                                 static_cast<std::uint64_t>(height);

  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // A stream that cannot tell its end counts as empty: no frames, and the trial read below refuses
  // it.
  const std::uint64_t fileSize = end < 0 ? 0 : static_cast<std::uint64_t>(end);
  const std::uint64_t body = fileSize > _headerEnd ? fileSize - _headerEnd : 0;
  if (body % _recordSize != 0)
    Debug::logMessage("WARNING: rem != 0", DEBUG_CODE_LOCATION);
  _numFrames = static_cast<int>(std::min<std::uint64_t>(body / _recordSize, INT_MAX));
  in.clear();

  seek(0);
  std::shared_ptr<ov::image::ImageBase> first_frame =
      ov::image::ops::create::create(ov::image::GRAY_8U, size());
  if (readFrame(*first_frame) == -1) {
    _good = false;
    throw ReaderError(kHD3ReaderTitle, "Could not read from file", DEBUG_CODE_LOCATION);
  }
  // The trial read moved on to frame 1.
  seek(0);
  _fileName = file_name;
}

void HD3Stream::seek(int index)
{
  if (!_good)
    return;
  index = std::max(index, 0);
  if (index >= _numFrames)
    return;
  // A read that hit the end leaves failure bits behind, and with those seekg would not move.
  _in->clear();
  _in->seekg(static_cast<std::streamoff>(_headerEnd + static_cast<std::uint64_t>(index) * _recordSize));
  if (!*_in) {
    _good = false;
    return;
  }
  _next = index;
}

bool HD3Stream::atEnd() const
{
  return _next >= _numFrames || !_good;
}

int HD3Stream::readFrame(ov::image::ImageBase& image)
{
  if (atEnd())
    return -1;
  DEBUG_PRECONDITION(image.imageCode() == ov::image::GRAY_8U);
  const std::size_t count = static_cast<std::size_t>(_width) * static_cast<std::size_t>(_height);
  if (_pixels.size() != count)
    _pixels.resize(count);
  if (!skipExactly(*_in, _skipBytes) ||
      !readExactly(*_in, reinterpret_cast<char*>(_pixels.data()), std::uint64_t{2} * count)) {
    _good = false;
    return -1;
  }
  if constexpr (std::endian::native == std::endian::big) {
    for (std::uint16_t& value : _pixels)
      value = static_cast<std::uint16_t>(value << 8 | value >> 8);
  }
  // Memory shared with another image is replaced before writing, so that the other image keeps its
  // pixels.
  if (image.size() != size() || image.sharesMemory())
    image.resize(size());
  if (detail::maxValue(_pixels.data(), count) > 4095)
    throw Debug::FatalProgramError("Fatal Error", "Expected 12 bit image", DEBUG_CODE_LOCATION);
  const std::size_t width = static_cast<std::size_t>(_width);
  // Row by row, because _pixels is one unbroken block while the image gives a pointer for each
  // row.
  for (int y = 0; y < _height; ++y)
    detail::convert12To8(_pixels.data() + static_cast<std::size_t>(y) * width, image.rowPointer(y), width);
  return _next++;
}

} // namespace VideoSourcePack
