#include "ShapeModes.h"

#include <algorithm>
#include <cmath>

namespace posekit::meshgen {

namespace {

double smoothstep(double from, double to, double x)
{
  const double t = std::clamp((x - from) / (to - from), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

/// A bump of height 1 at r = 0 that falls to 0 at r = 1 with a continuous slope.
double bump(double r)
{
  return r < 1 ? (1 - r * r) * (1 - r * r) : 0.0;
}

// The nose mode's reach across, in inner eye corners' x.
const double kNoseWidth = 1.3;

/// 1 in front of the ears, falling smoothly to 0 behind them.
double fadeBehindEars(double z)
{
  return 1 - smoothstep(0.06, 0.10, z);
}

double dot(const std::vector<dVector3>& a, const std::vector<dVector3>& b)
{
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    s += ov::vector::ops::dot(a[i], b[i]);
  return s;
}

} // namespace

std::array<dVector3, kModeCount> ShapeModes::fields(const dVector3& p) const
{
  const FaceLandmarks& l = _landmarks;
  const double fade = fadeBehindEars(p.z());

  // Height: h(y) = a y + b y^2, 0 at the eyes, -1 at the chin and 0.4 at the forehead's top.
  const double yc = l.chin_y, yt = l.forehead_y;
  const double b = (-1 - 0.4 * yc / yt) / (yc * yc - yc * yt);
  const double a = (0.4 - b * yt * yt) / yt;
  const double height = a * p.y() + b * p.y() * p.y();

  // Nose: a bump round the tip that reaches 0 at the eyes' height, at the mouth's height and
  // a little beyond the inner eye corners' x, so it stays smooth over the nose's wings.
  const double ny = p.y() - l.nose_tip.y();
  const double ry = ny > 0 ? -l.nose_tip.y() : l.nose_tip.y() - l.mouth_y;
  const double nose = bump(std::hypot(p.x() / (kNoseWidth * l.inner_eye_x), ny / ry)) * fade;

  // Jaw: x grows below the mouth, fully at the jaw angles' height and below.
  const double jaw = p.x() / l.jaw_angle.x() * smoothstep(l.mouth_y, l.jaw_angle.y(), p.y()) * fade;

  // Mouth: the corners move apart, nothing beyond 2 cm of them.
  const dVector3 corner(std::copysign(l.mouth_corner.x(), p.x()), l.mouth_corner.y(),
                        l.mouth_corner.z());
  const double mouth = std::copysign(bump((p - corner).length() / 0.02), p.x()) * fade;

  return {dVector3(p.x() / l.widest_x, 0, 0), dVector3(0, height, 0), dVector3(0, 0, -nose),
          dVector3(jaw, 0, 0), dVector3(mouth, 0, 0)};
}

ShapeModes::ShapeModes(const FaceLandmarks& landmarks, const std::vector<dVector3>& face,
                       const std::array<double, kModeCount>& sizes)
    : _landmarks(landmarks)
{
  std::array<std::vector<dVector3>, kModeCount> raw, modes;
  for (const dVector3& p : face) {
    const auto f = fields(p);
    for (int k = 0; k < kModeCount; ++k)
      raw[k].push_back(f[k]);
  }
  for (int k = 0; k < kModeCount; ++k) {
    // mode k := field k minus its parts along the earlier (unit) modes, then normalised.
    _combination[k][k] = 1;
    modes[k] = raw[k];
    for (int j = 0; j < k; ++j) {
      const double c = dot(raw[k], modes[j]);
      for (std::size_t i = 0; i < face.size(); ++i)
        modes[k][i] -= c * modes[j][i];
      for (int m = 0; m <= j; ++m)
        _combination[k][m] -= c * _combination[j][m];
    }
    const double norm = std::sqrt(dot(modes[k], modes[k]));
    for (dVector3& d : modes[k])
      d /= norm;
    for (int m = 0; m <= k; ++m)
      _combination[k][m] /= norm;
  }
  for (int k = 0; k < kModeCount; ++k) {
    double largest = 0;
    for (const dVector3& d : modes[k])
      largest = std::max(largest, d.length());
    for (int m = 0; m <= k; ++m)
      _combination[k][m] *= sizes[k] / largest;
  }
}

std::array<dVector3, kModeCount> ShapeModes::at(const dVector3& p) const
{
  const auto f = fields(p);
  std::array<dVector3, kModeCount> modes;
  for (int k = 0; k < kModeCount; ++k)
    for (int j = 0; j <= k; ++j)
      modes[k] += _combination[k][j] * f[j];
  return modes;
}

} // namespace posekit::meshgen
