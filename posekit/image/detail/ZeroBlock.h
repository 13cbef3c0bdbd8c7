#pragma once
// Private to posekit/image: zeroing a block of an image's plane 0, for the
// operations that give the pixels they do not compute a defined value.

#include "posekit/image/ImageBase.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/primitives/CopySet.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <cstdint>

namespace ov::image::detail {

/// Sets the pixels of block (inside dst) to all-zero bytes, T being the pixel type; nothing for
/// an empty block. The primitive's status.
template <class T> int zeroBlock(ImageBase& dst, const ov::geom::iRect2D& block)
{
  if (block.isEmpty())
    return primitives::kStatusOk;
  const std::uint8_t value[sizeof(T)] = {};
  auto* first = reinterpret_cast<std::uint8_t*>(ippadapters::ippImagePointer<T>(dst, block));
  return primitives::fillRows(value, std::int32_t{sizeof(T)}, first, dst.stepBytes(), block.cols(),
                              block.rows());
}

} // namespace ov::image::detail
