/*
 * Manages the pixel block of one image plane, which is either allocated here or borrowed from a
 * caller. Construction and resize take a fresh block, reshape lays out new rows inside the block
 * already held after fitsOwnMemory has approved the size, and shareMemory swaps in a pointer whose
 * deleter does nothing.
 */
#include "posekit/image/ImagePlane.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageCode.h"
#include "posekit/image/ImageMemory.h"

#include <cstdint>

namespace ov::image {

namespace {

struct ImageMemoryDeleter
{
  void operator()(unsigned char* block) const noexcept { detail::freeImageMemory(block); }
};

struct NullDeleter
{
  void operator()(unsigned char*) const noexcept {}
};

// A fresh owned block; a null block for a zero size goes through the deleter like any other.
std::shared_ptr<unsigned char> allocatePlaneMemory(std::int32_t cols, std::int32_t rows,
                                                   std::int32_t bitsPerPixel, std::int32_t& step)
{
  // The shared_ptr constructor hands the block to the deleter when its count cannot be made.
  return std::shared_ptr<unsigned char>(
      detail::allocateImageMemory(ImagePlane::rowBytes(cols, bitsPerPixel), rows, step),
      ImageMemoryDeleter());
}

} // namespace

ImagePlane::ImagePlane(std::int32_t cols, std::int32_t rows,
                       const detail::ImagePlaneProperties& properties)
    : _cols(cols), _rows(rows), _properties(properties)
{
  _memory = allocatePlaneMemory(cols, rows, _properties.bitsPerPixel, _step);
  _capacity = std::int64_t{_step} * _rows;
}

void ImagePlane::resize(std::int32_t cols, std::int32_t rows)
{
  if (!_sharesMemory && cols == _cols && rows == _rows)
    return;
  std::int32_t step = 0;
  // Allocation works on locals, so a throw here leaves the old block, size and step in place.
  // After the swap, fresh drops the plane's hold on the old block when it goes out of scope.
  std::shared_ptr<unsigned char> fresh = allocatePlaneMemory(cols, rows, _properties.bitsPerPixel, step);
  _memory.swap(fresh);
  _cols = cols;
  _rows = rows;
  _step = step;
  _capacity = std::int64_t{step} * rows;
  _sharesMemory = false;
}

bool ImagePlane::fitsOwnMemory(std::int32_t cols, std::int32_t rows) const noexcept
{
  // A use count above 1 means that another holder may still read the block with its old step.
  if (_sharesMemory || cols <= 0 || rows <= 0 || _memory.use_count() != 1)
    return false;
  const std::int64_t step = detail::alignedRowStep(rowBytes(cols, _properties.bitsPerPixel));
  // With a capacity of 6400 and a step of 64, up to 100 rows fit.
  return step <= _capacity && rows <= _capacity / step;
}

void ImagePlane::reshape(std::int32_t cols, std::int32_t rows)
{
  OV_PRECONDITION(fitsOwnMemory(cols, rows));
  // _capacity keeps the full block size, so a plane reshaped smaller can grow back later.
  _cols = cols;
  _rows = rows;
  _step =
      static_cast<std::int32_t>(detail::alignedRowStep(rowBytes(cols, _properties.bitsPerPixel)));
}

void ImagePlane::shareMemory(unsigned char* data_ptr, std::int32_t step_bytes, std::int32_t cols,
                             std::int32_t rows)
{
  OV_PRECONDITION(reinterpret_cast<uintptr_t>(data_ptr) % SCANLINE_BYTE_ALIGNMENT == 0);
  const std::int64_t row_bytes = rowBytes(cols, _properties.bitsPerPixel);
  OV_PRECONDITION(rows <= 1 || step_bytes >= row_bytes);
  std::shared_ptr<unsigned char> shared(data_ptr, NullDeleter());
  _memory.swap(shared);
  _cols = cols;
  _rows = rows;
  _step = step_bytes;
  _capacity = 0;
  _sharesMemory = true;
}

} // namespace ov::image
