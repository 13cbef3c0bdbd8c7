#pragma once
// The candidate search of the tracker kernel, shared by the device code and its
// host emulation. Each block tests its 256 candidates and packs the kept ones,
// in order, at the start of its own part of the outputs; the last block to
// finish moves the parts together in block order, so the result does not
// depend on the order in which blocks run.

#include "posekit/gpu/kernels/HostDevice.h"
#include "posekit/gpu/kernels/Sampler.h"
#include "posekit/gpu/kernels/TrackerKernelParams.h"
#include "posekit/gpu/kernels/VectorKernelElements.h"

namespace ov::cuda::kernels::tracker {

using vector::at;

/// A pose's 3 x 4 rows applied to (x, y, z).
PK_HD void applyPose(const float* m, float x, float y, float z, float& cx, float& cy, float& cz)
{
  cx = vector::row(m, 4, 0, x, y, z);
  cy = vector::row(m, 4, 1, x, y, z);
  cz = vector::row(m, 4, 2, x, y, z);
}

/// The chain's pixel of a camera point: K with the division, distortion, 2D list.
PK_HD void project(const CandidateSearchParams& p, float cx, float cy, float cz, float& x, float& y)
{
  const float kz = vector::row(p.camera, 3, 2, cx, cy, cz);
  x = vector::row(p.camera, 3, 0, cx, cy, cz) / kz;
  y = vector::row(p.camera, 3, 1, cx, cy, cz) / kz;
  vector::homography(p.distortion, x, y);
  vector::homography(p.list2d, x, y);
}

PK_HD float depthAt(const CandidateSearchParams& p, int x, int y)
{
  if (p.depth_texture != 0) {
    if (p.depth_bits == 16)
      return static_cast<float>(arrayTexel<std::uint16_t>(p.depth_texture, x, y)) / 65535.0f;
    if (p.depth_bits == 32)
      return static_cast<float>(
          static_cast<double>(arrayTexel<std::uint32_t>(p.depth_texture, x, y)) / 4294967295.0);
    return arrayTexel<float>(p.depth_texture, x, y);
  }
  if (p.depth_bits == 16)
    return static_cast<float>(*pixelAt<const std::uint16_t>(p.depth, p.depth_pitch, x, y)) /
           65535.0f;
  if (p.depth_bits == 32)
    return static_cast<float>(
        static_cast<double>(*pixelAt<const std::uint32_t>(p.depth, p.depth_pitch, x, y)) /
        4294967295.0);
  return *pixelAt<const float>(p.depth, p.depth_pitch, x, y);
}

PK_HD bool normalTested(const CandidateSearchParams& p, std::uint32_t vertex)
{
  const int n = *at<const std::int32_t>(p.normal_count);
  const std::uint32_t* list = at<const std::uint32_t>(p.normal_list);
  for (int k = 0; k < n && k < kTrackerNormalListCapacity; ++k)
    if (list[k] == vertex)
      return true;
  return false;
}

/// Whether candidate i survives; its outputs are written at slot i when it does.
PK_HD bool testCandidate(const CandidateSearchParams& p, int i)
{
  const std::uint32_t v = at<const std::uint32_t>(p.indices)[i];
  const float* h = at<const float>(p.vertices) + 4 * static_cast<std::size_t>(v);
  float cx, cy, cz, x, y;
  applyPose(p.combined, h[0], h[1], h[2], cx, cy, cz);
  project(p, cx, cy, cz, x, y);
  const float tx = truncf(x), ty = truncf(y);
  if (!(tx >= static_cast<float>(p.region_x) && tx < static_cast<float>(p.region_x + p.region_w) &&
        ty >= static_cast<float>(p.region_y) && ty < static_cast<float>(p.region_y + p.region_h)))
    return false;
  // The nearest pixel of the region.
  int dx = static_cast<int>(rintf(x)), dy = static_cast<int>(rintf(y));
  dx = dx > p.region_x + p.region_w - 1 ? p.region_x + p.region_w - 1 : dx;
  dy = dy > p.region_y + p.region_h - 1 ? p.region_y + p.region_h - 1 : dy;
  const float d = depthAt(p, dx, dy);
  const float z = p.near_clip * p.far_clip / (p.far_clip - d * (p.far_clip - p.near_clip));
  if (fabsf(cz - z) > p.tolerance)
    return false;
  const float* nrm = at<const float>(p.normals) + 4 * static_cast<std::size_t>(v);
  const float facing = nrm[0] * p.view[0] + nrm[1] * p.view[1] + nrm[2] * p.view[2];
  if (facing < p.normal_threshold && normalTested(p, v))
    return false;
  at<std::uint32_t>(p.good_indices)[i] = v;
  at<float>(p.good_projected)[2 * i] = x;
  at<float>(p.good_projected)[2 * i + 1] = y;
  if (p.good_current != 0) {
    applyPose(p.current_pose, h[0], h[1], h[2], cx, cy, cz);
    float wx, wy, wz;
    applyPose(p.world_to_camera, cx, cy, cz, wx, wy, wz);
    project(p, wx, wy, wz, x, y);
    at<float>(p.good_current)[2 * i] = x;
    at<float>(p.good_current)[2 * i + 1] = y;
  }
  return true;
}

/// Moves the outputs of slot `from` to slot `to`.
PK_HD void moveSlot(const CandidateSearchParams& p, int from, int to)
{
  at<std::uint32_t>(p.good_indices)[to] = at<std::uint32_t>(p.good_indices)[from];
  at<float>(p.good_projected)[2 * to] = at<float>(p.good_projected)[2 * from];
  at<float>(p.good_projected)[2 * to + 1] = at<float>(p.good_projected)[2 * from + 1];
  if (p.good_current != 0) {
    at<float>(p.good_current)[2 * to] = at<float>(p.good_current)[2 * from];
    at<float>(p.good_current)[2 * to + 1] = at<float>(p.good_current)[2 * from + 1];
  }
}

template <class B>
PK_HD void search(const CandidateSearchParams& p, unsigned block_index, unsigned block_count,
                  const B& block)
{
  std::uint8_t* kept = block.shared();
  const unsigned size = block.threads();
  const int base = static_cast<int>(block_index * size);
  block.each([&](unsigned tid) {
    const int i = base + static_cast<int>(tid);
    kept[tid] = i < p.index_count && testCandidate(p, i) ? 1 : 0;
  });
  block.sync();
  block.each([&](unsigned tid) {
    if (tid != 0)
      return;
    int k = base;
    for (unsigned t = 0; t < size; ++t)
      if (kept[t]) {
        if (base + static_cast<int>(t) != k)
          moveSlot(p, base + static_cast<int>(t), k);
        ++k;
      }
    at<std::int32_t>(p.block_counts)[block_index] = k - base;
    block.fence();
    if (block.atomicAddInt(at<std::int32_t>(p.blocks_done), 1) != static_cast<int>(block_count) - 1)
      return;
    // The last block: the parts together, in block order.
    int out = 0;
    for (unsigned b = 0; b < block_count; ++b) {
      const int n = at<std::int32_t>(p.block_counts)[b];
      for (int j = 0; j < n; ++j) {
        if (static_cast<int>(b * size) + j != out)
          moveSlot(p, static_cast<int>(b * size) + j, out);
        ++out;
      }
    }
    *at<std::int32_t>(p.count) = out;
    *at<std::int32_t>(p.blocks_done) = 0;
  });
}

} // namespace ov::cuda::kernels::tracker
