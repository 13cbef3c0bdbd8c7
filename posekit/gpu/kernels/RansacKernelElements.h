#pragma once
// The arithmetic of the RANSAC kernel's entry, shared by the device code and
// its host emulation: a three-point pose (the model points' distances and the
// rays' angles give the camera-frame points by Finsterwalder's solution; the
// pose aligns the two triangles), samples drawn by a counter-based generator,
// and the consensus over the block.

#include "posekit/gpu/kernels/HostDevice.h"
#include "posekit/gpu/kernels/RansacKernelParams.h"

namespace ov::cuda::kernels::ransac {

struct V3
{
  double x, y, z;
};
PK_HD V3 operator-(V3 a, V3 b)
{
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
PK_HD V3 operator+(V3 a, V3 b)
{
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
PK_HD V3 operator*(double s, V3 a)
{
  return {s * a.x, s * a.y, s * a.z};
}
PK_HD double dot(V3 a, V3 b)
{
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
PK_HD V3 cross(V3 a, V3 b)
{
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
PK_HD V3 unit(V3 a)
{
  return (1.0 / sqrt(dot(a, a))) * a;
}

/// A rigid pose: c = R m + t.
struct Pose
{
  double r[9];
  V3 t;
  PK_HD V3 apply(V3 m) const
  {
    return {r[0] * m.x + r[1] * m.y + r[2] * m.z + t.x, r[3] * m.x + r[4] * m.y + r[5] * m.z + t.y,
            r[6] * m.x + r[7] * m.y + r[8] * m.z + t.z};
  }
};

constexpr double kEps = 1e-12;

/// The real roots of a x² + b x + c (a != 0); their count.
PK_HD int quadraticRoots(double a, double b, double c, double* roots)
{
  const double d = b * b - 4 * a * c;
  if (d < 0)
    return 0;
  const double s = sqrt(d);
  const double q = -0.5 * (b + (b < 0 ? -s : s));
  roots[0] = q / a;
  roots[1] = q != 0 ? c / q : roots[0];
  return 2;
}

/// The real roots of g x³ + h x² + i x + j (g != 0); their count.
PK_HD int cubicRoots(double g, double h, double i, double j, double* roots)
{
  const double a = h / g, b = i / g, c = j / g;
  const double q = (a * a - 3 * b) / 9, r = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
  if (r * r < q * q * q) {
    const double theta = acos(r / sqrt(q * q * q));
    const double s = -2 * sqrt(q);
    roots[0] = s * cos(theta / 3) - a / 3;
    roots[1] = s * cos((theta + 2 * 3.14159265358979323846) / 3) - a / 3;
    roots[2] = s * cos((theta - 2 * 3.14159265358979323846) / 3) - a / 3;
    return 3;
  }
  double e = cbrt(fabs(r) + sqrt(r * r - q * q * q));
  if (r > 0)
    e = -e;
  const double f = e != 0 ? q / e : 0;
  roots[0] = e + f - a / 3;
  return 1;
}

/// Adds the candidates of one line v = m u + n (the distance equations of the
/// second and third points); returns the new count.
PK_HD int lineCandidates(double m, double n, double b2, double c2, double cb, double cg,
                         const V3 (&u)[3], V3 (*out)[3], int count)
{
  const double k = c2 / b2;
  const double qa = 1.0 - m * m * k, qb = 2.0 * m * cb * k - 2.0 * m * n * k - 2.0 * cg,
               qc = 1.0 - k * (1.0 + n * n - 2.0 * n * cb);
  if (!(fabs(qa) > kEps))
    return count;
  double r[2];
  if (quadraticRoots(qa, qb, qc, r) != 2)
    return count;
  for (double uu : r) {
    const double vv = m * uu + n;
    if (uu > 0.0 && vv > 0.0 && count < 4) {
      const double s0 = sqrt(c2 / (1.0 + uu * uu - 2.0 * uu * cg));
      out[count][0] = s0 * u[0];
      out[count][1] = (uu * s0) * u[1];
      out[count][2] = (vv * s0) * u[2];
      ++count;
    }
  }
  return count;
}

/// The camera-frame points of the model points P seen along the rays m; their count (<= 4).
PK_HD int threePoints(const V3 (&P)[3], const V3 (&m)[3], V3 (*out)[3])
{
  const double a2 = dot(P[1] - P[2], P[1] - P[2]);
  const double b2 = dot(P[0] - P[2], P[0] - P[2]);
  const double c2 = dot(P[0] - P[1], P[0] - P[1]);
  if (a2 < kEps || b2 < kEps || c2 < kEps)
    return 0;
  const V3 u[3] = {unit(m[0]), unit(m[1]), unit(m[2])};
  const double ca = dot(u[1], u[2]), cb = dot(u[0], u[2]), cg = dot(u[0], u[1]);
  const double sa2 = 1.0 - ca * ca, sb2 = 1.0 - cb * cb, sg2 = 1.0 - cg * cg;
  const double abc = ca * cb * cg - 1.0;
  const double G = c2 * (c2 * sb2 - b2 * sg2);
  const double H = b2 * (b2 - a2) * sg2 + c2 * (c2 + 2.0 * a2) * sb2 + 2.0 * b2 * c2 * abc;
  const double I = b2 * (b2 - c2) * sa2 + a2 * (a2 + 2.0 * c2) * sb2 + 2.0 * a2 * b2 * abc;
  const double J = a2 * (a2 * sb2 - b2 * sa2);
  double lambdas[3];
  int nl = 0;
  if (fabs(G) > kEps)
    nl = cubicRoots(G, H, I, J, lambdas);
  else if (fabs(H) > kEps)
    nl = quadraticRoots(H, I, J, lambdas);
  for (int k = 0; k < nl; ++k) {
    const double lambda = lambdas[k];
    const double A = 1.0 + lambda, B = -ca, C = (b2 - a2 - c2 * lambda) / b2;
    const double D = -cg * lambda, E = cb * (a2 + c2 * lambda) / b2;
    const double F = ((b2 - c2) * lambda - a2) / b2;
    if (fabs(C) < 1e-6)
      continue;
    const double p2 = B * B - A * C, q2 = E * E - C * F;
    if (p2 <= 0.0 || q2 <= 0.0)
      continue;
    const double R = B * E - C * D;
    if ((p2 * q2 - R * R) / (R * R) > 1e-6)
      continue;
    const double p = sqrt(p2), q = R / p;
    int count = lineCandidates((p - B) / C, (q - E) / C, b2, c2, cb, cg, u, out, 0);
    count = lineCandidates((-B - p) / C, (-E - q) / C, b2, c2, cb, cg, u, out, count);
    return count;
  }
  return 0;
}

/// The pose taking the model triangle onto the camera triangle.
PK_HD bool alignTriangles(const V3 (&M)[3], const V3 (&C)[3], Pose& pose)
{
  const V3 m1 = M[1] - M[0], m2 = M[2] - M[0];
  const V3 c1 = C[1] - C[0], c2 = C[2] - C[0];
  const V3 mn = cross(m1, m2), cn = cross(c1, c2);
  if (dot(mn, mn) < kEps || dot(cn, cn) < kEps)
    return false;
  const V3 me[3] = {unit(m1), unit(cross(mn, m1)), unit(mn)};
  const V3 ce[3] = {unit(c1), unit(cross(cn, c1)), unit(cn)};
  // R = sum over k of ce[k] me[k]^T.
  const double ca[3][3] = {
      {ce[0].x, ce[1].x, ce[2].x}, {ce[0].y, ce[1].y, ce[2].y}, {ce[0].z, ce[1].z, ce[2].z}};
  const double ma[3][3] = {
      {me[0].x, me[0].y, me[0].z}, {me[1].x, me[1].y, me[1].z}, {me[2].x, me[2].y, me[2].z}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      pose.r[r * 3 + c] = ca[r][0] * ma[0][c] + ca[r][1] * ma[1][c] + ca[r][2] * ma[2][c];
  const V3 mc = (1.0 / 3.0) * (M[0] + M[1] + M[2]);
  const V3 cc = (1.0 / 3.0) * (C[0] + C[1] + C[2]);
  pose.t = {0, 0, 0};
  pose.t = cc - pose.apply(mc);
  return true;
}

/// A counter-based generator: the k-th word of sample s.
PK_HD std::uint32_t sampleWord(std::uint32_t s, std::uint32_t k)
{
  std::uint64_t z = (static_cast<std::uint64_t>(s) << 32 | k) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::uint32_t>(z ^ (z >> 31));
}

template <class T> PK_HD T* at(std::uint64_t address)
{
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

PK_HD V3 vertexOf(const RansacParams& p, int f)
{
  const float* v =
      at<const float>(p.model_vertices) + 4 * at<const std::uint32_t>(p.model_indices)[f];
  return {v[0], v[1], v[2]};
}

/// The feature's position in the lens image.
PK_HD void lensPosition(const RansacParams& p, int f, double& x, double& y)
{
  const float* q = at<const float>(p.positions) + 2 * f;
  const float* h = p.backward_homography;
  const double w = h[6] * q[0] + h[7] * q[1] + h[8];
  x = (h[0] * q[0] + h[1] * q[1] + h[2]) / w;
  y = (h[3] * q[0] + h[4] * q[1] + h[5]) / w;
}

/// The distance in the lens image between the feature and its projected vertex; -1 behind the
/// camera.
PK_HD double distanceOf(const RansacParams& p, const Pose& pose, int f)
{
  const V3 c = pose.apply(vertexOf(p, f));
  if (!(c.z > 0))
    return -1.0;
  double lx, ly;
  lensPosition(p, f, lx, ly);
  const float* k = p.camera;
  const double w = k[6] * c.x + k[7] * c.y + k[8] * c.z;
  const double dx = (k[0] * c.x + k[1] * c.y + k[2] * c.z) / w - lx;
  const double dy = (k[3] * c.x + k[4] * c.y + k[5] * c.z) / w - ly;
  return sqrt(dx * dx + dy * dy);
}

/// The poses of sample s: its three eligible features (listed in `eligible`), up to four poses.
PK_HD int samplePoses(const RansacParams& p, const std::uint8_t* eligible, int eligible_count,
                      std::uint32_t s, Pose* poses)
{
  if (eligible_count < 3)
    return 0;
  int pick[3];
  std::uint32_t k = 0;
  for (int j = 0; j < 3; ++j) {
    bool repeated = true;
    while (repeated) {
      pick[j] = eligible[sampleWord(s, k++) % static_cast<std::uint32_t>(eligible_count)];
      repeated = false;
      for (int i = 0; i < j; ++i)
        repeated = repeated || pick[i] == pick[j];
    }
  }
  V3 M[3], rays[3];
  for (int j = 0; j < 3; ++j) {
    M[j] = vertexOf(p, pick[j]);
    double lx, ly;
    lensPosition(p, pick[j], lx, ly);
    const float* ki = p.k_inv;
    const double w = ki[6] * lx + ki[7] * ly + ki[8];
    rays[j] = {(ki[0] * lx + ki[1] * ly + ki[2]) / w, (ki[3] * lx + ki[4] * ly + ki[5]) / w, 1.0};
  }
  V3 camera[4][3];
  const int found = threePoints(M, rays, camera);
  int made = 0;
  for (int c = 0; c < found; ++c)
    if (alignTriangles(M, camera[c], poses[made]))
      ++made;
  return made;
}

/// The consensus of one block: each thread scores its share of the samples, the
/// best (largest set, then earliest sample and pose) wins.
template <class B> PK_HD void update(const RansacParams& p, const B& block)
{
  // Shared: the eligible features' indices (256 bytes), then per thread its best
  // set size and candidate number (two 16-bit words' worth, as one 32-bit key).
  std::uint8_t* eligible = block.shared();
  auto* best = reinterpret_cast<std::int32_t*>(block.shared() + 256);
  auto* state = reinterpret_cast<std::int32_t*>(block.shared() + 256 + 4 * 256);
  const float corr = *at<const float>(p.corr_threshold);
  const float limit = *at<const float>(p.ransac_threshold);
  const unsigned threads = block.threads();
  block.each([&](unsigned tid) {
    if (tid != 0)
      return;
    int m = 0;
    for (int f = 0; f < p.n; ++f)
      if (!(at<const float>(p.scores)[f] < corr))
        eligible[m++] = static_cast<std::uint8_t>(f);
    state[0] = m;
  });
  block.sync();
  const int eligible_count = state[0];
  // key = size << 20 | (0xFFFFF - candidate): larger is better, earlier wins ties.
  block.each([&](unsigned tid) {
    std::int32_t key = -1;
    for (int s = static_cast<int>(tid); s < p.samples; s += static_cast<int>(threads)) {
      Pose poses[4];
      const int made =
          samplePoses(p, eligible, eligible_count, static_cast<std::uint32_t>(s), poses);
      for (int c = 0; c < made; ++c) {
        int size = 0;
        for (int e = 0; e < eligible_count; ++e) {
          const double d = distanceOf(p, poses[c], eligible[e]);
          size += d >= 0 && d < limit;
        }
        const std::int32_t k = size << 20 | (0xFFFFF - (s * 4 + c));
        key = k > key ? k : key;
      }
    }
    best[tid] = key;
  });
  block.sync();
  block.each([&](unsigned tid) {
    if (tid != 0)
      return;
    std::int32_t key = -1;
    for (unsigned t = 0; t < threads; ++t)
      key = best[t] > key ? best[t] : key;
    auto* inliers = at<std::int32_t>(p.inliers);
    auto* distances = at<float>(p.distances);
    for (int f = 0; f < p.n; ++f) {
      inliers[f] = -1;
      distances[f] = -1.0f;
    }
    int size = 0;
    if (key >= 0) {
      const int candidate = 0xFFFFF - (key & 0xFFFFF);
      Pose poses[4];
      samplePoses(p, eligible, eligible_count, static_cast<std::uint32_t>(candidate / 4), poses);
      const Pose& pose = poses[candidate % 4];
      for (int e = 0; e < eligible_count; ++e) {
        const int f = eligible[e];
        const double d = distanceOf(p, pose, f);
        distances[f] = static_cast<float>(d);
        if (d >= 0 && d < limit)
          inliers[size++] = f;
      }
    }
    *at<std::int32_t>(p.count) = size;
  });
}

} // namespace ov::cuda::kernels::ransac
