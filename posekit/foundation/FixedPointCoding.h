#pragma once
// Fixed-point decoding of the compact real arrays in model files: an integer q
// of width `bits` stands for q / D × scale + offset with D = 2^(bits-1) - 1, so
// the largest magnitude ±D maps exactly onto offset ± scale.
//
// Reentrant: no state of its own.

#include "posekit/foundation/ContractCheck.h"

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace ov::stats::detail {

/// Smallest and largest width decoding supports (every int of up to 24 bits is exact as float).
inline constexpr unsigned kFixedPointMinWidth = 2;
inline constexpr unsigned kFixedPointMaxWidth = 24;

/// Decodes [first, last) with the width `Bits` fixed, writing one float per integer to `out`.
/// The quotient q / D stays in double precision; the product with `scale` is rounded to float
/// once, then `offset` is added and the sum rounded to float once (the sum of two floats taken
/// in double and rounded once is the correctly rounded single-precision sum).
/// - requires: `out` has room for std::distance(first, last) values.
template <unsigned Bits, class InputIt, class OutputIt>
OutputIt decodeFixedPointPreserveMaxAbsFixed(InputIt first, InputIt last, const float& offset,
                                             const float& scale, OutputIt out)
{
  static_assert(Bits >= kFixedPointMinWidth && Bits <= kFixedPointMaxWidth);
  constexpr double divisor = static_cast<double>((std::uint32_t{1} << (Bits - 1)) - 1u);
  const double scale_d = static_cast<double>(scale);
  const double offset_d = static_cast<double>(offset);
  for (; first != last; ++first, ++out) {
    double q = static_cast<double>(static_cast<float>(*first));
    if constexpr (Bits != 2)
      q /= divisor;
    const float product = static_cast<float>(q * scale_d);
    *out = static_cast<float>(static_cast<double>(product) + offset_d);
  }
  return out;
}

namespace internal {

template <class InputIt, class OutputIt, unsigned... I>
bool decodeDispatch(unsigned bits, InputIt first, InputIt last, const float& offset,
                    const float& scale, OutputIt out, std::integer_sequence<unsigned, I...>)
{
  return ((bits == I + kFixedPointMinWidth
               ? (decodeFixedPointPreserveMaxAbsFixed<I + kFixedPointMinWidth>(first, last, offset,
                                                                               scale, out),
                  true)
               : false) ||
          ...);
}

} // namespace internal

/// Decodes [first, last) with the width `bits`, writing one float per integer to `out`.
/// - requires: 2 <= bits <= 24, else the check condition "false" fails and nothing is written;
/// - requires: `out` has room for std::distance(first, last) values.
template <class InputIt, class OutputIt>
void decodeFixedPointPreserveMaxAbs(unsigned bits, InputIt first, InputIt last,
                                    const float& offset, const float& scale, OutputIt out)
{
  using Widths =
      std::make_integer_sequence<unsigned, kFixedPointMaxWidth - kFixedPointMinWidth + 1>;
  if (!internal::decodeDispatch(bits, first, last, offset, scale, out, Widths{}))
    OV_CHECKCONDITION(false);
}

/// Decodes all of `values`; see the iterator form.
template <class OutputIt>
void decodeFixedPointPreserveMaxAbs(unsigned bits, const std::vector<int>& values,
                                    const float& offset, const float& scale, OutputIt out)
{
  decodeFixedPointPreserveMaxAbs(bits, values.begin(), values.end(), offset, scale, out);
}

} // namespace ov::stats::detail
