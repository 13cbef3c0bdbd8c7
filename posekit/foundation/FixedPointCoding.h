#pragma once
// Fixed-point coding of the compact real arrays in model files: an integer q
// of width `bits` stands for q / D × scale + offset with D = 2^(bits-1) - 1, so
// the largest magnitude ±D maps exactly onto offset ± scale. The encoder takes
// the value of largest magnitude as the offset (its origin) and the spread of
// the values as the scale (its range), so that value is kept exactly.
//
// Reentrant: no state of its own.

#include "posekit/foundation/ContractCheck.h"

#include <cmath>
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

/// Encodes [first, last) with the width `bits`, writing one integer code per value to `out`
/// and returning the decoder's offset and scale as `origin` and `range`:
/// origin is the value of largest magnitude (the largest value on a tie of magnitudes),
/// range = largest - smallest rounded to float, and each code is (v - origin) × D / range
/// truncated toward zero (v - origin rounded to float first, the rest in double), so the
/// origin gets code 0 and every other value decodes to one moved toward the origin by less
/// than range / D. Values that are all equal (range 0) all get code 0. An empty sequence
/// gives origin 0 and range 0.
/// - requires: 2 <= bits <= 24, else the check condition "false" fails and nothing is written;
/// - requires: every value and the range finite (the codes of others are undefined);
/// - requires: `out` has room for std::distance(first, last) values of an integer type that
///   holds -D .. D.
template <class InputIt, class OutputIt>
void encodeFixedPointPreserveMaxAbs(unsigned bits, InputIt first, InputIt last, OutputIt out,
                                    float& origin, float& range)
{
  if (bits < kFixedPointMinWidth || bits > kFixedPointMaxWidth)
    OV_CHECKCONDITION(false);
  origin = 0.0f;
  range = 0.0f;
  if (first == last)
    return;
  float smallest = *first;
  float largest = smallest;
  for (InputIt it = first; it != last; ++it) {
    const float v = *it;
    OV_PRECONDITION(std::isfinite(v));
    if (v < smallest)
      smallest = v;
    else if (v > largest)
      largest = v;
  }
  origin = std::fabs(largest) >= std::fabs(smallest) ? largest : smallest;
  range = largest - smallest;
  OV_PRECONDITION(std::isfinite(range));
  const double divisor = static_cast<double>((std::uint32_t{1} << (bits - 1)) - 1u);
  const double range_d = static_cast<double>(range);
  using Code = typename std::iterator_traits<OutputIt>::value_type;
  for (; first != last; ++first, ++out) {
    if (range == 0.0f) {
      *out = 0;
      continue;
    }
    const float d = static_cast<float>(static_cast<double>(*first) - static_cast<double>(origin));
    // |d| <= range, so the quotient lies in -D .. D and the conversion is exact.
    *out = static_cast<Code>(std::trunc(static_cast<double>(d) * divisor / range_d));
  }
}

/// Encodes all of `values` into `codes` (resized to match); see the iterator form.
inline void encodeFixedPointPreserveMaxAbs(unsigned bits, const std::vector<float>& values,
                                           std::vector<int>& codes, float& origin, float& range)
{
  if (bits < kFixedPointMinWidth || bits > kFixedPointMaxWidth)
    OV_CHECKCONDITION(false);
  codes.resize(values.size());
  encodeFixedPointPreserveMaxAbs(bits, values.begin(), values.end(), codes.begin(), origin, range);
}

} // namespace ov::stats::detail
