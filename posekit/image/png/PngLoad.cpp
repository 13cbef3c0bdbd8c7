/*
 * Decodes a PNG from a file or from memory into an image together with its transform chain. Both
 * kinds of input are wrapped in a PngSource and go through decode, which checks the signature,
 * reads the header, registers the transforms, creates the image and then reads the rows straight
 * into its plane. The order is fixed: the transforms and the row size depend on the code chosen
 * from the header. Nonzero results of the libpng stages become LoadException here.
 */
#include "posekit/image/png/PngLoad.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/detail/PngStages.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/png/PngFormat.h"
#include "posekit/image/png/PngReadTransforms.h"
#include "posekit/image/serialization/TransformSerializers.h"

#include <QFile>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ov::image::io::png {

namespace {

using ov::string::String;

// 512 * 1048576 = 536870912 bytes, compared with the padded plane; a plane of exactly this size is
// still accepted.
constexpr std::int64_t kMaxImageBytes = std::int64_t{512} << 20;

[[noreturn]] void throwLoadError(const String& message, const ov::exception::SourceLocation& at)
{
  throw ov::exception::LoadException(message, at);
}

struct FileCloser
{
  // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
  // fclose.
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// The libpng structures and the chain chunks' bytes, released on every way out.
class ReadStructs
{
public:
  ReadStructs()
  {
    switch (detail::createReadStructs(handles)) {
    case 0: break;
    case 1: throwLoadError("load() - png_create_read_struct failed.", OV_SOURCE_LOCATION());
    case 2:
      throwLoadError("load() - calling png_create_info_struct for info_ptr failed.",
                     OV_SOURCE_LOCATION());
    default:
      throwLoadError("load() - calling png_create_info_struct for end_ptr failed.",
                     OV_SOURCE_LOCATION());
    }
  }
  ~ReadStructs()
  {
    detail::destroyReadStructs(handles);
    std::free(chunks.data);
  }
  // A copy would destroy the same libpng handles and free the same chunk buffer a second time.
  ReadStructs(const ReadStructs&) = delete;
  ReadStructs& operator=(const ReadStructs&) = delete;

  detail::PngReadHandles handles{};
  // Released with std::free, so whatever fills the buffer must allocate it with the malloc family.
  detail::ChunkBytes chunks{};
};

[[noreturn]] void throwLibpngFailed(const ov::exception::SourceLocation& at)
{
  throwLoadError("load() - a libpng function failed.", at);
}

// Each chain chunk, in file order, is read into the chain.
coords::ImageTransformChain chainFromChunks(const detail::ChunkBytes& chunks)
{
  coords::ImageTransformChain chain;
  const coords::io::serialization::ImageTransformChainSerializer serializer;
  std::size_t at = 0;
  // The buffer is a run of records, each a native size_t length followed by that many bytes. With
  // an 8-byte size_t, a first chunk of 40 bytes ends at 48, where the next length begins. The loop
  // relies on each length matching the bytes behind it; an empty buffer leaves the chain as
  // constructed.
  while (at < chunks.size) {
    std::size_t length = 0;
    // A length can start at any byte offset after the first record, so it is copied out rather
    // than read through a cast pointer.
    std::memcpy(&length, chunks.data + at, sizeof length);
    at += sizeof length;
    const std::vector<std::uint8_t> bytes(chunks.data + at, chunks.data + at + length);
    at += length;
    // Each chunk has its own copy of bytes, so the reading position starts again at 0.
    unsigned int position = 0;
    serializer.unserialize(chain, bytes, position);
  }
  return chain;
}

std::shared_ptr<ImageBase> decode(detail::PngSource& source, const String& name,
                                  bool& informationPreserving)
{
  informationPreserving = false;
  png_byte signature[4] = {};
  // A source shorter than 4 bytes fails on the count, before the signature is compared.
  if (detail::readSource(source, signature, 4) != 4 || png_sig_cmp(signature, 0, 4) != 0)
    throwLoadError(String("load() - ") + name + " is not a PNG file", OV_SOURCE_LOCATION());

  ReadStructs structs;
  detail::PngHeader header{};
  // The chunk buffer is handed over with the header although it is parsed only after the rows,
  // because the chain chunk stands behind the image data.
  if (detail::readPngHeader(structs.handles.png, structs.handles.info, &source, &structs.chunks,
                            &header) != 0)
    throwLibpngFailed(OV_SOURCE_LOCATION());
  if (header.interlaceType != PNG_INTERLACE_NONE)
    throwLoadError("load() - interlaced images are not supported.", OV_SOURCE_LOCATION());

  const ImageCode code = imageCodeFromPNGInfo(header.bitDepth, header.colourType, header.hasTRNS);
  registerInputTransforms(structs.handles.png, code, header.bitDepth, header.colourType);

  // The header's size is at most 16384 either way (libpng's limits), so these fit.
  const auto cols = static_cast<std::int32_t>(header.width);
  const auto rows = static_cast<std::int32_t>(header.height);
  const std::int64_t rowBytes = ImagePlane::rowBytes(cols, bitsPerPixel(code));
  // Rounds the row up to the next multiple of the alignment; if that were 16, a row of 30 bytes
  // would take a step of 32.
  const std::int64_t step = (rowBytes + SCANLINE_BYTE_ALIGNMENT - 1) / SCANLINE_BYTE_ALIGNMENT *
                            SCANLINE_BYTE_ALIGNMENT;
  // Needed besides libpng's limits on each side: 16384 by 16384 pixels of BGRA_32U take at least
  // 1073741824 bytes. It must stay ahead of create, which would otherwise be asked for that much.
  if (step * rows > kMaxImageBytes)
    throwLoadError("load() - image too large", OV_SOURCE_LOCATION());

  std::shared_ptr<ImageBase> image = ops::create::create(code, ov::vector::iVector2(cols, rows));
  const int b = image->bitsPerPixel();
  const int c = image->plane(0u).channels();
  // Both tests are needed. A 16-bit gray with alpha file has 2 * 16 = 32 bits per pixel, which
  // BGRA_32U matches in total, but 32 / 4 = 8 bits per channel are fewer than 16, so the result is
  // false.
  const bool preserving = b >= header.channels * header.bitDepth && b / c >= header.bitDepth;

  ImagePlane& plane = image->plane(0u);
  if (detail::readPngRows(structs.handles.png, structs.handles.info, structs.handles.end,
                          plane.scanline0(), plane.stepBytes(), header.height,
                          static_cast<std::size_t>(rowBytes)) != 0)
    throwLibpngFailed(OV_SOURCE_LOCATION());

  image->setImageTransformChain(chainFromChunks(structs.chunks));
  // Set last, so a failure in the rows or the chain leaves the caller's flag false.
  informationPreserving = preserving;
  return image;
}

} // namespace

std::shared_ptr<ImageBase> loadImageBase(const ov::string::String& fileName,
                                         bool& informationPreserving)
{
  // Cleared here as well as in decode, since a file that cannot be opened throws before decode is
  // reached.
  informationPreserving = false;
  const std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(QFile::encodeName(fileName.qString()).constData(), "rb"));
  if (!file)
    throwLoadError(String("load() - could not open file: ") + fileName, OV_SOURCE_LOCATION());
  detail::PngSource source{file.get(), nullptr, 0, 0};
  return decode(source, fileName, informationPreserving);
}

std::shared_ptr<ImageBase> load(const ov::string::String& fileName)
{
  bool informationPreserving = false;
  return loadImageBase(fileName, informationPreserving);
}

bool load(const ov::string::String& fileName, Image<RGB_24U>& destination)
{
  bool informationPreserving = false;
  const std::shared_ptr<ImageBase> image = loadImageBase(fileName, informationPreserving);
  // A separate statement, so destination is filled even when decoding already lost samples. A
  // 16-bit RGB file returns false whatever the conversion reports.
  const bool lossless = ops::convert::convertImageBase(*image, destination, ops::convert::SCALE);
  return informationPreserving && lossless;
}

namespace detail {

std::shared_ptr<ImageBase> loadImageBaseFromMemory(const std::uint8_t* data, std::size_t size,
                                                   bool& informationPreserving)
{
  // The source only points at the caller's bytes, which must stay valid until decode returns.
  PngSource source{nullptr, data, size, 0};
  return decode(source, String("<memory>"), informationPreserving);
}

} // namespace detail

} // namespace ov::image::io::png
