#include "MouthShapeModelTraining.h"

#include "LandmarkSources.h"

#include "posekit/numerics/EigenSystem.h"
#include "posekit/numerics/Matrix.h"

#include <QtCore/QDataStream>
#include <QtCore/QIODevice>

#include <cmath>
#include <stdexcept>

namespace posekit::mouthmodel {

namespace {

using ov::vector::dVector2;

constexpr int kDims = 2 * kMouthPoints;

dVector2 similarity(double scale, double angle, double tx, double ty, const dVector2& p)
{
  const double c = scale * std::cos(angle);
  const double s = scale * std::sin(angle);
  return dVector2(c * p[0] - s * p[1] + tx, s * p[0] + c * p[1] + ty);
}

bool isMovie(const std::string& source)
{
  for (const landmarkdata::LandmarkSource& s : landmarkdata::landmarkSources())
    if (s.file == source)
      return s.kind == landmarkdata::SourceKind::Movie;
  return false;
}

} // namespace

const std::array<int, kMouthPoints>& mouthLandmarkIds()
{
  static const std::array<int, kMouthPoints> ids{4,   100, 101, 102, 5,   103, 104,
                                                 105, 201, 202, 203, 205, 206, 207};
  return ids;
}

std::optional<MouthShape> eyeFrameMouth(const landmarkdata::AnnotationFile& file,
                                        const landmarkdata::AnnotatedImage& image)
{
  const auto right = file.landmark(image, 0);
  const auto left = file.landmark(image, 3);
  if (!right || !left)
    return std::nullopt;
  const double dx = (*left)[0] - (*right)[0];
  const double dy = (*left)[1] - (*right)[1];
  const double width = std::hypot(dx, dy);
  if (!(width > 0.0))
    return std::nullopt;
  // Image pixels (y down) to the eye frame: the corners' midpoint at the origin, the line
  // through them along x, their distance 1; y stays pointing down the face.
  const double angle = -std::atan2(dy, dx);
  const double cx = 0.5 * ((*left)[0] + (*right)[0]);
  const double cy = 0.5 * ((*left)[1] + (*right)[1]);
  MouthShape shape;
  for (const int id : mouthLandmarkIds()) {
    const auto p = file.landmark(image, id);
    if (!p)
      return std::nullopt;
    shape.push_back(similarity(1.0 / width, angle, 0.0, 0.0, dVector2((*p)[0] - cx, (*p)[1] - cy)));
  }
  return shape;
}

std::vector<MouthShape> movieMouths(const landmarkdata::AnnotationSet& set, bool held_out)
{
  std::vector<MouthShape> shapes;
  for (const landmarkdata::AnnotationFile& file : set.files) {
    if (!isMovie(file.source))
      continue;
    for (const landmarkdata::AnnotatedImage& image : file.images) {
      if (set.split.isHeldOut(file.source, image.id) != held_out)
        continue;
      if (auto shape = eyeFrameMouth(file, image))
        shapes.push_back(std::move(*shape));
    }
  }
  return shapes;
}

MouthShape toModelFrame(const ShapeModel& model, const MouthShape& eye_frame_shape)
{
  MouthShape out;
  for (const dVector2& p : eye_frame_shape)
    out.push_back(similarity(model.scale, model.angle, model.tx, model.ty, p));
  return out;
}

ShapeModel trainShapeModel(const std::vector<MouthShape>& eye_frame_shapes)
{
  if (eye_frame_shapes.size() <= std::size_t(kBases))
    throw std::invalid_argument("pk-mouth-model: too few mouth shapes");
  const double n = static_cast<double>(eye_frame_shapes.size());

  // The similarity that takes the eye-frame mean's corners to (-kCornerX, 0), (kCornerX, 0).
  dVector2 a(0.0, 0.0), b(0.0, 0.0);
  for (const MouthShape& s : eye_frame_shapes) {
    a = a + s[0] * (1.0 / n);
    b = b + s[4] * (1.0 / n);
  }
  ShapeModel model;
  model.angle = -std::atan2(b[1] - a[1], b[0] - a[0]);
  model.scale = 2.0 * kCornerX / std::hypot(b[0] - a[0], b[1] - a[1]);
  const dVector2 mid = similarity(model.scale, model.angle, 0.0, 0.0, (a + b) * 0.5);
  model.tx = -mid[0];
  model.ty = -mid[1];

  std::vector<std::array<double, kDims>> data;
  std::array<double, kDims> mean{};
  for (const MouthShape& s : eye_frame_shapes) {
    const MouthShape m = toModelFrame(model, s);
    std::array<double, kDims> row{};
    for (int k = 0; k < kMouthPoints; ++k) {
      row[std::size_t(2 * k)] = m[std::size_t(k)][0];
      row[std::size_t(2 * k + 1)] = m[std::size_t(k)][1];
    }
    for (int d = 0; d < kDims; ++d)
      mean[std::size_t(d)] += row[std::size_t(d)] / n;
    data.push_back(row);
  }
  ov::matrix::dMatrix covariance(kDims, kDims);
  for (unsigned i = 0; i < unsigned(kDims); ++i)
    for (unsigned j = 0; j < unsigned(kDims); ++j) {
      double sum = 0.0;
      for (const auto& row : data)
        sum += (row[i] - mean[i]) * (row[j] - mean[j]);
      covariance(i, j) = sum / (n - 1.0);
    }
  ov::vector::dVector values(kDims);
  ov::matrix::dMatrix vectors(kDims, kDims);
  ov::linalg::detail::symmetricEigenDestructive(covariance, values, vectors);

  for (int k = 0; k < kMouthPoints; ++k)
    model.mean.emplace_back(mean[std::size_t(2 * k)], mean[std::size_t(2 * k + 1)]);
  for (unsigned i = 0; i < unsigned(kBases); ++i) {
    // A fixed sign: each basis's largest coordinate is positive, so that the bytes do not
    // depend on the solver's choice.
    unsigned largest = 0;
    for (unsigned d = 1; d < unsigned(kDims); ++d)
      if (std::abs(vectors(i, d)) > std::abs(vectors(i, largest)))
        largest = d;
    const double sign = vectors(i, largest) < 0.0 ? -1.0 : 1.0;
    MouthShape basis;
    for (unsigned k = 0; k < unsigned(kMouthPoints); ++k)
      basis.emplace_back(sign * vectors(i, 2 * k), sign * vectors(i, 2 * k + 1));
    model.bases.push_back(basis);
    model.modeValues.push_back(std::max(values[i], 0.0));
  }
  return model;
}

QByteArray streamForm(const ShapeModel& model)
{
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::BigEndian);
  out.setFloatingPointPrecision(QDataStream::DoublePrecision);
  auto shape = [&](const MouthShape& s) {
    out << quint32(s.size());
    for (const dVector2& p : s)
      out << p[0] << p[1];
  };
  out << quint32(1);
  shape(model.mean);
  out << quint32(model.bases.size());
  for (const MouthShape& b : model.bases)
    shape(b);
  out << quint32(model.modeValues.size());
  for (const double v : model.modeValues)
    out << v;
  return bytes;
}

double reconstructionError(const ShapeModel& model, const MouthShape& shape, int modes)
{
  std::vector<double> residual;
  for (int k = 0; k < kMouthPoints; ++k)
    for (int c = 0; c < 2; ++c)
      residual.push_back(shape[std::size_t(k)][unsigned(c)] - model.mean[std::size_t(k)][unsigned(c)]);
  for (int m = 0; m < modes && m < int(model.bases.size()); ++m) {
    double w = 0.0;
    for (int k = 0; k < kMouthPoints; ++k)
      for (int c = 0; c < 2; ++c)
        w += residual[std::size_t(2 * k + c)] * model.bases[std::size_t(m)][std::size_t(k)][unsigned(c)];
    for (int k = 0; k < kMouthPoints; ++k)
      for (int c = 0; c < 2; ++c)
        residual[std::size_t(2 * k + c)] -= w * model.bases[std::size_t(m)][std::size_t(k)][unsigned(c)];
  }
  double sum = 0.0;
  for (const double r : residual)
    sum += r * r;
  return std::sqrt(sum / kMouthPoints);
}

} // namespace posekit::mouthmodel
