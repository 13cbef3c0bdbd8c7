/*
 * Keeps one process-wide pair of display scales, taken from a paint device's logical dpi, and
 * multiplies layout lengths by it.
 */
#include "presenceprobe/ScaleFactors.h"

#include <QPaintDevice>

namespace presenceprobe {

namespace {

ScaleFactors& factors()
{
  static ScaleFactors value;
  return value;
}

} // namespace

ScaleFactors scaleFactors()
{
  return factors();
}

ScaleFactors scaleFactorsOf(const QPaintDevice& device)
{
  return {static_cast<float>(device.logicalDpiX()) / 96.0f,
          static_cast<float>(device.logicalDpiY()) / 96.0f};
}

void takeScaleFactorsFrom(const QPaintDevice& device)
{
  factors() = scaleFactorsOf(device);
}

int scaledX(int length)
{
  return static_cast<int>(static_cast<float>(length) * factors().sx);
}

int scaledY(int length)
{
  return static_cast<int>(static_cast<float>(length) * factors().sy);
}

QRect scaledRect(int left, int top, int right, int bottom)
{
  const int l = scaledX(left);
  const int t = scaledY(top);
  // QRect's two-point constructor takes inclusive corners, hence the - 1: at a scale of 1.25 an
  // exclusive right of 101 becomes 126, so the last column is 125.
  return QRect(QPoint(l, t), QPoint(scaledX(right) - 1, scaledY(bottom) - 1));
}

} // namespace presenceprobe
