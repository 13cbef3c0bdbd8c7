#pragma once
// Private to posekit/image: the stages of PNG reading and writing that run
// inside libpng.
//
// libpng reports errors by long-jumping back to a setjmp point, and a long
// jump over a frame with a live C++ object (or an exception through libpng's
// C frames) is undefined behaviour. So each stage is one function that arms
// setjmp itself, has only trivially destructible locals and reports a libpng
// failure by its result; libpng's callbacks (errors, warnings, reading,
// writing, the private chunk) only copy plain bytes and never throw. The
// structures, the image, the file and every other C++ object live with the
// callers, which turn a failed stage into their exception.
//
// libpng's error callback logs "libpng error: " and its message at level 0,
// its warning callback "libpng warning: " and the message at level 1.

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct png_struct_def;
struct png_info_def;

namespace ov::image::io::png::detail {

/// The bytes the reader decodes: an open file, or memory when file is null.
struct PngSource
{
  std::FILE* file;
  const unsigned char* data;
  std::size_t size;
  std::size_t position;
};

/// Copies up to n bytes from the source; returns how many it copied.
std::size_t readSource(PngSource& source, void* to, std::size_t n) noexcept;

/// The data of the transform-chain chunks in the order they were met, each as its length (a
/// std::size_t in native byte order) and its bytes, in memory of std::malloc.
struct ChunkBytes
{
  unsigned char* data;
  std::size_t size;
};

/// The chunk data kept at most (with one length): more is a libpng error.
inline constexpr std::size_t kMaxChunkBytes = 1u << 20;

/// The header as the file gives it.
struct PngHeader
{
  std::uint32_t width;
  std::uint32_t height;
  int bitDepth;
  int colourType;
  int interlaceType;
  /// Channels of the file's pixels (1 for a palette).
  int channels;
  bool hasTRNS;
};

/// The structures, created with our error and warning callbacks; every pointer null when
/// creation failed (stage says which: 1 the read structure, 2 the info, 3 the end info).
struct PngReadHandles
{
  png_struct_def* png;
  png_info_def* info;
  png_info_def* end;
};
int createReadStructs(PngReadHandles& handles) noexcept;
void destroyReadStructs(PngReadHandles& handles) noexcept;

/// Reads everything up to the image data from source, whose 4 signature bytes have been
/// consumed, collecting the chain chunks into chunks; images beyond 16384 pixels either way
/// and chunks of more than 8 MB are libpng errors. Returns 0, or 1 after a libpng error.
int readPngHeader(png_struct_def* png, png_info_def* info, PngSource* source, ChunkBytes* chunks,
                  PngHeader* header) noexcept;

/// The read transforms, as flags: each asks libpng for one.
enum PngReadTransform : unsigned {
  EXPAND_GRAY = 1u << 0,
  STRIP_16 = 1u << 1,
  PALETTE_TO_RGB = 1u << 2,
  TRNS_TO_ALPHA = 1u << 3,
  GRAY_TO_RGB = 1u << 4,
  SWAP = 1u << 5,
  BGR = 1u << 6,
  SWAP_ALPHA = 1u << 7,
};
/// Asks libpng for the transforms, in the order of the flags. Returns 0, or 1 after an error.
int applyReadTransforms(png_struct_def* png, unsigned transforms) noexcept;

/// Reads the rows into rows of rowBytes bytes at scanline0 + y * step, then the end of the
/// file (whose chunks reach the chunk callback too). A row of another size than rowBytes is a
/// libpng error. Returns 0, or 1 after a libpng error.
int readPngRows(png_struct_def* png, png_info_def* info, png_info_def* end,
                unsigned char* scanline0, std::int64_t step, std::uint32_t rows,
                std::size_t rowBytes) noexcept;

/// The encoded file, in memory of std::malloc.
struct PngOutput
{
  unsigned char* data;
  std::size_t size;
  std::size_t capacity;
};

/// What the writer encodes: the rows, their PNG form and the chain chunk's data.
struct PngWriteJob
{
  std::uint32_t width;
  std::uint32_t height;
  int bitDepth;
  int colourType;
  const unsigned char* scanline0;
  std::int64_t step;
  const unsigned char* chunk;
  std::size_t chunkSize;
};

/// The write structures, as the read ones: result 1 for the write structure, 2 the info.
struct PngWriteHandles
{
  png_struct_def* png;
  png_info_def* info;
};
int createWriteStructs(PngWriteHandles& handles) noexcept;
void destroyWriteStructs(PngWriteHandles& handles) noexcept;

/// Encodes signature, IHDR, IDAT, the chain chunk and IEND into output. Returns 0, or 1
/// after a libpng error.
int writePng(png_struct_def* png, png_info_def* info, const PngWriteJob* job,
             PngOutput* output) noexcept;

} // namespace ov::image::io::png::detail
