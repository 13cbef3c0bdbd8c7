#pragma once
// SSE2 rows of the bordered integral images (Integral.h): whole blocks of 16
// pixels from the start of a row, the rest left to the scalar row step, with
// the same bits. x86 builds only.

#include <cstdint>

#if defined(__SSE2__)

namespace ov::image::primitives::sse2 {

/// Pixels 0 .. 16k - 1 of one row, the tables pointing at column 1 (as
/// detail::sqrIntegralRow); returns 16k, the largest such count within cols, and the running
/// sums after it. Wrapping 32-bit squared sums.
std::int32_t sqrIntegralRow32s32s(const std::uint8_t* src, const std::uint32_t* sum_above,
                                  std::uint32_t* sum, const std::uint32_t* sq_above,
                                  std::uint32_t* sq, std::int32_t cols, std::uint32_t& row_sum,
                                  std::uint32_t& row_sq) noexcept;

/// The same with exact double squared sums. - requires: cols * 255^2 <= INT32_MAX, so that
/// the running sum of squares fits the signed lanes it is converted from.
std::int32_t sqrIntegralRow32s64f(const std::uint8_t* src, const std::uint32_t* sum_above,
                                  std::uint32_t* sum, const double* sq_above, double* sq,
                                  std::int32_t cols, std::uint32_t& row_sum,
                                  std::uint32_t& row_sq) noexcept;

} // namespace ov::image::primitives::sse2

#endif
