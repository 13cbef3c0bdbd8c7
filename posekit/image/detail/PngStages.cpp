/*
 * Decodes and encodes PNG in separate libpng stages, each of which arms its own jump point.
 * Reading goes through creation, header, transforms, rows and destruction; the source and chunk
 * buffer registered in the header stage are used again by the row stage, so both must outlive it.
 * Writing needs only creation, one encoding stage and destruction. A failed stage frees neither
 * the structures nor the malloc buffers, which stay with the caller.
 */
#include "posekit/image/detail/PngStages.h"

#include "posekit/foundation/Logging.h"
#include "posekit/image/png/PngFormat.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace ov::image::io::png::detail {

namespace {

constexpr png_uint_32 kMaxDimension = 16384;
constexpr png_alloc_size_t kMaxChunkAllocation = 8u * 1024u * 1024u;

// Logging builds C++ objects, so it completes here, before libpng's callbacks jump.
void logLibpngMessage(int level, const char* prefix, png_const_charp message) noexcept
{
  // A message that cannot be logged is dropped; an exception leaving this noexcept function would
  // end the program.
  try {
    OV_LOG(level, ov::string::String(prefix) + ov::string::String(message));
  } catch (...) {
  }
}

// Named as the library has always named it in its log.
void error_func(png_structp png, png_const_charp message)
{
  logLibpngMessage(0, "libpng error: ", message);
  // Control lands in the stage that armed setjmp last. libpng does not allow its error handler to
  // return.
  png_longjmp(png, 1);
}

void warning_func(png_structp, png_const_charp message)
{
  logLibpngMessage(1, "libpng warning: ", message);
}

void readCallback(png_structp png, png_bytep to, png_size_t n)
{
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // libpng needs exactly n bytes, so a truncated source ends the stage here.
  if (readSource(*source, to, n) != n)
    png_error(png, "Read Error");
}

// Keeps the chain chunks; every other unknown chunk is left to libpng, which drops it.
int chunkCallback(png_structp png, png_unknown_chunkp chunk)
{
  if (std::memcmp(chunk->name, TRANSFORM_CHAIN_CHUNK, 4) != 0)
    return 0;
  auto* chunks = static_cast<ChunkBytes*>(png_get_user_chunk_ptr(png));
  // The buffer holds at most kMaxChunkBytes of data and one length before it.
  constexpr std::size_t kCapacity = kMaxChunkBytes + sizeof(std::size_t);
  const std::size_t frame = sizeof(std::size_t) + chunk->size;
  // The first test also catches a frame that wrapped around, and subtracting keeps the second from
  // overflowing. This relies on chunks->size starting at 0. With an 8-byte size_t the capacity is
  // 1048584: one chunk of 1048576 bytes fills it, and after that even an empty chunk, which needs
  // 8, is refused.
  if (chunk->size > kMaxChunkBytes || frame > kCapacity - chunks->size)
    return -1;
  // The result goes into a separate pointer because a failed realloc leaves the old block alive,
  // still owned through chunks->data.
  auto* grown = static_cast<unsigned char*>(std::realloc(chunks->data, chunks->size + frame));
  if (!grown)
    return -1;
  chunks->data = grown;
  const std::size_t length = chunk->size;
  // Copied bytewise because frames are not aligned: after a 5-byte chunk the next length starts at
  // offset 13.
  std::memcpy(grown + chunks->size, &length, sizeof length);
  if (length > 0)
    std::memcpy(grown + chunks->size + sizeof length, chunk->data, length);
  chunks->size += frame;
  return 1;
}

void writeCallback(png_structp png, png_bytep data, png_size_t n)
{
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  if (n > output->capacity - output->size) {
    // Doubles until the data fits: with 4000 of 4096 bytes used and 5000 more to write, 8192
    // leaves 4192, so the capacity becomes 16384. png_error does not return, so the doubling
    // cannot wrap around.
    std::size_t capacity = output->capacity < 4096 ? 4096 : output->capacity;
    while (n > capacity - output->size) {
      if (capacity > static_cast<std::size_t>(-1) / 2)
        png_error(png, "Write Error");
      capacity *= 2;
    }
    auto* grown = static_cast<unsigned char*>(std::realloc(output->data, capacity));
    if (!grown)
      png_error(png, "Write Error");
    output->data = grown;
    output->capacity = capacity;
  }
  std::memcpy(output->data + output->size, data, n);
  output->size += n;
}

// Output stays in memory, so there is nothing to flush. Passing null instead could select libpng's
// stock flush, which expects a FILE.
void flushCallback(png_structp) {}

} // namespace

// In memory, position must not exceed size, or the subtraction wraps. At position 8 of 10, a
// request for 4 copies 2 and returns 2.
std::size_t readSource(PngSource& source, void* to, std::size_t n) noexcept
{
  if (source.file)
    return std::fread(to, 1, n, source.file);
  const std::size_t available = source.size - source.position;
  const std::size_t copied = n < available ? n : available;
  if (copied > 0)
    std::memcpy(to, source.data + source.position, copied);
  source.position += copied;
  return copied;
}

int createReadStructs(PngReadHandles& handles) noexcept
{
  // Nulls first, so that destroyReadStructs can release a partly built set after a later step
  // fails.
  handles = {};
  handles.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_func, warning_func);
  if (!handles.png)
    return 1;
  handles.info = png_create_info_struct(handles.png);
  if (!handles.info) {
    destroyReadStructs(handles);
    return 2;
  }
  handles.end = png_create_info_struct(handles.png);
  if (!handles.end) {
    destroyReadStructs(handles);
    return 3;
  }
  return 0;
}

void destroyReadStructs(PngReadHandles& handles) noexcept
{
  if (handles.png)
    png_destroy_read_struct(&handles.png, handles.info ? &handles.info : nullptr,
                            handles.end ? &handles.end : nullptr);
  // Clearing the pointers makes a second call do nothing.
  handles = {};
}

int readPngHeader(png_struct_def* png, png_info_def* info, PngSource* source, ChunkBytes* chunks,
                  PngHeader* header) noexcept
{
  // The error path reads no local changed after setjmp, whose value would be indeterminate after
  // the jump.
  if (setjmp(png_jmpbuf(png)))
    return 1;
  png_set_read_fn(png, source, readCallback);
  // libpng then reads and checks only the other 4 of the 8 signature bytes, so the source must
  // stand just behind the first 4.
  png_set_sig_bytes(png, 4);
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  png_set_chunk_malloc_max(png, kMaxChunkAllocation);
  // Sets the default for all unknown chunks; the next call exempts the one name that chunkCallback
  // collects.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS,
                              reinterpret_cast<png_const_bytep>(TRANSFORM_CHAIN_CHUNK), 1);
  png_set_read_user_chunk_fn(png, chunks, chunkCallback);
  // Stops at the first image data, so chunks behind the pixels are not collected yet.
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int interlaceType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlaceType, nullptr,
               nullptr);
  header->width = width;
  header->height = height;
  header->bitDepth = bitDepth;
  header->colourType = colourType;
  header->interlaceType = interlaceType;
  header->channels = png_get_channels(png, info);
  header->hasTRNS = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return 0;
}

// Only registers requests, which take effect at png_read_update_info in readPngRows; call it
// between the header and row stages.
int applyReadTransforms(png_struct_def* png, unsigned transforms) noexcept
{
  if (setjmp(png_jmpbuf(png)))
    return 1;
  if (transforms & EXPAND_GRAY)
    png_set_expand_gray_1_2_4_to_8(png);
  if (transforms & STRIP_16)
    png_set_strip_16(png);
  if (transforms & PALETTE_TO_RGB)
    png_set_palette_to_rgb(png);
  if (transforms & TRNS_TO_ALPHA)
    png_set_tRNS_to_alpha(png);
  if (transforms & GRAY_TO_RGB)
    png_set_gray_to_rgb(png);
  if (transforms & SWAP)
    png_set_swap(png);
  if (transforms & BGR)
    png_set_bgr(png);
  if (transforms & SWAP_ALPHA)
    png_set_swap_alpha(png);
  return 0;
}

int readPngRows(png_struct_def* png, png_info_def* info, png_info_def* end,
                unsigned char* scanline0, std::int64_t step, std::uint32_t rows,
                std::size_t rowBytes) noexcept
{
  if (setjmp(png_jmpbuf(png)))
    return 1;
  // Must precede the size check, since only now does the row size reflect the transforms: 100
  // palette pixels expanded to RGB count 300 bytes.
  png_read_update_info(png, info);
  // libpng would write a longer row past the image's memory.
  if (png_get_rowbytes(png, info) != rowBytes)
    png_error(png, "unexpected row size");
  // The offset is signed, so a negative step fills an image whose rows run upwards in memory.
  for (std::uint32_t y = 0; y < rows; ++y)
    png_read_row(png, scanline0 + static_cast<std::ptrdiff_t>(y) * step, nullptr);
  png_read_end(png, end);
  return 0;
}

int createWriteStructs(PngWriteHandles& handles) noexcept
{
  handles = {};
  handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, error_func, warning_func);
  if (!handles.png)
    return 1;
  handles.info = png_create_info_struct(handles.png);
  if (!handles.info) {
    destroyWriteStructs(handles);
    return 2;
  }
  return 0;
}

void destroyWriteStructs(PngWriteHandles& handles) noexcept
{
  if (handles.png)
    png_destroy_write_struct(&handles.png, handles.info ? &handles.info : nullptr);
  handles = {};
}

int writePng(png_struct_def* png, png_info_def* info, const PngWriteJob* job,
             PngOutput* output) noexcept
{
  if (setjmp(png_jmpbuf(png)))
    return 1;
  png_set_write_fn(png, output, writeCallback, flushCallback);
  png_set_IHDR(png, info, job->width, job->height, job->bitDepth, job->colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const bool colour =
      job->colourType == PNG_COLOR_TYPE_RGB || job->colourType == PNG_COLOR_TYPE_RGB_ALPHA;
  // Pixels lie in memory blue first (alpha last), PNG stores red first.
  if constexpr (std::endian::native == std::endian::little) {
    if (job->bitDepth > 8)
      png_set_swap(png);
    if (colour)
      png_set_bgr(png);
  } else if (job->colourType == PNG_COLOR_TYPE_RGB_ALPHA) {
    // Here alpha leads the colours in memory, so it alone has to move to the end.
    png_set_swap_alpha(png);
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < job->height; ++y)
    png_write_row(png, job->scanline0 + static_cast<std::ptrdiff_t>(y) * job->step);
  // Written behind the pixels, so on reading back the chunk turns up only in png_read_end. It is
  // written even when chunkSize is 0.
  png_write_chunk(png, reinterpret_cast<png_const_bytep>(TRANSFORM_CHAIN_CHUNK), job->chunk,
                  job->chunkSize);
  png_write_end(png, info);
  return 0;
}

} // namespace ov::image::io::png::detail
