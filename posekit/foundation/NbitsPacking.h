#pragma once
// Dense bit packing of small signed integers, as the model files store their
// large integer arrays: every value takes exactly `bits` bits, most significant
// bit first, bytes filled from bit 7 down to bit 0, no gaps between values, the
// last byte padded with 0 bits.
//
// Reentrant: no state of its own; the caller owns every range.

#include <cstdint>
#include <span>
#include <vector>

namespace ov::tools::detail {

/// Smallest and largest width packing and unpacking support.
inline constexpr unsigned kNbitsMinWidth = 2;
inline constexpr unsigned kNbitsMaxWidth = 32;

/// Bytes that `count` values of width `Bits` take when packed: (count × Bits + 7) / 8.
/// Computed in 64 bits, so the result is exact for every 32-bit count.
template <unsigned Bits>
constexpr std::uint64_t nbitsPackedByteSize(std::uint32_t count)
{
  return (static_cast<std::uint64_t>(count) * Bits + 7u) / 8u;
}

/// Run-time form of nbitsPackedByteSize<Bits>.
constexpr std::uint64_t nbitsPackedByteSize(unsigned bits, std::uint32_t count)
{
  return (static_cast<std::uint64_t>(count) * bits + 7u) / 8u;
}

/// Packs `values` with width `bits` into the start of `out`.
/// - requires: 2 <= bits <= 32, else the check condition "false" fails and nothing is written;
/// - requires: at most 2^32 - 1 values and out.size() >= nbitsPackedByteSize(bits, values.size());
/// - requires: every value lies in -2^(bits-1) .. 2^(bits-1) - 1, else the check condition
///   "fv >= min_value && fv <= max_value" fails when that value is reached (the bytes of the
///   values before it have been written);
/// - ensures: exactly nbitsPackedByteSize(bits, values.size()) bytes of `out` are written.
void nbitsPack(unsigned bits, std::span<const int> values, std::span<std::uint8_t> out);

/// Packs all of `values` and returns the packed bytes.
std::vector<std::uint8_t> nbitsPack(unsigned bits, const std::vector<int>& values);

/// Unpacks `size` values of width `bits` from the start of `in` into the start of `out`,
/// sign-extending each to 32 bits.
/// - requires: 2 <= bits <= 32, else the check condition "false" fails and nothing is read;
/// - requires: in.size() >= nbitsPackedByteSize(bits, size) and out.size() >= size; neither
///   range is read or written beyond its end;
/// - ensures: exactly nbitsPackedByteSize(bits, size) bytes are read and `size` values written.
void nbitsUnpack(unsigned bits, std::uint32_t size, std::span<const std::uint8_t> in,
                 std::span<int> out);

} // namespace ov::tools::detail
