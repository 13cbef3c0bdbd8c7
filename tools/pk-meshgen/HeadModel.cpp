#include "HeadModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace posekit::meshgen {

namespace {

// The egg the back of the head lies on, in the face frame (metres): centre between and
// above the ears, half axes across, up, down, backwards and forwards.
const dVector3 kEggCentre(0, 0.045, 0.08);
const double kAcross = 0.082, kUp = 0.08, kDown = 0.12, kBack = 0.08, kFront = 0.10;
// The meridians start from this point inside the head, behind the nose, which sees the
// whole outline well away from straight ahead.
const dVector3 kCentre(0, -0.03, 0.05);

// Rings behind the rim: the first just behind it, the others evenly on to the pole.
const int kRings = 10;
const double kFirstRing = 0.04;

/// The unit direction at angle theta from the front (-z) and phi round it (0 along +x).
dVector3 direction(double theta, double phi)
{
  return dVector3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                  -std::cos(theta));
}

/// Below 1 inside the egg, 1 on it.
double eggLevel(const dVector3& p)
{
  const dVector3 d = p - kEggCentre;
  const double a = d.x() / kAcross;
  const double b = d.y() / (d.y() > 0 ? kUp : kDown);
  const double c = d.z() / (d.z() > 0 ? kBack : kFront);
  return a * a + b * b + c * c;
}

/// The distance from kCentre to the egg in a unit direction (the egg is convex and holds
/// kCentre, so the level grows along the ray).
double eggRadius(const dVector3& u)
{
  double lo = 0, hi = 1;
  for (int k = 0; k < 60; ++k) {
    const double r = 0.5 * (lo + hi);
    (eggLevel(kCentre + r * u) < 1 ? lo : hi) = r;
  }
  return 0.5 * (lo + hi);
}

double smoothstep(double x)
{
  const double t = std::clamp(x, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

} // namespace

HeadModel makeHeadModel(const std::vector<dVector3>& face, const std::vector<int>& outline)
{
  HeadModel head;
  const int n = static_cast<int>(outline.size());
  head.ring_size = n;
  std::vector<dVector3>& v = head.mesh.vertices;
  std::vector<double> theta(n), phi(n), scale(n);
  for (int i = 0; i < n; ++i) {
    const dVector3 d = face[outline[i]] - kCentre;
    const double r = d.length();
    theta[i] = std::acos(std::clamp(-d.z() / r, -1.0, 1.0));
    phi[i] = std::atan2(d.y(), d.x());
    scale[i] = r / eggRadius(d / r);
  }
  for (int ring = 0; ring <= kRings; ++ring) {
    const double t = ring == 0 ? 0.0 : kFirstRing + (1 - kFirstRing) * (ring - 1) / kRings;
    for (int i = 0; i < n; ++i) {
      if (ring == 0) {
        v.push_back(face[outline[i]]);
        continue;
      }
      const dVector3 u = direction(theta[i] + (std::numbers::pi - theta[i]) * t, phi[i]);
      // The rim's distance from the egg fades out over the first 80 % of the way.
      const double s = 1 + (scale[i] - 1) * (1 - smoothstep(1.2 * t));
      v.push_back(kCentre + s * eggRadius(u) * u);
    }
  }
  const int pole = static_cast<int>(v.size());
  v.push_back(kCentre + eggRadius(dVector3(0, 0, 1)) * dVector3(0, 0, 1));

  // The rim runs round the face's outline in the face triangles' edge direction, so the
  // face lies on its left; the head goes on to its right.
  auto& tris = head.mesh.triangles;
  for (int ring = 0; ring < kRings; ++ring)
    for (int i = 0; i < n; ++i) {
      const int j = (i + 1) % n;
      const int a = head.ringVertex(ring, i), b = head.ringVertex(ring, j);
      const int c = head.ringVertex(ring + 1, i), d = head.ringVertex(ring + 1, j);
      // Split the quad a b d c along its shorter diagonal.
      if ((v[c] - v[b]).length() <= (v[d] - v[a]).length()) {
        tris.push_back({c, d, b});
        tris.push_back({c, b, a});
      } else {
        tris.push_back({a, c, d});
        tris.push_back({a, d, b});
      }
    }
  for (int i = 0; i < n; ++i)
    tris.push_back({head.ringVertex(kRings, (i + 1) % n), head.ringVertex(kRings, i), pole});

  // Texture coordinates: round the head and along the meridians; one per vertex.
  for (std::size_t k = 0; k < v.size(); ++k) {
    const int ring = static_cast<int>(k) / n, i = static_cast<int>(k) % n;
    const double u =
        k == static_cast<std::size_t>(pole) ? 0.5 : 0.5 + phi[i] / (2 * std::numbers::pi);
    head.mesh.texture_coordinates.push_back({u, static_cast<double>(ring) / (kRings + 1)});
  }
  head.mesh.texture_triangles = tris;
  return head;
}

} // namespace posekit::meshgen
