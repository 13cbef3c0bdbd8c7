#pragma once
// Reads of a device image with clamped addressing: the position is moved to
// the nearest pixel of a rectangle of the image, so that no read leaves it.

#include "posekit/gpu/kernels/HostDevice.h"

namespace ov::cuda::kernels {

template <class T> struct ClampedSampler
{
  std::uint64_t base;
  int pitch;
  int x, y, w, h;

  PK_HD T operator()(int px, int py) const
  {
    px = px < x ? x : (px >= x + w ? x + w - 1 : px);
    py = py < y ? y : (py >= y + h ? y + h - 1 : py);
    return *pixelAt<const T>(base, pitch, px, py);
  }
};

} // namespace ov::cuda::kernels
