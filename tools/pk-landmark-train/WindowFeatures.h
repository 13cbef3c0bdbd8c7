#pragma once
// Every upright rectangle feature of the five types inside a detection window
// (learning/RectangleFeature.h), and their values on training windows in the
// evaluator's arithmetic: the weighted corner sum in wrapping 32-bit integers,
// converted to float and multiplied by the window's norm.
//
// Reentrant; values may be formed from any number of threads.

#include "CascadeStreamWriter.h"
#include "PatchWindows.h"

#include <array>
#include <cstdint>
#include <vector>

namespace posekit::landmarktrain {

/// A feature ready for evaluation: its stream form and its points and weights as arrays.
struct WindowFeature
{
  cascadestream::Feature feature;
  int count = 0;
  std::array<std::int32_t, 9> dx{};
  std::array<std::int32_t, 9> dy{};
  std::array<std::int32_t, 9> weights{};

  explicit WindowFeature(const cascadestream::Feature& f);

  float value(const WindowView& w) const noexcept
  {
    std::uint32_t s = 0;
    for (int j = 0; j < count; ++j)
      s += static_cast<std::uint32_t>(w.base[dy[j] * w.line + dx[j]]) *
           static_cast<std::uint32_t>(weights[j]);
    return static_cast<float>(static_cast<std::int32_t>(s)) * w.norm;
  }
};

/// The integral corners of a set of windows laid out corner by corner (every window's value at
/// corner 0, then at corner 1, ...), so that a feature's values on all the windows are a few
/// contiguous sweeps instead of scattered reads of every window's integral image: what the
/// stage searches form for every feature of the full set.
class WindowCorners
{
public:
  /// Copies the corners of windows of cols x rows corners, and their norms.
  WindowCorners(const std::vector<WindowView>& windows, int cols, int rows);

  std::size_t size() const noexcept { return _count; }
  /// f's value on every window, in window order, bit for bit WindowFeature::value; `out` holds
  /// size() values.
  /// - requires: f's points inside the window.
  void values(const WindowFeature& f, float* out) const noexcept;

private:
  std::size_t _count = 0;
  int _cols = 0;
  std::vector<std::uint32_t> _corners;
  std::vector<float> _norms;
};

/// Every feature of the five types in a window of cols x rows corners, in a fixed order: by
/// type, then cell height, cell width, top and left corner.
std::vector<WindowFeature> allFeatures(int cols, int rows);

/// Every `step`-th of them, from the first (step 1: all).
std::vector<WindowFeature> everyNthFeature(int cols, int rows, int step);

} // namespace posekit::landmarktrain
