/*
 * Packs and unpacks integers through two tables holding one routine per width. The public
 * functions check width and range sizes, then jump to the routine, which itself tests no sizes.
 * Both directions move the smaller of two amounts per step, the bits left in the value and those
 * left in the byte, so a value may straddle bytes.
 */
#include "posekit/foundation/NbitsPacking.h"

#include "posekit/foundation/ContractCheck.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace ov::tools::detail {
namespace {

// One routine per width: with the width a constant, the shifts and masks of the
// inner loops are constants too.
template <unsigned Bits>
void packFixed(const int* first, const int* last, std::uint8_t* out)
{
  // Computed in 64 bits so that width 32 does not overflow; width 4 gives -8 to 7.
  constexpr std::int64_t min_value = -(std::int64_t{1} << (Bits - 1));
  constexpr std::int64_t max_value = (std::int64_t{1} << (Bits - 1)) - 1;
  // Width 32 is a case of its own because shifting a 32-bit value by 32 is undefined.
  constexpr std::uint32_t mask =
      Bits == 32 ? std::numeric_limits<std::uint32_t>::max() : (std::uint32_t{1} << Bits) - 1u;

  unsigned avail = 8;
  std::uint8_t current = 0;
  for (; first != last; ++first) {
    const std::int64_t fv = *first;
    OV_CHECKCONDITION(fv >= min_value && fv <= max_value);
    const std::uint32_t a = static_cast<std::uint32_t>(*first) & mask;
    unsigned remaining = Bits;
    while (remaining > 0) {
      const unsigned d = std::min(remaining, avail);
      // Takes the highest d bits not yet written. With 5 bits, -3 (11101) fills the top of the
      // first byte; 6 (00110) adds its leading 001, giving 0xE9, and its last bits 10 start the
      // next byte, 0x80.
      const std::uint32_t chunk = (a >> (remaining - d)) & ((1u << d) - 1u);
      current = static_cast<std::uint8_t>(current | (chunk << (avail - d)));
      avail -= d;
      remaining -= d;
      if (avail == 0) {
        *out++ = current;
        current = 0;
        avail = 8;
      }
    }
  }
  // Flushes a partly filled byte only. Empty input, or values ending on a byte boundary, write
  // nothing more, which keeps to the computed size.
  if (avail < 8)
    *out = current;
}

template <unsigned Bits>
void unpackFixed(std::uint32_t size, const std::uint8_t* in, int* out)
{
  constexpr std::uint32_t mask =
      Bits == 32 ? std::numeric_limits<std::uint32_t>::max() : (std::uint32_t{1} << Bits) - 1u;
  constexpr std::uint32_t sign_bit = std::uint32_t{1} << (Bits - 1);

  std::uint32_t value = 0;
  unsigned to_be_unpacked = Bits;
  std::uint32_t n_pop = 0;
  // Testing the count before each read means size 0 touches no input; the same test in the inner
  // loop keeps padding bits from being decoded as further values.
  while (n_pop < size) {
    const unsigned byte = *in++;
    unsigned unread = 8;
    while (unread > 0 && n_pop < size) {
      const unsigned k = std::min(to_be_unpacked, unread);
      const std::uint32_t chunk = (byte >> (unread - k)) & ((1u << k) - 1u);
      value |= chunk << (to_be_unpacked - k);
      to_be_unpacked -= k;
      unread -= k;
      if (to_be_unpacked == 0) {
        // Fills the upper bits of a negative value: with 5 bits, 11101 becomes 0xFFFFFFFD, which
        // is -3. At width 32 there are none to fill.
        if constexpr (Bits < 32) {
          if (value & sign_bit)
            value |= ~mask;
        }
        out[n_pop++] = static_cast<int>(value);
        value = 0;
        to_be_unpacked = Bits;
      }
    }
  }
}

using PackFn = void (*)(const int*, const int*, std::uint8_t*);
using UnpackFn = void (*)(std::uint32_t, const std::uint8_t*, int*);

template <unsigned... I>
constexpr std::array<PackFn, sizeof...(I)> packTable(std::integer_sequence<unsigned, I...>)
{
  return {&packFixed<I + kNbitsMinWidth>...};
}

template <unsigned... I>
constexpr std::array<UnpackFn, sizeof...(I)> unpackTable(std::integer_sequence<unsigned, I...>)
{
  return {&unpackFixed<I + kNbitsMinWidth>...};
}

using Widths = std::make_integer_sequence<unsigned, kNbitsMaxWidth - kNbitsMinWidth + 1>;
constexpr auto kPack = packTable(Widths{});
constexpr auto kUnpack = unpackTable(Widths{});

bool supportedWidth(unsigned bits) { return bits >= kNbitsMinWidth && bits <= kNbitsMaxWidth; }

} // namespace

void nbitsPack(unsigned bits, std::span<const int> values, std::span<std::uint8_t> out)
{
  // Must precede the table access: for width 0 or 1 the unsigned subtraction there would wrap
  // around.
  if (!supportedWidth(bits))
    OV_CHECKCONDITION(false);
  // Checked before the narrowing cast below, which would turn 2^32 values into 0 and so ask for no
  // output space.
  OV_PRECONDITION(values.size() <= std::numeric_limits<std::uint32_t>::max());
  OV_PRECONDITION(out.size() >=
                  nbitsPackedByteSize(bits, static_cast<std::uint32_t>(values.size())));
  kPack[bits - kNbitsMinWidth](values.data(), values.data() + values.size(), out.data());
}

std::vector<std::uint8_t> nbitsPack(unsigned bits, const std::vector<int>& values)
{
  if (!supportedWidth(bits))
    OV_CHECKCONDITION(false);
  OV_PRECONDITION(values.size() <= std::numeric_limits<std::uint32_t>::max());
  std::vector<std::uint8_t> out(
      nbitsPackedByteSize(bits, static_cast<std::uint32_t>(values.size())));
  nbitsPack(bits, values, out);
  return out;
}

void nbitsUnpack(unsigned bits, std::uint32_t size, std::span<const std::uint8_t> in,
                 std::span<int> out)
{
  if (!supportedWidth(bits))
    OV_CHECKCONDITION(false);
  OV_PRECONDITION(in.size() >= nbitsPackedByteSize(bits, size));
  OV_PRECONDITION(out.size() >= size);
  kUnpack[bits - kNbitsMinWidth](size, in.data(), out.data());
}

} // namespace ov::tools::detail
