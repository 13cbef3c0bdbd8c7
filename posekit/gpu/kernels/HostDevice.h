#pragma once
// The qualifiers of the functions that both the device code and its host
// emulation run: under nvcc they are host and device functions, under the host
// compiler plain inline functions.
//
// A kernel entry hands such a function its thread's place in the launch grid as
// a GridThread; the host emulation loops over every place of the grid. Element
// functions loop with the grid's stride, so any grid of at least one thread
// covers the whole region.

#if defined(__CUDACC__)
#define PK_HD __host__ __device__ __forceinline__
#else
#define PK_HD inline
#endif

#include <cstddef>
#include <type_traits>
#include <cstdint>
#include <math.h>
#include <string.h>

namespace ov::cuda::kernels {

/// One thread's place in a launch: its index in the grid of threads in x and y,
/// and the grid's width and height in threads.
struct GridThread
{
  unsigned x, y, nx, ny;
};

/// The element of type T at (x, y) of an image of `pitch` elements per row at
/// the device address `base`.
template <class T> PK_HD T* pixelAt(std::uint64_t base, int pitch, int x, int y)
{
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(base)) +
         static_cast<std::ptrdiff_t>(y) * pitch + x;
}

/// Runs f(i, j) for every pixel (i, j) of a w x h region that the thread owns,
/// `per_thread` neighbouring pixels of a row at a time.
template <class F> PK_HD void forEachPixel(const GridThread& t, int w, int h, int per_thread, F&& f)
{
  for (int j = static_cast<int>(t.y); j < h; j += static_cast<int>(t.ny))
    for (int i0 = static_cast<int>(t.x) * per_thread; i0 < w;
         i0 += static_cast<int>(t.nx) * per_thread)
      for (int i = i0; i < i0 + per_thread && i < w; ++i)
        f(i, j);
}

/// Runs f(i, j) for every pixel of a w x h region whose row-major index the
/// thread owns, `per_thread` consecutive indices at a time, in a grid of one row.
template <class F> PK_HD void forEachIndex(const GridThread& t, int w, int h, int per_thread, F&& f)
{
  const std::int64_t n = static_cast<std::int64_t>(w) * h;
  for (std::int64_t k0 = static_cast<std::int64_t>(t.x) * per_thread; k0 < n;
       k0 += static_cast<std::int64_t>(t.nx) * per_thread)
    for (std::int64_t k = k0; k < k0 + per_thread && k < n; ++k)
      f(static_cast<int>(k % w), static_cast<int>(k / w));
}

/// Rounded to nearest (halfway cases to even) and saturated to 0..255; NaN gives 0.
PK_HD std::uint8_t saturateToByte(float v)
{
  if (!(v > 0.0f))
    return 0;
  if (v >= 255.0f)
    return 255;
  return static_cast<std::uint8_t>(rintf(v));
}

} // namespace ov::cuda::kernels

namespace ov::cuda::kernels {

// Work that the threads of one block share is written in phases over a block
// type B with:
//   unsigned threads() const            the block's thread count
//   unsigned char* shared() const       its dynamic shared memory
//   void each(F f) const                f(tid) for the block's threads
//   void sync() const                   the barrier between phases
//   void atomicMinInt(int* p, int v)    *p = min(*p, v), atomically
//   int atomicAddInt(int* p, int v)     *p += v atomically, the old value
//   void fence() const                  earlier writes visible to every block
// The device's block runs f for its own thread, the host's for every thread in
// turn, so whatever outlives a phase lives in shared memory.

#if !defined(__CUDACC__)
/// The host's block, for the emulation.
struct HostBlock
{
  unsigned count;
  unsigned char* memory;
  unsigned threads() const { return count; }
  unsigned char* shared() const { return memory; }
  template <class F> void each(F&& f) const
  {
    for (unsigned t = 0; t < count; ++t)
      f(t);
  }
  void sync() const {}
  void atomicMinInt(int* p, int v) const
  {
    if (v < *p)
      *p = v;
  }
  int atomicAddInt(int* p, int v) const
  {
    const int old = *p;
    *p += v;
    return old;
  }
  void fence() const {}
};
#endif

} // namespace ov::cuda::kernels
