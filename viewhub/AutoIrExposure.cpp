/*
 * Steers the camera's infrared level from the brightness of its frames. update lets one frame per
 * kPeriod through, divides brightnessSum by the pixel count, maps the mean to an index into
 * kLevels and calls the setter only when the index jumps by two. The state between calls is
 * _enabled, _last and _current, without a lock, so reset and update must not overlap.
 */
#include "viewhub/AutoIrExposure.h"

#include "irlink/irlink.h"
#include "posekit/ov_api.h"

#include <cstddef>
#include <cstdlib>

namespace viewhub {
namespace {

constexpr unsigned kLevels[3] = {90, 50, 1};
constexpr int kCameraGone = -50;

// Pixels of byte offsets b, g, r within a pixel of size bytes. The sum stays
// an integer-valued double; truncation is the floor as every term is >= 0.
double rgbRow(const std::uint8_t* row, int width, int size, int b, int g, int r, double s) noexcept
{
  // The fraction is dropped at each pixel, not carried on: G 100, B 50, R 20 give 59 + 5.5 + 6 =
  // 70.5, and s grows by 70.
  for (int x = 0; x < width; ++x, row += size)
    s = double(std::int64_t(0.59 * row[g] + 0.11 * row[b] + 0.30 * row[r] + s));
  return s;
}

} // namespace

AutoIrExposure::Setter AutoIrExposure::cameraSetter()
{
  return [](unsigned level) { return Camera_SetIR_value(level); };
}

AutoIrExposure::AutoIrExposure(Setter setter) : _setter(std::move(setter)) {}

void AutoIrExposure::reset() noexcept
{
  _enabled = true;
  _last = 0;
  // At distance 2 from index 0 and more from the others, -2 passes the jump test in update
  // whatever the first mean is.
  _current = -2;
}

std::int64_t AutoIrExposure::brightnessSum(const std::uint8_t* plane, std::int32_t code, int width,
                                           int height, int step) noexcept
{
  if (!plane || width <= 0 || height <= 0)
    return 0;
  int size = 0, b = 0, g = 0, r = 0;
  switch (code) {
  case OV_API_IMAGECODE_BGRA_32U:
    size = 4, b = 0, g = 1, r = 2;
    break;
  case OV_API_IMAGECODE_BGR_24U:
    size = 3, b = 0, g = 1, r = 2;
    break;
  case OV_API_IMAGECODE_ARGB_32U:
    size = 4, r = 1, g = 2, b = 3;
    break;
  case OV_API_IMAGECODE_RGB_24U:
    size = 3, r = 0, g = 1, b = 2;
    break;
  // Luma sits at every second byte, and the loop takes pixels in pairs. For width 5 it reads bytes
  // 0, 2, 4 and 6, and the odd last pixel is byte 8.
  case OV_API_IMAGECODE_YUY2: {
    std::int64_t s = 0;
    const std::uint8_t* row = plane;
    for (int y = 0; y < height; ++y, row += step) {
      for (int x = 0; x + 1 < width; x += 2)
        s += row[2 * x] + row[2 * x + 2];
      if (width % 2)
        s += row[2 * (width - 1)];
    }
    return s;
  }
  default:
    return 0;
  }
  double s = 0;
  const std::uint8_t* row = plane;
  for (int y = 0; y < height; ++y, row += step)
    s = rgbRow(row, width, size, b, g, r, s);
  return std::int64_t(s);
}

void AutoIrExposure::update(const std::uint8_t* plane, std::int32_t code, int width, int height,
                            int step, std::int64_t sampleTime)
{
  // Sample times that run backwards are ignored. With _last at 0, the first evaluation needs a
  // sample time of at least 15,000,000.
  if (!_enabled || sampleTime < _last || sampleTime - _last < kPeriod)
    return;
  _last = sampleTime;
  const std::int64_t pixels = std::int64_t(width) * height;
  const std::int64_t mean =
      pixels > 0 ? brightnessSum(plane, code, width, height, step) / pixels : 0;
  const int next = mean <= 40 ? 0 : mean <= 120 ? 1 : 2;
  // From index 0, a mean of 100 gives 1 and nothing is sent; a mean of 130 gives 2 and level 1
  // goes out.
  if (std::abs(_current - next) <= 1)
    return;
  _current = next;
  if (_setter(kLevels[next]) == kCameraGone)
    _enabled = false;
}

} // namespace viewhub
