#pragma once
// Window variance from an integral and a squared integral image: for every
// position of a w x h window, (sum of squares) / n - mean^2 with n = w * h,
// the normalisation of the boosted cascades' rectangle features (Viola and
// Jones 2001).
//
// The tables are bordered integrals (Integral.h); sum and sq point at the top-
// left corner that the first window reads (the integral pixel above and left of
// its first pixel), and the call reads (cols + w) x (rows + h) corners of each
// from there. dst receives cols x rows values, window (j, i) at dst row i,
// column j. Per window:
//
//   S, Q  by the corner rule, S in wrapping 32-bit arithmetic, Q likewise for a
//         32-bit squared table (every squared window sum must fit 31 bits) or
//         in double for a double one
//   inv   = 1 / float(w * h) divided in double, rounded to float
//   mean  = float(S) * inv, rounded to float
//   V     = float(Q) * inv - mean^2, the products formed in double from the float
//           operands, rounded to float
//
// Flat windows give 0 or values of a few units in the last place of either
// sign, stored as they are: a caller that takes a square root clamps at 0 first.
// Every SIMD level gives the same bits.
//
// kStatusNullPointer; kStatusSizeError for an empty region; kStatusBadArgument
// for an empty window. Reentrant.

#include "posekit/image/primitives/SimdLevel.h"

#include <cstdint>

namespace ov::image::primitives {

int windowVariance32s32s(const std::int32_t* sum, std::int32_t sum_step, const std::int32_t* sq,
                         std::int32_t sq_step, std::int32_t cols, std::int32_t rows, std::int32_t w,
                         std::int32_t h, float* dst, std::int32_t dst_step,
                         SimdLevel simd) noexcept;

int windowVariance32s64f(const std::int32_t* sum, std::int32_t sum_step, const double* sq,
                         std::int32_t sq_step, std::int32_t cols, std::int32_t rows, std::int32_t w,
                         std::int32_t h, float* dst, std::int32_t dst_step,
                         SimdLevel simd) noexcept;

} // namespace ov::image::primitives
