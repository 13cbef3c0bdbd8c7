/*
 * Finds the connected regions of non-zero pixels by flood fill and overwrites their pixels with
 * labels. Both public entry points pass straight to one template, which differs by pixel type in
 * its reads, its writes and its label limit. A raster scan looks for the next unvisited non-zero
 * pixel, and an explicit stack in the caller's buffer spreads from there. The plane is input and
 * output at once, so the visited flags, not the pixel values, tell finished pixels from waiting
 * ones.
 */
#include "posekit/image/primitives/LabelMarkers.h"

#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

namespace ov::image::primitives {

namespace {

// The work memory: a stack of pixel indices, then one visited flag per pixel.
constexpr std::int64_t kBytesPerPixel = sizeof(std::int32_t) + 1;

template <class T>
int labelRegion(std::uint8_t* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                std::uint32_t min_label, std::uint32_t max_label, int norm, int& number,
                std::uint8_t* buffer) noexcept
{
  int bytes = 0;
  // The size check runs first because the index arithmetic below relies on it: five bytes per
  // pixel fit an int, so cols * rows does too.
  if (cols <= 0 || rows <= 0 || labelMarkersBufferSize(cols, rows, bytes) != kStatusOk)
    return kStatusSizeError;
  if (data == nullptr || buffer == nullptr)
    return kStatusNullPointer;
  if (norm != 0 && norm != 1)
    return kStatusBadArgument;
  // A label of 0 would be indistinguishable from background, hence the lower bound of 1.
  if (min_label < 1 || max_label < min_label || max_label > std::numeric_limits<T>::max())
    return kStatusBadArgument;

  const std::int32_t pixels = cols * rows;
  auto* stack = reinterpret_cast<std::int32_t*>(buffer);
  // The flags follow the indices so that the 32-bit stack keeps the alignment of the buffer's
  // start.
  std::uint8_t* visited = buffer + std::size_t(pixels) * sizeof(std::int32_t);
  std::memset(visited, 0, static_cast<std::size_t>(pixels));

  auto at = [&](std::int32_t x, std::int32_t y) -> T* {
    return reinterpret_cast<T*>(data + std::ptrdiff_t{y} * step) + x;
  };
  auto read = [&](std::int32_t x, std::int32_t y) {
    T v;
    // Copying through memcpy keeps 16-bit access valid even when step is odd and a row starts on
    // an odd address.
    std::memcpy(&v, at(x, y), sizeof v);
    return v;
  };

  std::int64_t regions = 0;
  for (std::int32_t y0 = 0; y0 < rows; ++y0) {
    for (std::int32_t x0 = 0; x0 < cols; ++x0) {
      const std::int32_t start = y0 * cols + x0;
      if (visited[start] || read(x0, y0) == 0)
        continue;
      // With min_label 250 and max_label 255 the first six regions get 250 to 255, and later ones
      // repeat 255.
      const auto label = static_cast<T>(
          std::min<std::int64_t>(std::int64_t{min_label} + regions, std::int64_t{max_label}));
      ++regions;
      std::int32_t top = 0;
      stack[top++] = start;
      // The flag is set on pushing, not on popping, so a pixel enters the stack at most once and
      // the stack never outgrows its one slot per pixel.
      visited[start] = 1;
      while (top > 0) {
        const std::int32_t p = stack[--top];
        const std::int32_t x = p % cols;
        const std::int32_t y = p / cols;
        std::memcpy(at(x, y), &label, sizeof label);
        for (std::int32_t dy = -1; dy <= 1; ++dy) {
          for (std::int32_t dx = -1; dx <= 1; ++dx) {
            // With norm 1 the diagonal steps, where both offsets are non-zero, are dropped.
            if ((dx == 0 && dy == 0) || (norm == 1 && dx != 0 && dy != 0))
              continue;
            const std::int32_t nx = x + dx;
            const std::int32_t ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= cols || ny >= rows)
              continue;
            const std::int32_t q = ny * cols + nx;
            if (visited[q] || read(nx, ny) == 0)
              continue;
            visited[q] = 1;
            stack[top++] = q;
          }
        }
      }
    }
  }
  // At most one region per pixel, and the pixels fit an int.
  number = static_cast<int>(regions);
  return kStatusOk;
}

} // namespace

int labelMarkersBufferSize(std::int32_t cols, std::int32_t rows, int& bytes) noexcept
{
  if (cols < 0 || rows < 0)
    return kStatusSizeError;
  const std::int64_t needed = std::int64_t{cols} * rows * kBytesPerPixel;
  if (needed > std::numeric_limits<int>::max())
    return kStatusSizeError;
  // A 640 x 480 region needs 307200 * 5 = 1536000 bytes. On failure bytes keeps its old value.
  bytes = static_cast<int>(needed);
  return kStatusOk;
}

int labelMarkers8u(std::uint8_t* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                   std::uint32_t min_label, std::uint32_t max_label, int norm, int& number,
                   std::uint8_t* buffer) noexcept
{
  return labelRegion<std::uint8_t>(data, step, cols, rows, min_label, max_label, norm, number,
                                   buffer);
}

int labelMarkers16u(std::uint8_t* data, std::int32_t step, std::int32_t cols, std::int32_t rows,
                    std::uint32_t min_label, std::uint32_t max_label, int norm, int& number,
                    std::uint8_t* buffer) noexcept
{
  return labelRegion<std::uint16_t>(data, step, cols, rows, min_label, max_label, norm, number,
                                    buffer);
}

} // namespace ov::image::primitives
