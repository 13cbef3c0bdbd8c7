#include "posekit/facetrackers/EyebrowUtilities.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/outputdata/FaceOutputDataV2.h"

#include <cmath>
#include <stdexcept>

namespace FaceTrackerPack {

using ov::vector::dVector2;
using ov::vector::dVector3;

bool isXOrdered(const dVector2& p0, const dVector2& p1, const dVector2& p2)
{
  return p0[0] < p1[0] && p1[0] < p2[0];
}

bool sampleEyebrowParabola(const dVector2& p0, const dVector2& p1, const dVector2& p2, unsigned count,
                           unsigned first, std::vector<dVector2>& points)
{
  if (!isXOrdered(p0, p1, p2))
    return false;
  const dVector2 r = p1 - p0;
  const dVector2 q = p2 - p0;
  const dVector2 n(-q[1], q[0]);
  const double c = ov::vector::ops::dot(r, q) / q.squaredLength();
  const double k = (ov::vector::ops::dot(r, n) / n.squaredLength()) / ((c - 1.0) * c);
  for (unsigned i = 0; i < count; ++i) {
    const double t = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0.0;
    points.at(first + i) = p0 + q * t + n * (t * (t - 1.0) * k);
  }
  return true;
}

double eyebrowRobustResidual(double d)
{
  const double a = std::abs(d);
  const double r = a <= kEyebrowHuberThreshold ? 0.5 * d * d : kEyebrowHuberThreshold * (a - kEyebrowHuberThreshold / 2.0);
  return (d < 0.0 ? -1.0 : 1.0) * std::sqrt(r);
}

void computeEyebrowRectangle(const dVector3& a, const dVector3& b, const dVector3& offset,
                             const ov::vector::iVector2& size, double shift, double tilt, dVector3& normal,
                             std::vector<dVector3>& corners)
{
  const dVector3 d = a - b;
  const double length = d.length();
  const dVector3 middle = (a + b) * 0.5;
  const double s = d[0] < 0.0 ? -1.0 : 1.0;
  const dVector3 centre = middle + offset * length + dVector3(s * shift * length, 0.0, 0.0);
  normal = dVector3(-s * std::sin(tilt), 0.0, std::cos(tilt));
  normal.unify();
  const dVector3 x_axis = ov::vector::ops::cross(dVector3(0.0, 1.0, 0.0), normal);
  const dVector3 y_axis = ov::vector::ops::cross(normal, x_axis);
  const dVector3 hx = x_axis * (size[0] * length / 2.0);
  const dVector3 hy = y_axis * (size[1] * length / 2.0);
  corners = {centre + hx + hy, centre - hx + hy, centre - hx - hy, centre + hx - hy};
}

bool eyebrowLandmarksFromSearchResult(const ov::facesearch::FaceSearcherResult& result, int first_corner_id,
                                      int first_eyebrow_id, std::vector<dVector3>& corners,
                                      std::vector<dVector2>& points)
{
  auto fail = [&] {
    corners.clear();
    points.clear();
    return false;
  };
  corners.resize(2);
  for (int i = 0; i < 2; ++i) {
    float x, y, z;
    if (!result.faceOutputData || !result.faceOutputData->faceCoordinate(first_corner_id + i, x, y, z))
      return fail();
    corners[static_cast<std::size_t>(i)] = dVector3(x, y, z);
  }
  points.resize(3);
  for (int i = 0; i < 3; ++i) {
    const auto found = result.landmarks.find(first_eyebrow_id + i);
    if (found == result.landmarks.end())
      return fail();
    points[static_cast<std::size_t>(i)] = found->second;
  }
  return true;
}

} // namespace FaceTrackerPack
