#pragma once
// The arithmetic of the vector kernel's entries, shared by the device code and
// its host emulation.

#include "posekit/gpu/kernels/HostDevice.h"
#include "posekit/gpu/kernels/VectorKernelParams.h"

#include <float.h>

namespace ov::cuda::kernels::vector {

template <class T> PK_HD T* at(std::uint64_t address)
{
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

/// Products and sums rounded one by one, never fused, so that device and host agree.
PK_HD float mul(float a, float b)
{
#if defined(__CUDA_ARCH__)
  return __fmul_rn(a, b);
#else
  return a * b;
#endif
}
PK_HD float add(float a, float b)
{
#if defined(__CUDA_ARCH__)
  return __fadd_rn(a, b);
#else
  return a + b;
#endif
}

/// Row r of a row-major matrix of `cols` columns applied to (x, y, z, 1).
PK_HD float row(const float* m, int cols, int r, float x, float y, float z)
{
  const float* k = m + r * cols;
  return add(add(add(mul(k[0], x), mul(k[1], y)), mul(k[2], z)), cols == 4 ? k[3] : 0.0f);
}

/// A 3 x 3 homography applied to (x, y).
PK_HD void homography(const float* h, float& x, float& y)
{
  const float hx = row(h, 3, 0, x, y, 1.0f);
  const float hy = row(h, 3, 1, x, y, 1.0f);
  const float hw = row(h, 3, 2, x, y, 1.0f);
  x = hx / hw;
  y = hy / hw;
}

PK_HD void transformVertices(const TransformVerticesParams& p, const GridThread& t)
{
  if (t.y != 0)
    return;
  for (int i = static_cast<int>(t.x); i < p.n; i += static_cast<int>(t.nx)) {
    float* v = at<float>(p.vertices) + 4 * i;
    const float x = v[0], y = v[1], z = v[2];
    v[0] = row(p.matrix, 4, 0, x, y, z);
    v[1] = row(p.matrix, 4, 1, x, y, z);
    v[2] = row(p.matrix, 4, 2, x, y, z);
  }
}

PK_HD void projectVertices(const ProjectVerticesParams& p, const GridThread& t)
{
  if (t.y != 0)
    return;
  for (int i = static_cast<int>(t.x); i < p.n; i += static_cast<int>(t.nx)) {
    const float* v = at<const float>(p.vertices) + 4 * i;
    const float cx = row(p.world_to_camera, 4, 0, v[0], v[1], v[2]);
    const float cy = row(p.world_to_camera, 4, 1, v[0], v[1], v[2]);
    const float cz = row(p.world_to_camera, 4, 2, v[0], v[1], v[2]);
    const float kz = row(p.camera, 3, 2, cx, cy, cz);
    float x = row(p.camera, 3, 0, cx, cy, cz) / kz;
    float y = row(p.camera, 3, 1, cx, cy, cz) / kz;
    homography(p.distortion, x, y);
    homography(p.list2d, x, y);
    float* out = at<float>(p.results) + 2 * i;
    out[0] = x;
    out[1] = y;
  }
}

/// The selection's shared memory: the taken points' positions (8 bytes each, n
/// of them), a bit per point, and the words of the current step.
inline constexpr unsigned kSparseSelectionStateBytes = 16;
PK_HD unsigned sparseSelectionSharedBytes(int n)
{
  return static_cast<unsigned>(n) * 8u + kSparseSelectionCapacity / 8 + kSparseSelectionStateBytes;
}

/// A non-negative float's bits order as the float does.
PK_HD int orderedBits(float v)
{
  int bits;
  memcpy(&bits, &v, sizeof bits);
  return bits;
}
PK_HD float fromOrderedBits(int bits)
{
  float v;
  memcpy(&v, &bits, sizeof v);
  return v;
}

template <class B> PK_HD void selectSparse(const SelectSparseParams& p, const B& block)
{
  int count = *at<const std::int32_t>(p.point_count);
  if (count > kSparseSelectionCapacity)
    count = kSparseSelectionCapacity;
  if (count < 0)
    count = 0;
  const float* points = at<const float>(p.points);
  float* taken_xy = reinterpret_cast<float*>(block.shared());
  auto* taken = reinterpret_cast<std::uint8_t*>(block.shared() + 8u * static_cast<unsigned>(p.n));
  int* state = reinterpret_cast<int*>(taken + kSparseSelectionCapacity / 8);
  // state[0]: points taken; state[1]: the smallest squared distance's bits.
  const unsigned threads = block.threads();
  block.each([&](unsigned tid) {
    for (unsigned k = tid; k < kSparseSelectionCapacity / 8; k += threads)
      taken[k] = 0;
    if (tid == 0)
      state[0] = 0;
  });
  block.sync();
  for (float s = p.b; s >= p.a; s -= 1.0f) {
    for (int i = 0; i < count; ++i) {
      // Uniform across the block: every thread reads the same words after a barrier.
      if (state[0] >= p.n || state[0] >= count)
        break;
      if (taken[i / 8] & (1u << (i % 8)))
        continue;
      const float x = points[2 * i], y = points[2 * i + 1];
      block.each([&](unsigned tid) {
        if (tid == 0)
          state[1] = orderedBits(FLT_MAX);
      });
      block.sync();
      block.each([&](unsigned tid) {
        for (int k = static_cast<int>(tid); k < state[0]; k += static_cast<int>(threads)) {
          const float dx = add(taken_xy[2 * k], -x);
          const float dy = add(taken_xy[2 * k + 1], -y);
          block.atomicMinInt(&state[1], orderedBits(add(mul(dx, dx), mul(dy, dy))));
        }
      });
      block.sync();
      block.each([&](unsigned tid) {
        if (tid != 0 || !(sqrtf(fromOrderedBits(state[1])) > s))
          return;
        const int k = state[0];
        taken_xy[2 * k] = x;
        taken_xy[2 * k + 1] = y;
        taken[i / 8] = static_cast<std::uint8_t>(taken[i / 8] | (1u << (i % 8)));
        at<std::uint32_t>(p.output)[k] = static_cast<std::uint32_t>(i);
        state[0] = k + 1;
      });
      block.sync();
    }
    if (state[0] >= p.n || state[0] >= count || s - 1.0f == s)
      break;
  }
  block.each([&](unsigned tid) {
    if (tid == 0 && p.result != 0)
      *at<std::int32_t>(p.result) = state[0];
  });
}

} // namespace ov::cuda::kernels::vector
