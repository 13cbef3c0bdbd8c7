/*
 * Matches an 8-bit template against the windows of an 8-bit image, either as a peak search per
 * feature or as a full map of scores. In searchFeature the first thread puts the template's sums
 * in shared memory, the threads split the window positions between them, and the first thread then
 * picks the peak, refines it with fitPeak and writes the results. Each of these phases reads what
 * the one before left in shared memory, so the syncs between them are essential. scoreMap uses no
 * shared memory: its threads each compute the template's sums and write scores straight to the
 * destination.
 */
#pragma once
// The arithmetic of the NCC kernel's entries, shared by the device code and its
// host emulation. The score of a window s against the template t of n pixels is
//   (n Σst − Σs Σt) / sqrt((n Σs² − (Σs)²)(n Σt² − (Σt)²)),
// the sums exact in 64-bit integers, the rest in double; 0 where a variance
// term is 0.

#include "posekit/gpu/kernels/HostDevice.h"
#include "posekit/gpu/kernels/NccKernelParams.h"

namespace ov::cuda::kernels::ncc {

// Σt and Σt² of one template rectangle, computed once and passed to score for each window.
struct TemplateSums
{
  std::int64_t sum, sq;
};

PK_HD TemplateSums templateSums(std::uint64_t tpl, int pitch, int x, int y, int w, int h)
{
  TemplateSums s{0, 0};
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const std::int64_t v = *pixelAt<const std::uint8_t>(tpl, pitch, x + i, y + j);
      s.sum += v;
      s.sq += v * v;
    }
  return s;
}

// The sums t must come from the same w x h template rectangle. Nothing is checked against the
// image bounds here, so the caller must keep both rectangles inside.
PK_HD float score(std::uint64_t src, int src_pitch, int sx, int sy, std::uint64_t tpl,
                  int tpl_pitch, int tx, int ty, int w, int h, const TemplateSums& t)
{
  std::int64_t ss = 0, ssq = 0, st = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const std::int64_t a = *pixelAt<const std::uint8_t>(src, src_pitch, sx + i, sy + j);
      const std::int64_t b = *pixelAt<const std::uint8_t>(tpl, tpl_pitch, tx + i, ty + j);
      ss += a;
      ssq += a * a;
      st += a * b;
    }
  const std::int64_t n = static_cast<std::int64_t>(w) * h;
  // This is n² times the variance, so it is 0 exactly when the pixels are all equal. For two
  // pixels 10 and 20: 2 x 500 − 30² = 100.
  const std::int64_t vs = n * ssq - ss * ss;
  const std::int64_t vt = n * t.sq - t.sum * t.sum;
  if (vs <= 0 || vt <= 0)
    return 0.0f;
  // The product is formed in double because it can exceed 64 bits: for 32 x 32 pixels each term
  // can reach about 1.7e10, their product about 2.9e20.
  return static_cast<float>(static_cast<double>(n * st - ss * t.sum) /
                            sqrt(static_cast<double>(vs) * static_cast<double>(vt)));
}

/// The corner of a rectangle of `size` centred on `centre`: centre − (size − 1) / 2,
/// rounded half to even.
PK_HD int cornerOf(float centre, int size)
{
  // A centre of 10 with size 4 gives 8.5 and so corner 8; a centre of 11 gives 9.5 and so corner
  // 10.
  return static_cast<int>(rint(static_cast<double>(centre) - (size - 1) / 2.0));
}

/// The least-squares quadratic A x² + B xy + C y² + D x + E y + F over the 3 x 3
/// values f[dy + 1][dx + 1]; true, with its stationary point in (ox, oy), when
/// that is a maximum less than one pixel away in both directions.
PK_HD bool fitPeak(const float (&f)[3][3], float (&c)[6], float& ox, float& oy)
{
  double sf = 0, sxf = 0, syf = 0, sxyf = 0, sxxf = 0, syyf = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const double v = f[dy + 1][dx + 1];
      sf += v;
      sxf += dx * v;
      syf += dy * v;
      sxyf += dx * dy * v;
      sxxf += dx * dx * v;
      syyf += dy * dy * v;
    }
  // Closed-form solution of the normal equations on the fixed grid. For f = −x², sf and sxxf are
  // both −6, so a = −3 + 2 = −1, and syyf = −4 gives cc = 0.
  const double a = sxxf / 2 - sf / 3, cc = syyf / 2 - sf / 3;
  const double b = sxyf / 4, d = sxf / 6, e = syf / 6;
  const double ff = (sf - 6 * a - 6 * cc) / 9;
  c[0] = static_cast<float>(a);
  c[1] = static_cast<float>(b);
  c[2] = static_cast<float>(cc);
  c[3] = static_cast<float>(d);
  c[4] = static_cast<float>(e);
  c[5] = static_cast<float>(ff);
  ox = oy = 0.0f;
  const double det = 4 * a * cc - b * b;
  // A positive determinant with negative a means a maximum, not a saddle or a minimum. The negated
  // comparisons also reject NaN. The coefficients are already stored, so they reach the caller
  // even when the fit is refused.
  if (!(det > 1e-6) || !(a < -1e-6))
    return false;
  // Solves 2A x + B y = −D and B x + 2C y = −E, where the gradient vanishes.
  const double x = (b * e - 2 * cc * d) / det;
  const double y = (b * d - 2 * a * e) / det;
  if (!(fabs(x) < 1.0) || !(fabs(y) < 1.0))
    return false;
  ox = static_cast<float>(x);
  oy = static_cast<float>(y);
  return true;
}

template <class T> PK_HD T* at(std::uint64_t address)
{
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

/// One feature's search: the work of its block.
template <class B>
PK_HD void searchFeature(const NccMultiParams& p, unsigned feature, const B& block)
{
  float* scores = reinterpret_cast<float*>(block.shared());
  // The sums lie behind room for the largest score table: 3734 floats end at byte 14936, a
  // multiple of 8 as 64-bit words need.
  auto* sums = reinterpret_cast<std::int64_t*>(block.shared() + kNccMaxPositions * 4);
  const float* sc = at<const float>(p.search_centres) + 2 * feature;
  const float* tc = at<const float>(p.template_centres) + 2 * feature;
  const int sx = cornerOf(sc[0], p.search_w), sy = cornerOf(sc[1], p.search_h);
  const int tx = cornerOf(tc[0], p.tpl_w), ty = cornerOf(tc[1], p.tpl_h);
  const int pw = p.search_w - p.tpl_w + 1, ph = p.search_h - p.tpl_h + 1;
  // Guards every pixel read and the size of the score table: 61 x 61 positions fit, 62 x 62 do
  // not. A feature that fails still gets its outputs written, as zeros.
  const bool inside = pw > 0 && ph > 0 && pw * ph <= kNccMaxPositions && sx >= 0 && sy >= 0 &&
                      sx + p.search_w <= p.src_cols && sy + p.search_h <= p.src_rows && tx >= 0 &&
                      ty >= 0 && tx + p.tpl_w <= p.tpl_cols && ty + p.tpl_h <= p.tpl_rows;
  const unsigned threads = block.threads();
  block.each([&](unsigned tid) {
    if (tid != 0)
      return;
    const TemplateSums t =
        inside ? templateSums(p.tpl, p.tpl_pitch, tx, ty, p.tpl_w, p.tpl_h) : TemplateSums{0, 0};
    sums[0] = t.sum;
    sums[1] = t.sq;
  });
  block.sync();
  const TemplateSums t{sums[0], sums[1]};
  const std::int64_t n = static_cast<std::int64_t>(p.tpl_w) * p.tpl_h;
  const bool flat = n * t.sq - t.sum * t.sum <= 0;
  if (inside && !flat) {
    block.each([&](unsigned tid) {
      // Positions are numbered row by row and dealt out in strides: with 4 threads, thread 1 takes
      // 1, 5, 9 and so on.
      for (int k = static_cast<int>(tid); k < pw * ph; k += static_cast<int>(threads))
        scores[k] = score(p.src, p.src_pitch, sx + k % pw, sy + k / pw, p.tpl, p.tpl_pitch, tx, ty,
                          p.tpl_w, p.tpl_h, t);
    });
    block.sync();
  }
  block.each([&](unsigned tid) {
    if (tid != 0)
      return;
    std::int32_t status = 0;
    float best = 0.0f, rx = 0.0f, ry = 0.0f, ox = 0.0f, oy = 0.0f;
    float c[6] = {0, 0, 0, 0, 0, 0};
    // A window without variance scores 0, as does the feature's failure.
    bool window_flat = true;
    if (inside && !flat) {
      int bi = 0;
      // The strict comparison keeps the first position in row order among equal scores.
      for (int k = 1; k < pw * ph; ++k)
        if (scores[k] > scores[bi])
          bi = k;
      best = scores[bi];
      const int bx = bi % pw, by = bi / pw;
      // Turns the window's corner back into its centre: corner 20 with width 16 gives 27.5.
      rx = static_cast<float>(sx + bx) + (p.tpl_w - 1) / 2.0f;
      ry = static_cast<float>(sy + by) + (p.tpl_h - 1) / 2.0f;
      window_flat = best == 0.0f;
      status = window_flat ? 0 : 1;
      // The fit needs all eight neighbours, so a peak on the border of the table keeps status 1
      // and zero offsets.
      if (!window_flat && p.offsets != 0 && bx > 0 && by > 0 && bx < pw - 1 && by < ph - 1) {
        float f[3][3];
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            f[dy + 1][dx + 1] = scores[(by + dy) * pw + bx + dx];
        if (fitPeak(f, c, ox, oy))
          status = 2;
      }
    }
    at<std::int32_t>(p.status)[feature] = status;
    at<float>(p.raw_peaks)[2 * feature] = rx;
    at<float>(p.raw_peaks)[2 * feature + 1] = ry;
    at<float>(p.scores)[feature] = best;
    if (p.offsets != 0) {
      at<float>(p.offsets)[2 * feature] = ox;
      at<float>(p.offsets)[2 * feature + 1] = oy;
    }
    if (p.coefficients != 0)
      for (int k = 0; k < 6; ++k)
        at<float>(p.coefficients)[6 * feature + k] = c[k];
    if (p.template_sums != 0)
      at<std::uint32_t>(p.template_sums)[feature] = static_cast<std::uint32_t>(t.sum);
    if (p.positions_out != 0) {
      // Without a refinement the offsets are 0, and this equals the raw peak.
      at<float>(p.positions_out)[2 * feature] = rx + ox;
      at<float>(p.positions_out)[2 * feature + 1] = ry + oy;
    }
    if (p.scores_out != 0)
      at<float>(p.scores_out)[feature] = best;
  });
}

// Only the first row of the grid works; its threads stride over the positions by the grid's width.
PK_HD void scoreMap(const NccMapParams& p, const GridThread& t)
{
  if (t.y != 0)
    return;
  const int pw = p.src_w - p.tpl_w + 1, ph = p.src_h - p.tpl_h + 1;
  const TemplateSums sums = templateSums(p.tpl, p.tpl_pitch, p.tpl_x, p.tpl_y, p.tpl_w, p.tpl_h);
  const std::int64_t n = static_cast<std::int64_t>(p.tpl_w) * p.tpl_h;
  // One thread alone writes the flag, and only on failure, so its earlier value stays otherwise.
  // The scores are still written, all 0.
  if (t.x == 0 && n * sums.sq - sums.sum * sums.sum <= 0)
    *at<std::int32_t>(p.flag) = -1;
  for (int k = static_cast<int>(t.x); k < pw * ph; k += static_cast<int>(t.nx))
    *pixelAt<float>(p.dst, p.dst_pitch, k % pw, k / pw) =
        score(p.src, p.src_pitch, p.src_x + k % pw, p.src_y + k / pw, p.tpl, p.tpl_pitch, p.tpl_x,
              p.tpl_y, p.tpl_w, p.tpl_h, sums);
}

} // namespace ov::cuda::kernels::ncc
