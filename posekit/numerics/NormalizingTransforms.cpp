/*
 * Centres point sets on their mean and scales 3-D sets to a mean distance of sqrt(3) from it. The
 * public overloads forward to two templates, so the 2-D and 3-D versions share one calculation.
 * Normalising builds on the same centroid and reports coincident points by returning false.
 */
#include "posekit/numerics/NormalizingTransforms.h"

#include <limits>

namespace ov::projgeom::detail {

namespace {

template <class V> V centroidOf(const std::vector<V>& points)
{
  // An empty list would divide by zero below; the other functions rely on this check too.
  PK_NUM_REQUIRE(!points.empty());
  V sum(0.0);
  for (const V& p : points)
    sum += p;
  return sum / static_cast<double>(points.size());
}

template <class V> V centerPointsOf(const std::vector<V>& points, std::vector<V>& centered)
{
  const V c = centroidOf(points);
  centered.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    centered[i] = points[i] - c;
  return c;
}

} // namespace

ov::vector::dVector3 centroid(const std::vector<ov::vector::dVector3>& points)
{
  return centroidOf(points);
}
ov::vector::dVector2 centroid(const std::vector<ov::vector::dVector2>& points)
{
  return centroidOf(points);
}

ov::vector::dVector3 centerPoints(const std::vector<ov::vector::dVector3>& points,
                                  std::vector<ov::vector::dVector3>& centered)
{
  return centerPointsOf(points, centered);
}
ov::vector::dVector2 centerPoints(const std::vector<ov::vector::dVector2>& points,
                                  std::vector<ov::vector::dVector2>& centered)
{
  return centerPointsOf(points, centered);
}

bool isotropicNormalization(const std::vector<ov::vector::dVector3>& points, double& scale,
                            ov::vector::dVector3& translation)
{
  const ov::vector::dVector3 c = centroidOf(points);
  double sum = 0;
  for (const auto& p : points)
    sum += (p - c).length();
  const double d = sum / static_cast<double>(points.size());
  // The outputs are still untouched here. The limit is absolute, not relative to the size of the
  // coordinates.
  if (d < std::numeric_limits<double>::epsilon())
    return false;
  scale = 1.7320508075688772 / d;
  // The shift applies after scaling, so scale * p + translation equals scale * (p - c). Points
  // (1,0,0) and (3,0,0) give d = 1 and land at x = -1.732 and 1.732.
  translation = -(c * scale);
  return true;
}

bool normalizePoints(const std::vector<ov::vector::dVector3>& points, Similarity3D& transform,
                     std::vector<ov::vector::dVector3>& normalized)
{
  double s = 0;
  ov::vector::dVector3 t;
  if (!isotropicNormalization(points, s, t))
    return false;
  transform = Similarity3D(s, RotationQuaternion<double>(), t);
  normalized.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    normalized[i] = points[i] * s + t;
  return true;
}

} // namespace ov::projgeom::detail
