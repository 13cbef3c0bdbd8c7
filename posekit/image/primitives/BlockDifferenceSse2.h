#pragma once
// SSE2 variant of the 8 x 8 in 16 x 16 block match (BlockDifference.h). x86
// builds only.

#include "posekit/image/primitives/BlockDifference.h"

#include <cstdint>

#if defined(__SSE2__)

namespace ov::image::primitives::sse2 {

/// The 81 sums, sums[dy][dx].
void blockSads8x8In16x16(const std::uint8_t* tpl, std::int32_t tpl_step, const std::uint8_t* window,
                         std::int32_t window_step, std::int32_t sums[9][9]) noexcept;

} // namespace ov::image::primitives::sse2

#endif
