/*
 * Builds the second view by searching, for each target pixel, a few columns of the same row for
 * one whose depth fits the shift from there. The three strategies share one routine and differ
 * only in their depth layout and in how they round the comparison. Each row's depth is smoothed
 * before that row is searched.
 */
#include "parallaxa/VX_CPUComputation.h"

#include "parallaxa/detail/PixelRows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace parallaxa {
namespace {

using detail::pixelsPerRow;
using detail::stride24;
using detail::stride8;

// The shift's constants, all in 32-bit floats as the display's tuning was made:
// the view angle s, the search length n and the start offset m.
struct ShiftConstants
{
  int n = 0;
  int m = 0;
  std::array<float, 16> threshold{};

  ShiftConstants()
  {
    // s is about 0.03001 and t about 8.15, which gives n = 8 and m = 2. The thresholds then fall
    // by about 33.3 a step: 255, 221.7, 188.4 and so on to 21.7.
    const float s = static_cast<float>(std::tan(0.03));
    const float t = s * 255.0f + 0.5f;
    n = static_cast<int>(std::fabs(t));
    m = static_cast<int>(t * 0.25f);
    for (int k = 0; k < n; ++k)
      threshold[static_cast<std::size_t>(k)] = 255.0f - static_cast<float>(k) / std::fabs(s);
    // No sample is below 0, so a search that gets this far ends here and k never passes n.
    threshold[static_cast<std::size_t>(n)] = 0.0f;
  }
};

const ShiftConstants& constants()
{
  static const ShiftConstants c;
  return c;
}

constexpr int kSmoothingStep = 10;

enum class DepthTest {
  Exact,     // d − r ≥ 0
  Truncated, // trunc(d − r) ≥ 0
};

// Depth samples of a row: in the first byte of each 3-byte pixel, or bytes.
struct DepthRows
{
  std::int64_t rowBytes;
  std::int64_t sampleStep;
  std::int64_t samples;
};

template <DepthTest test> bool deep(int d, float r)
{
  // With d = 221 and r = 221.68 the difference is -0.68: Exact rejects it, while Truncated cuts it
  // to 0 and accepts.
  const float difference = static_cast<float>(d) - r;
  if constexpr (test == DepthTest::Exact)
    return difference >= 0.0f;
  else
    return static_cast<int>(difference) >= 0;
}

template <DepthTest test>
void synthesise(const unsigned char* image, unsigned char* depth, unsigned char* view, int width,
                int height, const DepthRows& rows)
{
  const ShiftConstants& c = constants();
  const std::int64_t rowBytes = stride24(width);
  const std::int64_t pixels = pixelsPerRow(width);
  const std::int64_t lastDepth = rows.samples - 1;

  for (std::int64_t y = 0; y < height; ++y) {
    unsigned char* d = depth + y * rows.rowBytes;
    // Runs left to right on values already lowered, so 200, 50, 50, 50 becomes 200, 190, 180, 170.
    // A second run over the same map changes nothing.
    for (std::int64_t x = 1; x < rows.samples; ++x) {
      const int left = d[(x - 1) * rows.sampleStep];
      if (left - d[x * rows.sampleStep] > kSmoothingStep)
        d[x * rows.sampleStep] = static_cast<unsigned char>(left - kSmoothingStep);
    }

    const unsigned char* a = image + y * rowBytes;
    unsigned char* s = view + y * rowBytes;
    for (std::int64_t x = 0; x < pixels; ++x) {
      // Pixels without a source take the image's very first pixel, also in
      // later rows.
      const unsigned char* source = image;
      std::int64_t k = 0;
      // Starts m columns to the right, where only the greatest depth passes, and relaxes the
      // threshold with each step left. Depth 255 is taken from x + 2, depth 200 from x itself,
      // depth 0 from x - 6. Column 0 is not tested, so near the left edge the search can end
      // without a source.
      for (std::int64_t column = x + c.m; column > 0; --column, ++k) {
        // x + m can pass the row's end. Depth and image are clamped apart because their padded
        // rows may differ in length.
        const int sample = d[std::min(column, lastDepth) * rows.sampleStep];
        if (deep<test>(sample, c.threshold[static_cast<std::size_t>(k)])) {
          source = a + std::min(column, pixels - 1) * 3;
          break;
        }
      }
      std::memcpy(s + x * 3, source, 3);
    }
  }
}

DepthRows pixelDepth(int width)
{
  return {stride24(width), 3, pixelsPerRow(width)};
}

} // namespace

void VX_CPULR2DD::compute(const unsigned char* image, unsigned char* depth, unsigned char* view,
                          int width, int height, int)
{
  synthesise<DepthTest::Exact>(image, depth, view, width, height, pixelDepth(width));
}

void VX_CPUTB2DD::compute(const unsigned char* image, unsigned char* depth, unsigned char* view,
                          int width, int height, int)
{
  synthesise<DepthTest::Truncated>(image, depth, view, width, height, pixelDepth(width));
}

void VX_CPUSLR2DD::compute(const unsigned char* image, unsigned char* depth, unsigned char* view,
                           int width, int height, int)
{
  synthesise<DepthTest::Truncated>(image, depth, view, width, height,
                                   {stride8(width), 1, stride8(width)});
}

} // namespace parallaxa
