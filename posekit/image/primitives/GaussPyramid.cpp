/*
 * Halves or doubles an image with the separable 5-tap kernel [1 4 6 4 1], mirroring at the edges.
 * The public functions only fix the direction and pixel type; step then checks the arguments and
 * selects a routine for the type, direction and channel count. The integer routines sum columns
 * first into a single padded 16-bit row, then sum along that row and round once at the end. The
 * float routines filter along rows first and keep the results in a small ring, since neighbouring
 * output rows share source rows. Both work in the caller's buffer, whose layout must agree with
 * bufferBytes.
 */
#include "posekit/image/primitives/GaussPyramid.h"

#include "posekit/image/detail/PixelLoops.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace ov::image::primitives {

using ov::image::detail::regionStatus;
using ov::image::detail::rowOf;

namespace {

// Index i of an axis of n mirrored without repeating the edge; one pixel repeats.
std::int32_t reflect101(std::int32_t i, std::int32_t n) noexcept
{
  // A single pixel would make the period 0 and the remainder below a division by zero.
  if (n == 1)
    return 0;
  // For n = 5 the period is 8: index -2 becomes 6 and then 8 - 6 = 2, while index 5 becomes 8 - 5
  // = 3. The remainder handles indices several periods away, which short axes need.
  const std::int32_t period = 2 * (n - 1);
  i %= period;
  if (i < 0)
    i += period;
  return i < n ? i : period - i;
}

// The source column that an up step's zero grid reads at grid column g (always even after
// mirroring, as the period 2 (2n - 1) keeps the parity).
std::int32_t upSourceIndex(std::int32_t g, std::int32_t n) noexcept
{
  // The callers pass even g only, so the halving is exact. With n = 4 the grid has 8 columns and
  // period 14: g = -2 mirrors to 2 and reads source 1, g = 8 mirrors to 6 and reads source 3. The
  // first edge thus skips the edge pixel, while the last one repeats it.
  return reflect101(g, 2 * n) / 2;
}

std::int32_t halfUp(std::int32_t n) noexcept
{
  // Size of a halved axis, odd sizes rounded up: 5 gives 3 and 4 gives 2. The 64-bit sum keeps n +
  // 1 from overflowing.
  return static_cast<std::int32_t>((std::int64_t{n} + 1) / 2);
}

// Bytes of the row buffers, or -1 past what a 32-bit size holds.
std::int64_t bufferBytes(bool down, std::int32_t cols, PyramidDataType type, int channels) noexcept
{
  // The count stays in 64 bits, and bufferSize and checkArguments compare it with the 32-bit limit
  // themselves.
  const std::int64_t c = cols;
  // Float needs one padded source row plus the ring: five half-width rows down, three double-width
  // rows up. With 8 columns and one channel that is 12 + 20 = 32 floats down and 10 + 48 = 58 up.
  // A change to the ring lengths or margins in downFloat or upFloat must be made here too.
  if (type == PyramidDataType::k32f) {
    const std::int64_t floats =
        down ? (c + 4) + 5 * std::int64_t{halfUp(cols)} : (c + 2) + 3 * 2 * c;
    return floats * channels * 4;
  }
  // Integers need just one padded row of 16-bit column sums, with a margin of two pixels per side
  // down and one up.
  return (down ? c + 4 : c + 2) * channels * 2;
}

int bufferSize(bool down, std::int32_t cols, PyramidDataType type, int channels,
               std::int32_t* size) noexcept
{
  // On any failure *size keeps its old value.
  if (size == nullptr)
    return kStatusNullPointer;
  if (cols <= 0)
    return kStatusSizeError;
  if (channels != 1 && channels != 3)
    return kStatusBadArgument;
  const std::int64_t bytes = bufferBytes(down, cols, type, channels);
  if (bytes > std::numeric_limits<std::int32_t>::max())
    return kStatusSizeError;
  *size = static_cast<std::int32_t>(bytes);
  return kStatusOk;
}

template <class T>
int checkArguments(const T* src, const T* dst, const std::uint8_t* buffer, std::int32_t cols,
                   std::int32_t rows, int channels, bool down) noexcept
{
  // Runs first so that the size arithmetic below works on a checked region; the buffer is tested
  // along with the images.
  if (const int status = regionStatus(cols, rows, src, dst, buffer); status != kStatusOk)
    return status;
  if (channels != 1 && channels != 3)
    return kStatusBadArgument;
  // Derives the type from T, so the size computed here follows the same formula as the one the
  // caller asked for.
  constexpr PyramidDataType type = std::is_same_v<T, float>         ? PyramidDataType::k32f
                                   : std::is_same_v<T, std::int8_t> ? PyramidDataType::k8s
                                                                    : PyramidDataType::k8u;
  if (bufferBytes(down, cols, type, channels) > std::numeric_limits<std::int32_t>::max())
    return kStatusSizeError;
  // An up step writes rows of 2 * cols * channels values; this bound keeps that count within 32
  // bits.
  if (!down && cols > std::numeric_limits<std::int32_t>::max() / 2 / channels)
    return kStatusSizeError;
  return kStatusOk;
}

// Fills the pixels [-left, 0) and [cols, cols + right) of a padded row from the columns that
// index maps them to.
template <int Ch, class V, class Index>
void fillMargins(V* row, std::int32_t cols, int left, int right, Index index) noexcept
{
  // The sources are pixels of the same row, so [0, cols) must be filled before the call and index
  // must return a column in that range. Copying whole pixels keeps the channels in order.
  for (int c = -left; c < 0; ++c)
    std::memcpy(row + c * Ch, row + index(c) * Ch, sizeof(V) * Ch);
  for (int c = cols; c < cols + right; ++c)
    std::memcpy(row + std::ptrdiff_t{c} * Ch, row + std::ptrdiff_t{index(c)} * Ch, sizeof(V) * Ch);
}

// The rounded quotient of an exact sum by 2^shift, halves away from zero.
template <class T, int Shift> T roundedSum(int sum) noexcept
{
  // The signed branch negates before shifting because a right shift rounds a negative number down:
  // with Shift = 8, -384 (-1.5) gives -(512 >> 8) = -2, mirroring +384, which gives 2. No clamp is
  // needed, since the kernel weights add up to 2^Shift and the quotient stays in the range of T.
  constexpr int half = 1 << (Shift - 1);
  if constexpr (std::is_unsigned_v<T>)
    return static_cast<T>((sum + half) >> Shift);
  else
    return static_cast<T>(sum >= 0 ? (sum + half) >> Shift : -((-sum + half) >> Shift));
}

// Integers: the column pass first (its rows are contiguous), the row pass on its sums; the
// sums are exact, so the order leaves the result unchanged.
template <class T, int Ch>
void downInteger(const T* src, std::int32_t src_step, T* dst, std::int32_t dst_step,
                 std::int32_t cols, std::int32_t rows, std::int16_t* buffer) noexcept
{
  const std::int32_t dst_cols = halfUp(cols);
  const std::int32_t dst_rows = halfUp(rows);
  const std::ptrdiff_t n = std::ptrdiff_t{cols} * Ch;
  // Starts two pixels into the buffer so that the left margin has valid negative indices.
  std::int16_t* v = buffer + 2 * Ch;
  for (std::int32_t j = 0; j < dst_rows; ++j) {
    // Output row j is centred on source row 2j. For j = 0 the five rows are 2, 1, 0, 1, 2 if the
    // image has at least three. Later output rows read some of these source rows again, so dst
    // must not overlap src.
    const T* r0 = rowOf(src, src_step, reflect101(2 * j - 2, rows));
    const T* r1 = rowOf(src, src_step, reflect101(2 * j - 1, rows));
    const T* r2 = rowOf(src, src_step, reflect101(2 * j, rows));
    const T* r3 = rowOf(src, src_step, reflect101(2 * j + 1, rows));
    const T* r4 = rowOf(src, src_step, reflect101(2 * j + 2, rows));
    // The weights add up to 16, so a column sum is at most 16 * 255 = 4080 and fits 16 bits; the
    // row pass can reach 65280 and is therefore summed in int.
    for (std::ptrdiff_t i = 0; i < n; ++i)
      v[i] = static_cast<std::int16_t>(r0[i] + 4 * r1[i] + 6 * r2[i] + 4 * r3[i] + r4[i]);
    // The last output column is centred on cols - 1 or cols - 2 and reads two pixels further. For
    // cols = 5, x = 2 reads columns 2 to 6, and 5 and 6 are mirrored to 3 and 2.
    fillMargins<Ch>(v, cols, 2, 2, [cols](std::int32_t c) { return reflect101(c, cols); });
    T* out = rowOf(dst, dst_step, j);
    for (std::int32_t x = 0; x < dst_cols; ++x)
      for (int k = 0; k < Ch; ++k) {
        const std::int16_t* p = v + std::ptrdiff_t{2} * x * Ch + k;
        const int sum = p[-2 * Ch] + 4 * p[-Ch] + 6 * p[0] + 4 * p[Ch] + p[2 * Ch];
        out[std::ptrdiff_t{x} * Ch + k] = roundedSum<T, 8>(sum);
      }
  }
}

template <class T, int Ch>
void upInteger(const T* src, std::int32_t src_step, T* dst, std::int32_t dst_step,
               std::int32_t cols, std::int32_t rows, std::int16_t* buffer) noexcept
{
  // Treats the source as a grid of twice the size with zeros at the odd positions. An even output
  // position then meets only the taps 1, 6, 1 and an odd one only 4, 4. Either set adds up to 8,
  // hence the shift of 6 for both passes: a flat 10 gives 80, then 640, then (640 + 32) >> 6 = 10.
  const std::ptrdiff_t n = std::ptrdiff_t{cols} * Ch;
  std::int16_t* v = buffer + Ch;
  for (std::int32_t y = 0; y < 2 * rows; ++y) {
    if (y % 2 == 0) { // grid rows y - 2, y, y + 2 with weights 1, 6, 1
      const T* a = rowOf(src, src_step, upSourceIndex(y - 2, rows));
      const T* b = rowOf(src, src_step, upSourceIndex(y, rows));
      const T* c = rowOf(src, src_step, upSourceIndex(y + 2, rows));
      for (std::ptrdiff_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>(a[i] + 6 * b[i] + c[i]);
    } else { // grid rows y - 1 and y + 1 with weights 4, 4
      const T* a = rowOf(src, src_step, upSourceIndex(y - 1, rows));
      const T* b = rowOf(src, src_step, upSourceIndex(y + 1, rows));
      for (std::ptrdiff_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>(4 * (a[i] + b[i]));
    }
    // Margins follow the doubled grid, not the source row: the left one copies column 1 (column 0
    // if it is the only one), the right one the last column.
    fillMargins<Ch>(v, cols, 1, 1,
                    [cols](std::int32_t c) { return upSourceIndex(2 * c, cols); });
    T* out = rowOf(dst, dst_step, y);
    for (std::int32_t x = 0; x < cols; ++x)
      for (int k = 0; k < Ch; ++k) {
        // Each source pixel yields two output pixels: 2x on the pixel itself and 2x + 1 halfway to
        // its right neighbour, which for the last x is the margin.
        const std::int16_t* p = v + std::ptrdiff_t{x} * Ch + k;
        out[std::ptrdiff_t{2} * x * Ch + k] = roundedSum<T, 6>(p[-Ch] + 6 * p[0] + p[Ch]);
        out[(std::ptrdiff_t{2} * x + 1) * Ch + k] = roundedSum<T, 6>(4 * (p[0] + p[Ch]));
      }
  }
}

// Float: the row pass into a ring of rows, then the column pass. The rows one destination
// row needs lie within 5 (down) or 3 (up) consecutive source rows, so a ring slot chosen by
// the row index modulo the ring's length never holds a row still needed.
template <int Ch>
void downFloat(const float* src, std::int32_t src_step, float* dst, std::int32_t dst_step,
               std::int32_t cols, std::int32_t rows, float* buffer) noexcept
{
  const std::int32_t dst_cols = halfUp(cols);
  const std::int32_t dst_rows = halfUp(rows);
  const std::ptrdiff_t width = std::ptrdiff_t{dst_cols} * Ch;
  // The buffer holds the padded row first, two margin pixels on each side, and the five ring rows
  // after it.
  float* padded = buffer + 2 * Ch;
  float* ring = buffer + (std::ptrdiff_t{cols} + 4) * Ch;
  // Source row held by each slot. Row indices are never negative, so -1 matches none and the first
  // request fills the slot.
  std::int32_t tags[5] = {-1, -1, -1, -1, -1};
  // Returns source row r filtered and halved along its length, computing it only if its slot holds
  // another row. The pointer stays valid until a row with the same remainder by 5 replaces it.
  const auto rowPass = [&](std::int32_t r) -> const float* {
    float* slot = ring + (r % 5) * width;
    if (tags[r % 5] == r)
      return slot;
    // The row is copied because the filter needs margins that the source does not have.
    std::memcpy(padded, rowOf(src, src_step, r), sizeof(float) * Ch * std::size_t(cols));
    fillMargins<Ch>(padded, cols, 2, 2, [cols](std::int32_t c) { return reflect101(c, cols); });
    for (std::int32_t x = 0; x < dst_cols; ++x)
      for (int k = 0; k < Ch; ++k) {
        // The parentheses fix the order of the additions, on which float rounding depends. The
        // factor 0.0625 = 1 / 16 normalises each pass by itself.
        const float* p = padded + std::ptrdiff_t{2} * x * Ch + k;
        slot[std::ptrdiff_t{x} * Ch + k] =
            ((((p[-2 * Ch] + 4.0f * p[-Ch]) + 6.0f * p[0]) + 4.0f * p[Ch]) + p[2 * Ch]) * 0.0625f;
      }
    tags[r % 5] = r;
    return slot;
  };
  // Away from the edges, each output row needs only two new source rows: j = 1 uses rows 0 to 4
  // and j = 2 uses 2 to 6, where 5 and 6 take the slots of 0 and 1.
  for (std::int32_t j = 0; j < dst_rows; ++j) {
    const float* h0 = rowPass(reflect101(2 * j - 2, rows));
    const float* h1 = rowPass(reflect101(2 * j - 1, rows));
    const float* h2 = rowPass(reflect101(2 * j, rows));
    const float* h3 = rowPass(reflect101(2 * j + 1, rows));
    const float* h4 = rowPass(reflect101(2 * j + 2, rows));
    float* out = rowOf(dst, dst_step, j);
    for (std::ptrdiff_t i = 0; i < width; ++i)
      out[i] = ((((h0[i] + 4.0f * h1[i]) + 6.0f * h2[i]) + 4.0f * h3[i]) + h4[i]) * 0.0625f;
  }
}

template <int Ch>
void upFloat(const float* src, std::int32_t src_step, float* dst, std::int32_t dst_step,
             std::int32_t cols, std::int32_t rows, float* buffer) noexcept
{
  // A ring row is as wide as the destination, since the row pass already doubles the columns.
  const std::ptrdiff_t width = std::ptrdiff_t{2} * cols * Ch;
  float* padded = buffer + Ch;
  float* ring = buffer + (std::ptrdiff_t{cols} + 2) * Ch;
  std::int32_t tags[3] = {-1, -1, -1};
  // Same caching as in downFloat with three slots; the filtered row has two output pixels per
  // source pixel.
  const auto rowPass = [&](std::int32_t r) -> const float* {
    float* slot = ring + (r % 3) * width;
    if (tags[r % 3] == r)
      return slot;
    std::memcpy(padded, rowOf(src, src_step, r), sizeof(float) * Ch * std::size_t(cols));
    fillMargins<Ch>(padded, cols, 1, 1,
                    [cols](std::int32_t c) { return upSourceIndex(2 * c, cols); });
    for (std::int32_t x = 0; x < cols; ++x)
      for (int k = 0; k < Ch; ++k) {
        // Both tap sets add up to 8, so 0.125 normalises this pass, and the column pass below does
        // the same.
        const float* p = padded + std::ptrdiff_t{x} * Ch + k;
        slot[std::ptrdiff_t{2} * x * Ch + k] = ((p[-Ch] + 6.0f * p[0]) + p[Ch]) * 0.125f;
        slot[(std::ptrdiff_t{2} * x + 1) * Ch + k] = (4.0f * p[0] + 4.0f * p[Ch]) * 0.125f;
      }
    tags[r % 3] = r;
    return slot;
  };
  // An odd row usually finds its two source rows in the ring: y = 2 loads rows 0, 1 and 2, y = 3
  // reuses 1 and 2, and y = 4 adds row 3 in place of row 0.
  for (std::int32_t y = 0; y < 2 * rows; ++y) {
    float* out = rowOf(dst, dst_step, y);
    if (y % 2 == 0) {
      const float* a = rowPass(upSourceIndex(y - 2, rows));
      const float* b = rowPass(upSourceIndex(y, rows));
      const float* c = rowPass(upSourceIndex(y + 2, rows));
      for (std::ptrdiff_t i = 0; i < width; ++i)
        out[i] = ((a[i] + 6.0f * b[i]) + c[i]) * 0.125f;
    } else {
      const float* a = rowPass(upSourceIndex(y - 1, rows));
      const float* b = rowPass(upSourceIndex(y + 1, rows));
      for (std::ptrdiff_t i = 0; i < width; ++i)
        out[i] = (4.0f * a[i] + 4.0f * b[i]) * 0.125f;
    }
  }
}

template <class T>
int step(bool down, const T* src, std::int32_t src_step, T* dst, std::int32_t dst_step,
         std::int32_t cols, std::int32_t rows, int channels, std::uint8_t* buffer) noexcept
{
  // The routines below check nothing themselves, so this has to pass first. It also leaves 3 as
  // the only channel count besides 1.
  if (const int status = checkArguments(src, dst, buffer, cols, rows, channels, down);
      status != kStatusOk)
    return status;
  if constexpr (std::is_same_v<T, float>) {
    // The buffer comes as bytes but is used as float here, so it must be aligned for float.
    auto* b = reinterpret_cast<float*>(buffer);
    if (down)
      channels == 1 ? downFloat<1>(src, src_step, dst, dst_step, cols, rows, b)
                    : downFloat<3>(src, src_step, dst, dst_step, cols, rows, b);
    else
      channels == 1 ? upFloat<1>(src, src_step, dst, dst_step, cols, rows, b)
                    : upFloat<3>(src, src_step, dst, dst_step, cols, rows, b);
  } else {
    // The integer routines use the buffer as 16-bit values and need alignment for those.
    auto* b = reinterpret_cast<std::int16_t*>(buffer);
    if (down)
      channels == 1 ? downInteger<T, 1>(src, src_step, dst, dst_step, cols, rows, b)
                    : downInteger<T, 3>(src, src_step, dst, dst_step, cols, rows, b);
    else
      channels == 1 ? upInteger<T, 1>(src, src_step, dst, dst_step, cols, rows, b)
                    : upInteger<T, 3>(src, src_step, dst, dst_step, cols, rows, b);
  }
  return kStatusOk;
}

} // namespace

// src_cols is the width of the larger image here, the one being halved.
int pyrDownGauss5x5BufferSize(std::int32_t src_cols, PyramidDataType type, int channels,
                              std::int32_t* size) noexcept
{
  return bufferSize(true, src_cols, type, channels, size);
}

// src_cols is the width before doubling; the formula accounts for the wider output rows.
int pyrUpGauss5x5BufferSize(std::int32_t src_cols, PyramidDataType type, int channels,
                            std::int32_t* size) noexcept
{
  return bufferSize(false, src_cols, type, channels, size);
}

int pyrDownGauss5x5_8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                       std::int32_t dst_step, std::int32_t src_cols, std::int32_t src_rows,
                       int channels, std::uint8_t* buffer) noexcept
{
  return step(true, src, src_step, dst, dst_step, src_cols, src_rows, channels, buffer);
}

// T is deduced as std::int8_t, so roundedSum takes its signed branch and halves move away from
// zero.
int pyrDownGauss5x5_8s(const std::int8_t* src, std::int32_t src_step, std::int8_t* dst,
                       std::int32_t dst_step, std::int32_t src_cols, std::int32_t src_rows,
                       int channels, std::uint8_t* buffer) noexcept
{
  return step(true, src, src_step, dst, dst_step, src_cols, src_rows, channels, buffer);
}

int pyrDownGauss5x5_32f(const float* src, std::int32_t src_step, float* dst,
                        std::int32_t dst_step, std::int32_t src_cols, std::int32_t src_rows,
                        int channels, std::uint8_t* buffer) noexcept
{
  return step(true, src, src_step, dst, dst_step, src_cols, src_rows, channels, buffer);
}

// The destination must hold 2 * src_cols by 2 * src_rows pixels.
int pyrUpGauss5x5_8u(const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
                     std::int32_t dst_step, std::int32_t src_cols, std::int32_t src_rows,
                     int channels, std::uint8_t* buffer) noexcept
{
  return step(false, src, src_step, dst, dst_step, src_cols, src_rows, channels, buffer);
}

int pyrUpGauss5x5_8s(const std::int8_t* src, std::int32_t src_step, std::int8_t* dst,
                     std::int32_t dst_step, std::int32_t src_cols, std::int32_t src_rows,
                     int channels, std::uint8_t* buffer) noexcept
{
  return step(false, src, src_step, dst, dst_step, src_cols, src_rows, channels, buffer);
}

// Results are not rounded to integers or clamped, unlike those of the 8-bit versions.
int pyrUpGauss5x5_32f(const float* src, std::int32_t src_step, float* dst, std::int32_t dst_step,
                      std::int32_t src_cols, std::int32_t src_rows, int channels,
                      std::uint8_t* buffer) noexcept
{
  return step(false, src, src_step, dst, dst_step, src_cols, src_rows, channels, buffer);
}

} // namespace ov::image::primitives
