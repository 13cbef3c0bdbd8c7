#pragma once
// Private to posekit/image: what the pixel loops of the primitives share: the address of
// row y of a table whose rows are step bytes apart (step may be negative), and the first
// check of a region's arguments.

#include <cstddef>
#include <cstdint>
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <type_traits>

namespace ov::image::detail {

template <class T> T* rowOf(T* first, std::int32_t step, std::int32_t y) noexcept
{
  using Byte = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(first) + std::ptrdiff_t{y} * step);
}

/// kStatusNullPointer when a pointer is null, else kStatusSizeError for an empty region, else
/// kStatusOk.
template <class... P>
int regionStatus(std::int32_t cols, std::int32_t rows, const P*... pointers) noexcept
{
  const bool anyNull = (false || ... || (pointers == nullptr));
  if (anyNull)
    return ov::image::primitives::kStatusNullPointer;
  if (cols <= 0 || rows <= 0)
    return ov::image::primitives::kStatusSizeError;
  return ov::image::primitives::kStatusOk;
}

} // namespace ov::image::detail
