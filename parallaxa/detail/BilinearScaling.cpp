#include "parallaxa/detail/BilinearScaling.h"

#include "parallaxa/detail/PixelRows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace parallaxa::detail {
namespace {

// Where a destination coordinate falls in the source: its integer part, its
// fraction, and whether the neighbour after it exists.
struct Sample
{
  std::int64_t index;
  float fraction;
  bool inside;
};

std::vector<Sample> samples(int destination, int source)
{
  const float ratio = static_cast<float>(destination) / static_cast<float>(source);
  std::vector<Sample> out(static_cast<std::size_t>(destination));
  for (int j = 0; j < destination; ++j) {
    const float f = static_cast<float>(j) / ratio;
    const int i = static_cast<int>(f);
    // A huge ratio can round the last coordinates onto the source's size.
    out[static_cast<std::size_t>(j)] = {std::min(i, source - 1), f - static_cast<float>(i),
                                        f >= 0.0f && f + 1.0f < static_cast<float>(source)};
  }
  return out;
}

inline unsigned char mix(const unsigned char* p00, const unsigned char* p01,
                         const unsigned char* p10, const unsigned char* p11, int channel, float fx,
                         float fy)
{
  const float left = static_cast<float>(static_cast<int>(
      (1.0f - fy) * static_cast<float>(p00[channel]) + fy * static_cast<float>(p10[channel])));
  const float right = static_cast<float>(static_cast<int>(
      (1.0f - fy) * static_cast<float>(p01[channel]) + fy * static_cast<float>(p11[channel])));
  const int v = static_cast<int>(left * (1.0f - fx) + fx * right);
  return static_cast<unsigned char>(std::clamp(v, 0, 255));
}

} // namespace

void scaleBilinear(const unsigned char* source, int sw, int sh, unsigned char* destination, int dw,
                   int dh, std::int64_t destinationRowBytes)
{
  const std::int64_t sourceRowBytes = stride24(sw);
  const std::vector<Sample> columns = samples(dw, sw);
  const std::vector<Sample> rows = samples(dh, sh);
  for (int i = 0; i < dh; ++i) {
    const Sample& row = rows[static_cast<std::size_t>(i)];
    const unsigned char* top = source + row.index * sourceRowBytes;
    const unsigned char* bottom = top + sourceRowBytes;
    unsigned char* out = destination + i * destinationRowBytes;
    // A zero fraction weighs its neighbour by exactly 0 (and the pixel by
    // exactly 1), so those mixes are the plain pixel values: the same bytes.
    const bool onSourceRow = row.fraction == 0.0f;
    for (int j = 0; j < dw; ++j, out += 3) {
      const Sample& column = columns[static_cast<std::size_t>(j)];
      const unsigned char* p00 = top + column.index * 3;
      if (!(row.inside && column.inside) || (onSourceRow && column.fraction == 0.0f)) {
        std::memcpy(out, p00, 3);
        continue;
      }
      const unsigned char* p10 = onSourceRow ? p00 : bottom + column.index * 3;
      for (int channel = 0; channel < 3; ++channel)
        out[channel] = mix(p00, p00 + 3, p10, p10 + 3, channel, column.fraction, row.fraction);
    }
  }
}

} // namespace parallaxa::detail
