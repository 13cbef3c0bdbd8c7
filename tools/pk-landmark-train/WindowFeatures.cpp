/*
 * Lists the rectangle features that fit a window and evaluates a feature over many windows at
 * once. The listing functions build WindowFeature objects, whose constructor flattens points and
 * pattern weights into arrays. WindowCorners transposes the windows' corners when it is made;
 * values() then reads only that copy, never the windows themselves.
 */
#include "WindowFeatures.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace posekit::landmarktrain {

namespace {

/// Cells across and down of each type.
constexpr std::array<std::pair<int, int>, 5> kCells{{{2, 1}, {1, 2}, {3, 1}, {2, 2}, {1, 3}}};

} // namespace

WindowFeature::WindowFeature(const cascadestream::Feature& f) : feature(f)
{
  const std::vector<int>& pattern = cascadestream::weightPattern(f.type);
  // The loop below runs to the pattern's length, so a shorter point list would be read past its
  // end.
  if (f.points.size() != pattern.size())
    throw std::invalid_argument("a feature's points do not match its type");
  count = static_cast<int>(pattern.size());
  for (int j = 0; j < count; ++j) {
    dx[j] = f.points[j][0];
    dy[j] = f.points[j][1];
    weights[j] = pattern[j];
  }
}

WindowCorners::WindowCorners(const std::vector<WindowView>& windows, int cols, int rows)
    : _count(windows.size()), _cols(cols),
      _corners(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows) * windows.size()),
      _norms(windows.size())
{
  for (std::size_t s = 0; s < _count; ++s) {
    const WindowView& w = windows[s];
    _norms[s] = w.norm;
    // With cols = 3 and 10 windows, corner x = 1, y = 2 of window 4 lands at (2 * 3 + 1) * 10 + 4
    // = 74.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        _corners[(static_cast<std::size_t>(y) * cols + x) * _count + s] =
            static_cast<std::uint32_t>(w.base[y * w.line + x]);
  }
}

void WindowCorners::values(const WindowFeature& f, float* out) const noexcept
{
  // Blocks of windows small enough for the sums to stay in the first-level cache.
  constexpr std::size_t kBlock = 512;
  std::uint32_t sums[kBlock];
  for (std::size_t begin = 0; begin < _count; begin += kBlock) {
    // The last block may be short: 1300 windows give 512, 512 and 276.
    const std::size_t n = std::min(kBlock, _count - begin);
    std::fill_n(sums, n, 0u);
    for (int j = 0; j < f.count; ++j) {
      const std::uint32_t* corner =
          _corners.data() + (static_cast<std::size_t>(f.dy[j]) * _cols + f.dx[j]) * _count + begin;
      // A negative weight wraps, and the signed cast of the sum undoes it: 5 * 1 + 7 * -1 gives
      // 0xfffffffe, read back as -2.
      const auto weight = static_cast<std::uint32_t>(f.weights[j]);
      for (std::size_t i = 0; i < n; ++i)
        sums[i] += corner[i] * weight;
    }
    const float* norms = _norms.data() + begin;
    for (std::size_t i = 0; i < n; ++i)
      out[begin + i] = static_cast<float>(static_cast<std::int32_t>(sums[i])) * norms[i];
  }
}

std::vector<WindowFeature> allFeatures(int cols, int rows)
{
  return everyNthFeature(cols, rows, 1);
}

std::vector<WindowFeature> everyNthFeature(int cols, int rows, int step)
{
  // Zero would make the modulo below undefined.
  if (step < 1)
    throw std::invalid_argument("the feature step must be at least 1");
  std::vector<WindowFeature> features;
  // Runs on across types and counts skipped features too, so step 3 keeps 0, 3, 6 and so on of the
  // full order.
  long index = 0;
  for (int type = 0; type < 5; ++type) {
    const auto [across, down] = kCells[type];
    // The far corner may reach at most cols - 1 and rows - 1: with cols = 4, a type two cells
    // across gets only cw = 1, at x = 0 and 1.
    for (int ch = 1; down * ch <= rows - 1; ++ch)
      for (int cw = 1; across * cw <= cols - 1; ++cw)
        for (int y = 0; y + down * ch <= rows - 1; ++y)
          for (int x = 0; x + across * cw <= cols - 1; ++x, ++index)
            if (index % step == 0)
              features.emplace_back(cascadestream::Feature{
                  type, cascadestream::featurePoints(type, x, y, across * cw, down * ch)});
  }
  return features;
}

} // namespace posekit::landmarktrain
