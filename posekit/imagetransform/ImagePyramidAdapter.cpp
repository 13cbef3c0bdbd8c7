/*
 * Serves pyramid levels as legacy images, numbered from a base image that may be larger or smaller
 * than the pyramid's source. Setting the base turns its size into one offset per axis, and
 * levelImage subtracts these from the requested level before asking the pyramid. The result is
 * copied once and kept under its base level number. Cached copies belong to the current offsets
 * and do not follow a change of the pyramid's source, so the cache must be emptied then.
 */
#include "posekit/imagetransform/ImagePyramidAdapter.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/PooledAllocation.h"
#include "posekit/image/legacy/SImage.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <cstring>

namespace imageLib {

PyramidLevelOffset pyramidLevelOffset(int base, int reference)
{
  DEBUG_PRECONDITION(base > 0 && reference > 0);
  // Wider than int because the last doubling may pass the int range: from 1 towards 2147483647 it
  // ends at 2147483648.
  long long small = base < reference ? base : reference;
  const long long big = base < reference ? reference : base;
  int count = 0;
  while (small < big) {
    small *= 2;
    ++count;
  }
  // Base 320 against 640 doubles once and gives -1, exact. Base 300 runs 600, 1200 and gives -2,
  // not exact.
  return {base < reference ? -count : count, small == big};
}

template <class Image>
void ImagePyramidAdapter<Image>::setBaseImage(int cols, int rows)
{
  if (!_pyramid.hasSourceImage())
    Debug::Private::raiseContractFailure("Precondition failure: ", "_pyramid.hasSourceImage()",
                                         DEBUG_CODE_LOCATION);
  const ov::vector::iVector2 source = _pyramid.sourceImageSize();
  const PyramidLevelOffset along_cols = pyramidLevelOffset(cols, source[0]);
  const PyramidLevelOffset along_rows = pyramidLevelOffset(rows, source[1]);
  if (!along_cols.exact || !along_rows.exact)
    throw ImagePyramidError("ImagePyramid::setBaseImage() - non power of 2 size");
  setBaseImageAtLevel(along_cols.offset, along_rows.offset);
}

template <class Image>
void ImagePyramidAdapter<Image>::setBaseImageAtLevel(int cols_offset, int rows_offset)
{
  if (!_pyramid.hasSourceImage())
    Debug::Private::raiseContractFailure(
        "Precondition failure: ", "_pyramid.hasSourceImage()",
        Debug::CodeLocation(__LINE__, __FILE__,
                            "imageLib::ImagePyramidAdapter<class imageLib::SImage>::setBaseImageAtLevel"));
  _cols_offset = cols_offset;
  _rows_offset = rows_offset;
  // The keys are base levels, so after a change of offsets an old entry would be the wrong pyramid
  // level.
  _levelCache.clear();
}

template <class Image>
std::shared_ptr<const Image> ImagePyramidAdapter<Image>::levelImage(int level)
{
  const auto cached = _levelCache.find(level);
  if (cached != _levelCache.end())
    return cached->second;

  const ov::image::ConstImagePtr<ov::image::GRAY_8U> gray =
      _pyramid.imageY800(ov::vector::iVector2(level - _cols_offset, level - _rows_offset));
  const ov::image::ImageBase& source = *gray;
  auto copy = std::allocate_shared<Image>(ov::memory::PoolAllocator<Image>());
  const std::int32_t cols = source.size()[0];
  const std::int32_t rows = source.size()[1];
  copy->allocate(cols, rows, Image::U8);
  // Copied row by row because the two images may have different row steps; a pixel is one byte, so
  // cols bytes make a row.
  for (std::int32_t y = 0; y < rows; ++y)
    std::memcpy(copy->data() + std::ptrdiff_t(y) * copy->stepBytes(), source.rowPointer(y),
                std::size_t(cols));
  // Stored only once filled, so a failure on the way leaves no entry behind.
  _levelCache.emplace(level, copy);
  return copy;
}

template class ImagePyramidAdapter<SImage>;

} // namespace imageLib
