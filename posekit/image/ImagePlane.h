#pragma once
// One plane of an image: its size in pixels, the properties of its pixels, its
// row step and its memory, which it either owns (aligned memory of its own,
// released when the last holder of the block lets go) or shares (caller memory,
// kept alive by whoever gave it, never released here).
//
// Bound to one thread at a time, like its image. Copies share the block.

#include <cstdint>
#include <memory>

namespace ov::image::detail {

/// Immutable per-plane description that an image code gives each of its planes.
struct ImagePlaneProperties
{
  std::int32_t bitsPerPixel;
  std::int32_t channels;
  std::int32_t xSubsampling;
  std::int32_t ySubsampling;
};

} // namespace ov::image::detail

namespace ov::image {

class ImagePlane
{
public:
  /// Owns uninitialised memory of cols x rows (none when either is 0).
  ImagePlane(std::int32_t cols, std::int32_t rows, const detail::ImagePlaneProperties& properties);

  /// Bytes of one row of cols pixels of bitsPerPixel bits: (cols * bits + 7) / 8.
  static std::int64_t rowBytes(std::int32_t cols, std::int32_t bitsPerPixel) noexcept
  {
    return (std::int64_t{cols} * bitsPerPixel + 7) / 8;
  }

  /// Keeps its memory when it owns memory of exactly that size; otherwise takes new own
  /// memory (also when it shared memory of that size). Unchanged when allocation fails.
  void resize(std::int32_t cols, std::int32_t rows);

  /// Whether reshape(cols, rows) may keep the block: the plane owns it, no one else holds it,
  /// and rows of that size (neither 0) fit in it at the step a new block would have.
  bool fitsOwnMemory(std::int32_t cols, std::int32_t rows) const noexcept;
  /// Takes that size inside the block it holds, at the step a new block would have; the pixels
  /// are undefined. Allocates nothing, so it cannot fail.
  /// - requires: "fitsOwnMemory(cols, rows)".
  void reshape(std::int32_t cols, std::int32_t rows);

  /// Refers to caller memory from now on, without copying; unchanged when a check fails.
  /// - requires: "reinterpret_cast<uintptr_t>(data_ptr) % SCANLINE_BYTE_ALIGNMENT == 0";
  /// - requires: a step of at least one row's bytes when the plane has more than one row,
  ///   else rows would overlap and readers would run past the memory given.
  void shareMemory(unsigned char* data_ptr, std::int32_t step_bytes, std::int32_t cols,
                   std::int32_t rows);

  std::int32_t cols() const noexcept { return _cols; }
  std::int32_t rows() const noexcept { return _rows; }
  std::int32_t bitsPerPixel() const noexcept { return _properties.bitsPerPixel; }
  std::int32_t channels() const noexcept { return _properties.channels; }
  std::int32_t xSubsampling() const noexcept { return _properties.xSubsampling; }
  std::int32_t ySubsampling() const noexcept { return _properties.ySubsampling; }
  std::int32_t stepBytes() const noexcept { return _step; }
  bool sharesMemory() const noexcept { return _sharesMemory; }
  std::int64_t rowBytes() const noexcept { return rowBytes(_cols, _properties.bitsPerPixel); }

  /// Row 0 (null for a plane without memory).
  unsigned char* scanline0() noexcept { return _memory.get(); }
  const unsigned char* scanline0() const noexcept { return _memory.get(); }
  /// Row 0 + y * step; y is not checked.
  unsigned char* rowPointer(std::int32_t y) noexcept
  {
    return _memory.get() + std::ptrdiff_t{y} * _step;
  }
  const unsigned char* rowPointer(std::int32_t y) const noexcept
  {
    return _memory.get() + std::ptrdiff_t{y} * _step;
  }
  /// The counted handle on the memory, for holders that must keep it alive.
  const std::shared_ptr<unsigned char>& memory() const noexcept { return _memory; }

private:
  std::int32_t _cols = 0;
  std::int32_t _rows = 0;
  detail::ImagePlaneProperties _properties;
  std::int32_t _step = 0;
  // Bytes of the owned block (0 while sharing).
  std::int64_t _capacity = 0;
  bool _sharesMemory = false;
  std::shared_ptr<unsigned char> _memory;
};

} // namespace ov::image
