#include "posekit/facefeatures/tests/support/LandmarkCascadeTesting.h"

#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace ov_ks_fsv2::facialfeaturedetector::test {

namespace {

using ov::learning::test::CascadeLayout;
using ov::learning::test::PerceptronMember;
using ov::learning::test::rectangleLayout;
using ov::learning::test::StageLayout;
using ov::vector::dVector2;
using ov::vector::dVector3;

constexpr int kWindowCorners = 16;
constexpr double kObjectSize = 0.03;
/// Pixels per head-model unit of the patches these cascades make: trunc(16 / 0.03).
constexpr double kPatchResolution = 533.0;
/// The cell of the features and marks: 3 patch pixels.
constexpr double kCell = 3.0 / kPatchResolution;

constexpr std::uint8_t kDark = 30;
constexpr std::uint8_t kBright = 230;

/// A stage of one perceptron on a feature: it passes when parity × value > parity ×
/// threshold (variance-normalised values).
StageLayout stage(const ov::learning::test::FeatureLayout& feature, float threshold, qint8 parity)
{
  StageLayout s;
  s.threshold = 1.0f;
  s.features = {feature};
  s.perceptrons = {PerceptronMember{threshold, parity, 1.0f, -1.0f, 1.0f}};
  return s;
}

/// Sides minus twice the middle over the central 9 x 9 pixels: across (three columns) and
/// down (three rows). A dark middle gives a positive value.
StageLayout across(float threshold, qint8 parity)
{
  return stage(rectangleLayout(2, 3, 3, 3, 9), threshold, parity);
}
StageLayout down(float threshold, qint8 parity)
{
  return stage(rectangleLayout(4, 3, 3, 9, 3), threshold, parity);
}

// Thresholds on the normalised values: a clean bar gives about 0.8 along its short axis
// and 0 along its long one, a clean square about 0.45 on both.
constexpr float kBar = 0.35f;
constexpr float kBarFlat = 0.15f;
constexpr float kSquare = 0.15f;

} // namespace

const char* cascadeName(LandmarkMark mark)
{
  switch (mark) {
  case LandmarkMark::OuterEyeCorner:
    return "outer_eye_corner_cascade";
  case LandmarkMark::InnerEyeCorner:
    return "inner_eye_corner_cascade";
  case LandmarkMark::MouthCorner:
    return "mouth_corner_cascade";
  case LandmarkMark::Nostril:
    return "nostril_cascade";
  case LandmarkMark::NoseTip:
    break;
  }
  return "nosetip_cascade";
}

std::optional<LandmarkMark> markOfLandmark(std::int32_t id)
{
  switch (id) {
  case 0:
  case 3:
    return LandmarkMark::OuterEyeCorner;
  case 1:
  case 2:
    return LandmarkMark::InnerEyeCorner;
  case 4:
  case 5:
    return LandmarkMark::MouthCorner;
  case 6:
  case 7:
    return LandmarkMark::Nostril;
  case 500:
    return LandmarkMark::NoseTip;
  default:
    return std::nullopt;
  }
}

bool mirroredLandmark(std::int32_t id)
{
  return id == 0 || id == 1 || id == 4 || id == 6;
}

CascadeLayout landmarkCascadeLayout(LandmarkMark mark)
{
  CascadeLayout c;
  c.columns = kWindowCorners;
  c.rows = kWindowCorners;
  c.object_size = {kObjectSize, kObjectSize};
  c.anchor = {0.5, 0.5};
  switch (mark) {
  case LandmarkMark::OuterEyeCorner: // dark, one cell wide
    c.stages = {across(kBar, 1), down(kBarFlat, -1)};
    break;
  case LandmarkMark::InnerEyeCorner: // dark, one cell high
    c.stages = {down(kBar, 1), across(kBarFlat, -1)};
    break;
  case LandmarkMark::MouthCorner: // bright, one cell wide
    c.stages = {across(-kBar, -1), down(-kBarFlat, 1)};
    break;
  case LandmarkMark::Nostril: // dark square
    c.stages = {across(kSquare, 1), down(kSquare, 1)};
    break;
  case LandmarkMark::NoseTip: // bright square
    c.stages = {across(-kSquare, -1), down(-kSquare, -1)};
    break;
  }
  return c;
}

QByteArray landmarkCascadeFile(LandmarkMark mark)
{
  return ov::learning::test::cascadeFile(landmarkCascadeLayout(mark));
}

bool writeLandmarkCascades(const QString& folder, bool cut_nose_tip)
{
  if (!QDir().mkpath(folder))
    return false;
  for (const LandmarkMark mark : kLandmarkMarks) {
    QByteArray bytes = landmarkCascadeFile(mark);
    if (cut_nose_tip && mark == LandmarkMark::NoseTip)
      bytes.truncate(24); // header, version and stage count, then the first stage's version
    QFile file(folder + QStringLiteral("/") + QLatin1String(cascadeName(mark)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size())
      return false;
  }
  return true;
}

std::optional<std::uint8_t> markValue(LandmarkMark mark, double u, double v)
{
  const double half = kCell / 2;
  const bool narrow_u = std::abs(u) < half;
  const bool narrow_v = std::abs(v) < half;
  const bool long_u = std::abs(u) < 3 * half;
  const bool long_v = std::abs(v) < 3 * half;
  switch (mark) {
  case LandmarkMark::OuterEyeCorner:
    if (narrow_u && long_v)
      return kDark;
    break;
  case LandmarkMark::InnerEyeCorner:
    if (long_u && narrow_v)
      return kDark;
    break;
  case LandmarkMark::MouthCorner:
    if (narrow_u && long_v)
      return kBright;
    break;
  case LandmarkMark::Nostril:
    if (narrow_u && narrow_v)
      return kDark;
    break;
  case LandmarkMark::NoseTip:
    if (narrow_u && narrow_v)
      return kBright;
    break;
  }
  return std::nullopt;
}

ov::image::Image<ov::image::GRAY_8U>
renderMarks(const ov::image::coords::ImageTransformChain& chain, const ov::vector::iVector2& size,
            const ov::projgeom::dEuclidean3D& c_Rt_h, const std::vector<PlacedMark>& marks,
            int samples)
{
  const dVector3 eye = c_Rt_h.inverseTransformPoint(dVector3(0.0, 0.0, 0.0));
  ov::image::Image<ov::image::GRAY_8U> image = ov::learning::test::grayImage(
      size.x(), size.y(), [&](int x, int y) -> std::uint8_t {
        double sum = 0.0;
        for (int i = 0; i < samples; ++i)
          for (int j = 0; j < samples; ++j) {
            const dVector2 p(x - 0.5 + (j + 0.5) / samples, y - 0.5 + (i + 0.5) / samples);
            const dVector3 ray = c_Rt_h.rotation().rotateInverse(chain.c_dir_p(p));
            double value = kBackground;
            double nearest = std::numeric_limits<double>::infinity();
            for (const PlacedMark& m : marks) {
              if (ray.z() == 0.0)
                continue;
              const double t = (m.head_point.z() - eye.z()) / ray.z();
              if (!(t > 0.0) || t >= nearest)
                continue;
              const dVector3 offset = eye + ray * t - m.head_point;
              // The patch's columns run along -x^ and its rows along -y^; x^ = (1, 0, 0)
              // for the normal (0, 0, 1), negated when mirrored.
              const double u = m.mirrored ? offset.x() : -offset.x();
              const double v = -offset.y();
              if (const auto g = markValue(m.mark, u, v)) {
                value = *g;
                nearest = t;
              }
            }
            sum += value;
          }
        return static_cast<std::uint8_t>(std::lround(sum / (samples * samples)));
      });
  image.setImageTransformChain(chain);
  return image;
}

ov::image::Image<ov::image::GRAY_8U>
renderLandmarks(const ov::image::coords::ImageTransformChain& chain,
                const ov::vector::iVector2& size, const ov::projgeom::dEuclidean3D& c_Rt_h,
                const std::vector<std::int32_t>& ids, const std::vector<dVector3>& head_points)
{
  if (ids.size() != head_points.size())
    throw std::invalid_argument("renderLandmarks: one head point per id");
  std::vector<PlacedMark> marks;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::optional<LandmarkMark> mark = markOfLandmark(ids[i]);
    if (!mark)
      throw std::invalid_argument("renderLandmarks: not a level-1 landmark id");
    marks.push_back({*mark, head_points[i], mirroredLandmark(ids[i])});
  }
  return renderMarks(chain, size, c_Rt_h, marks);
}

ov::image::coords::ImageTransformChain pinholeChain(double focal, const ov::vector::iVector2& size)
{
  return ov::image::coords::ImageTransformChain(ov::image::coords::LensParameters(
      focal, focal, size.x() / 2.0, size.y() / 2.0, 0.0, 0.0, size.x(), size.y()));
}

ov::projgeom::dEuclidean3D facingPose(double distance, double roll)
{
  // Half a turn about the viewing axis takes head +y (up) to camera -y (up in the image)
  // and keeps head -z pointing at the camera.
  const double half = (M_PI + roll) / 2;
  const ov::projgeom::dRotationQuaternion q(std::cos(half), 0.0, 0.0, std::sin(half),
                                            ov::projgeom::normalizeComponents);
  return ov::projgeom::dEuclidean3D(q, dVector3(0.0, 0.0, distance));
}

} // namespace ov_ks_fsv2::facialfeaturedetector::test
