#pragma once
// Test helpers for PNG files: files of any colour type, depth and interlace
// written with libpng itself, the chunk list of a file's bytes, and chunks
// inserted into or replaced in a file with their CRC.

#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace posekit::test {

using PngBytes = std::vector<std::uint8_t>;

/// A file to write: rows already in PNG's sample layout (16-bit samples most significant byte
/// first, bits packed most significant first).
struct PngLayout
{
  std::uint32_t width = 4;
  std::uint32_t height = 3;
  int bitDepth = 8;
  int colourType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  std::vector<PngBytes> rows;
  std::vector<png_color> palette;
  PngBytes trns;
};

namespace detail {
// One setjmp frame with plain pointers only, as libpng needs.
inline bool encodePng(const PngLayout* shape, std::FILE* file)
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, shape->width, shape->height, shape->bitDepth, shape->colourType,
               shape->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!shape->palette.empty())
    png_set_PLTE(png, info, shape->palette.data(), static_cast<int>(shape->palette.size()));
  if (!shape->trns.empty())
    png_set_tRNS(png, info, shape->trns.data(), static_cast<int>(shape->trns.size()), nullptr);
  png_write_info(png, info);
  const int passes = shape->interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < shape->height; ++y)
      png_write_row(png, shape->rows[y].data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}
} // namespace detail

inline void writePng(const std::string& path, const PngLayout& shape)
{
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const bool ok = detail::encodePng(&shape, file);
  std::fclose(file);
  ASSERT_TRUE(ok);
}

inline PngBytes readBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return PngBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const PngBytes& bytes)
{
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t beU32(const PngBytes& b, std::size_t at)
{
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct PngChunk
{
  std::string type;
  std::size_t offset; // of the length field
  std::uint32_t length;
};

/// The chunks after the signature, in order.
inline std::vector<PngChunk> chunksOf(const PngBytes& b)
{
  std::vector<PngChunk> chunks;
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::uint32_t length = beU32(b, at);
    chunks.push_back({std::string(b.begin() + at + 4, b.begin() + at + 8), at, length});
    at += 12 + length;
  }
  return chunks;
}

/// A chunk of that type and data with its CRC.
inline PngBytes chunkBytes(const std::string& type, const PngBytes& data)
{
  PngBytes c;
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8)
    c.push_back(static_cast<std::uint8_t>(n >> s));
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), data.begin(), data.end());
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), c.data() + 4, static_cast<uInt>(4 + data.size()));
  for (int s = 24; s >= 0; s -= 8)
    c.push_back(static_cast<std::uint8_t>(crc >> s));
  return c;
}

/// The file with a chunk inserted before the first chunk of type `before`.
inline PngBytes withChunkBefore(const PngBytes& file, const std::string& before,
                                const PngBytes& chunk)
{
  for (const PngChunk& c : chunksOf(file))
    if (c.type == before) {
      PngBytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.offset));
      out.insert(out.end(), chunk.begin(), chunk.end());
      out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(c.offset), file.end());
      return out;
    }
  ADD_FAILURE() << "no chunk " << before;
  return file;
}

/// The file with its IHDR's width and height replaced (CRC recomputed).
inline PngBytes withSize(const PngBytes& file, std::uint32_t width, std::uint32_t height)
{
  PngBytes data(file.begin() + 16, file.begin() + 29);
  for (int s = 24, i = 0; s >= 0; s -= 8, ++i) {
    data[i] = static_cast<std::uint8_t>(width >> s);
    data[4 + i] = static_cast<std::uint8_t>(height >> s);
  }
  PngBytes out(file.begin(), file.begin() + 8);
  const PngBytes ihdr = chunkBytes("IHDR", data);
  out.insert(out.end(), ihdr.begin(), ihdr.end());
  out.insert(out.end(), file.begin() + 33, file.end());
  return out;
}

} // namespace posekit::test
