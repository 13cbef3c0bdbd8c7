#pragma once
// Reads of a device image with clamped addressing: the position is moved to
// the nearest pixel of a rectangle of the image, so that no read leaves it.
// Reads of a CUDA array go through a texture object made with clamped
// addressing, point sampling and integer reads; on the host (the emulation)
// the texel comes from the reader the emulation installs.

#include "posekit/gpu/kernels/HostDevice.h"

#if !defined(__CUDACC__)
#include <functional>
#endif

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

/// Four 8-bit channels of an array texel.
struct Texel4
{
  std::uint8_t c[4];
};

#if defined(__CUDACC__)
/// One texel (T: std::uint16_t, std::uint32_t or float) of a one-channel array.
template <class T> __device__ __forceinline__ T arrayTexel(std::uint64_t texture, int x, int y)
{
  return tex2D<T>(static_cast<cudaTextureObject_t>(texture), x + 0.5f, y + 0.5f);
}
__device__ __forceinline__ Texel4 arrayTexel4(std::uint64_t texture, int x, int y)
{
  const uchar4 v = tex2D<uchar4>(static_cast<cudaTextureObject_t>(texture), x + 0.5f, y + 0.5f);
  return Texel4{{v.x, v.y, v.z, v.w}};
}
#else
/// The host's texel reader: (texture object, x, y, texel, bytes) -> whether read.
using HostTexelReader = std::function<bool(std::uint64_t, int, int, void*, std::size_t)>;
inline HostTexelReader& hostTexelReader()
{
  static HostTexelReader reader;
  return reader;
}
template <class T> inline T arrayTexel(std::uint64_t texture, int x, int y)
{
  T t{};
  const HostTexelReader& read = hostTexelReader();
  if (read)
    read(texture, x, y, &t, sizeof t);
  return t;
}
inline Texel4 arrayTexel4(std::uint64_t texture, int x, int y)
{
  return arrayTexel<Texel4>(texture, x, y);
}
#endif

} // namespace ov::cuda::kernels
