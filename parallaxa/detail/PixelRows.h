#pragma once
// Private to parallaxa: the padded row layout of the CPU renderers' buffers.

#include <cstdint>

namespace parallaxa::detail {

/// Bytes a row of w 3-byte pixels, padded to a multiple of 4.
constexpr std::int64_t stride24(std::int64_t w)
{
  return ((3 * w + 3) / 4) * 4;
}

/// Bytes a row of w 8-bit samples, padded to a multiple of 4.
constexpr std::int64_t stride8(std::int64_t w)
{
  return ((w + 3) / 4) * 4;
}

/// Whole 3-byte pixels in a padded row (w or w + 1).
constexpr std::int64_t pixelsPerRow(std::int64_t w)
{
  return stride24(w) / 3;
}

} // namespace parallaxa::detail
