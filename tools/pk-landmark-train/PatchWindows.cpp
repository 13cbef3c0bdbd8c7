#include "PatchWindows.h"

#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/numerics/IRect2D.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace posekit::landmarktrain {

namespace {

using ov::image::GRAY_32F;
using ov::image::GRAY_32S;
using ov::image::GRAY_64F;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::dVector2;
using ov::vector::iVector2;

/// Patches from this many pixels on take the floating-point squared integral, as the landmark
/// detector's do.
constexpr std::int64_t kWideSquaredIntegralPixels = 32768;
/// Window positions are kept in 16 bits.
constexpr std::int32_t kMaxSide = 32000;

template <ov::image::ImageCode Squared>
void integrals(const Image<GRAY_8U>& patch, const iVector2& window_size, const iVector2& positions,
               Image<GRAY_32S>& integral, Image<GRAY_32F>& variance)
{
  Image<Squared> squared;
  ov::image::ops::integral::sqrIntegral(patch, integral, squared);
  ov::image::ops::integral::variance(integral, squared,
                                     ov::geom::iRect2D(1, 1, positions[0] - 1, positions[1] - 1),
                                     window_size, variance);
}

} // namespace

PatchWindows::PatchWindows(const iVector2& window_size) : _window_size(window_size)
{
  if (window_size[0] < 2 || window_size[1] < 2)
    throw std::invalid_argument("a window needs at least 2 x 2 corners");
  // The detector's result pixel of the window at (x, y) is (x, y) + (window_size - 1) / 2 in the
  // integral image, whose chain maps it into the patch. The landmark cascades' anchor (0.5, 0.5)
  // adds no translation of its own.
  Image<GRAY_8U> blank(iVector2(2, 2));
  Image<GRAY_32S> integral;
  Image<GRAY_32S> squared;
  ov::image::ops::integral::sqrIntegral(blank, integral, squared);
  const dVector2 offset((window_size[0] - 1) / 2, (window_size[1] - 1) / 2);
  _reference_offset = integral.transformChain().l_from_p(offset);
}

std::uint32_t PatchWindows::add(const Image<GRAY_8U>& patch)
{
  Patch p;
  // Bordered integrals have one corner more than the patch has pixels.
  p.positions =
      iVector2(patch.cols() + 1 - _window_size[0] + 1, patch.rows() + 1 - _window_size[1] + 1);
  if (p.positions[0] < 2 || p.positions[1] < 2 || patch.cols() > kMaxSide ||
      patch.rows() > kMaxSide)
    throw std::invalid_argument("a patch of " + std::to_string(patch.cols()) + " x " +
                                std::to_string(patch.rows()) +
                                " pixels holds fewer than two windows a side or is more than " +
                                std::to_string(kMaxSide) + " pixels wide or high");
  // The integral's chain is the patch's own followed by the border: take the pixels alone.
  Image<GRAY_8U> plain(patch.size());
  for (std::int32_t y = 0; y < patch.rows(); ++y)
    std::copy(patch.rowPointer(y), patch.rowPointer(y) + patch.cols(), plain.rowPointer(y));
  Image<GRAY_32F> variance;
  const std::int64_t pixels = std::int64_t{patch.cols()} * patch.rows();
  if (pixels < kWideSquaredIntegralPixels)
    integrals<GRAY_32S>(plain, _window_size, p.positions, p.integral, variance);
  else
    integrals<GRAY_64F>(plain, _window_size, p.positions, p.integral, variance);

  // The evaluator's normalisation, in single precision.
  const float area = static_cast<float>(_window_size[0]) * static_cast<float>(_window_size[1]);
  p.norms.resize(static_cast<std::size_t>(p.positions[0]) * p.positions[1]);
  for (std::int32_t y = 0; y < p.positions[1]; ++y) {
    const float* row = reinterpret_cast<const float*>(variance.rowPointer(y));
    for (std::int32_t x = 0; x < p.positions[0]; ++x) {
      const float v = row[x] <= 0.0f ? 1.0f : row[x];
      p.norms[static_cast<std::size_t>(y) * p.positions[0] + x] = 1.0f / (std::sqrt(v) * area);
    }
  }
  _patches.push_back(std::move(p));
  return static_cast<std::uint32_t>(_patches.size() - 1);
}

double PatchWindows::deviation(const WindowRef& window) const
{
  const double area = static_cast<double>(_window_size[0]) * static_cast<double>(_window_size[1]);
  return 1.0 / (static_cast<double>(view(window).norm) * area);
}

iVector2 PatchWindows::positions(std::uint32_t patch) const
{
  return _patches[patch].positions;
}

WindowView PatchWindows::view(const WindowRef& window) const
{
  const Patch& p = _patches[window.patch];
  WindowView v;
  v.base = reinterpret_cast<const std::int32_t*>(p.integral.rowPointer(window.y)) + window.x;
  v.line = p.integral.stepBytes() / static_cast<std::int32_t>(sizeof(std::int32_t));
  v.norm = p.norms[static_cast<std::size_t>(window.y) * p.positions[0] + window.x];
  return v;
}

dVector2 PatchWindows::referencePoint(std::int32_t x, std::int32_t y) const
{
  return dVector2(x + _reference_offset[0], y + _reference_offset[1]);
}

iVector2 PatchWindows::windowAt(const dVector2& point) const
{
  return iVector2(static_cast<std::int32_t>(std::floor(point[0] - _reference_offset[0] + 0.5)),
                  static_cast<std::int32_t>(std::floor(point[1] - _reference_offset[1] + 0.5)));
}

} // namespace posekit::landmarktrain
