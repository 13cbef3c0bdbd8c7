/*
 * Builds a mouth shape model by principal component analysis from annotated face landmarks.
 * movieMouths gathers the usable images' mouths in the eye frame, and trainShapeModel finds the
 * similarity that places the mean's corners, moves every shape by it and analyses the flattened
 * coordinates. That similarity stays in the model, because a later eye-frame shape must pass
 * through toModelFrame before reconstructionError can compare it with the mean. Shapes keep the
 * order of mouthLandmarkIds throughout, so the corners are found by position.
 */
#include "MouthShapeModelTraining.h"

#include "LandmarkSources.h"

#include "ModelStatistics.h"


#include <cmath>
#include <stdexcept>

namespace posekit::mouthmodel {

namespace {

using ov::vector::dVector2;

// A shape flattens to one row: point k has x at 2k and y at 2k + 1.
constexpr int kDims = 2 * kMouthPoints;

// Rotates and scales first, then translates: scale 2, angle 0 and (tx, ty) = (1, 0) take (1, 1) to
// (3, 2).
dVector2 similarity(double scale, double angle, double tx, double ty, const dVector2& p)
{
  const double c = scale * std::cos(angle);
  const double s = scale * std::sin(angle);
  return dVector2(c * p[0] - s * p[1] + tx, s * p[0] + c * p[1] + ty);
}

// A source that the list does not name counts as no movie, so its images are left out.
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
  // Positions 0 and 4 hold the corners, ids 4 and 5; trainShapeModel indexes by these positions,
  // so reordering the list would break its alignment.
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
  // The negated test also refuses a NaN width, which width <= 0.0 would let through.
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
    // One missing point drops the whole mouth, since each training row needs all its coordinates.
    if (!p)
      return std::nullopt;
    // With eye corners at (100, 200) and (300, 200), a point at (200, 300) becomes (0, 0.5).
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
  // 25 shapes are refused and 26 accepted.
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
  // The corners' midpoint goes through rotation and scale alone; its negated image is then the
  // translation that brings it to the origin.
  const dVector2 mid = similarity(model.scale, model.angle, 0.0, 0.0, (a + b) * 0.5);
  model.tx = -mid[0];
  model.ty = -mid[1];

  std::vector<std::vector<double>> rows;
  for (const MouthShape& s : eye_frame_shapes) {
    // Moving all shapes by one similarity moves their mean alike, so the mean's corners land at x
    // = -0.3209 and 0.3209 with y = 0.
    const MouthShape m = toModelFrame(model, s);
    std::vector<double> row(kDims);
    for (int k = 0; k < kMouthPoints; ++k) {
      row[std::size_t(2 * k)] = m[std::size_t(k)][0];
      row[std::size_t(2 * k + 1)] = m[std::size_t(k)][1];
    }
    rows.push_back(std::move(row));
  }
  const modelstatistics::Components pca = modelstatistics::principalComponents(rows, kBases);
  for (int k = 0; k < kMouthPoints; ++k)
    model.mean.emplace_back(pca.mean[std::size_t(2 * k)], pca.mean[std::size_t(2 * k + 1)]);
  for (std::size_t i = 0; i < pca.vectors.size(); ++i) {
    MouthShape basis;
    for (std::size_t k = 0; k < std::size_t(kMouthPoints); ++k)
      basis.emplace_back(pca.vectors[i][2 * k], pca.vectors[i][2 * k + 1]);
    model.bases.push_back(basis);
    model.modeValues.push_back(pca.values[i]);
  }
  return model;
}

// The similarity is not part of the bytes; a reader gets only the mean, bases and mode values.
QByteArray streamForm(const ShapeModel& model)
{
  modelstatistics::ModelStream stream;
  modelstatistics::writeShapeModel(stream.out, model.mean, model.bases, model.modeValues);
  return stream.bytes;
}

double reconstructionError(const ShapeModel& model, const MouthShape& shape, int modes)
{
  std::vector<double> residual;
  for (int k = 0; k < kMouthPoints; ++k)
    for (int c = 0; c < 2; ++c)
      residual.push_back(shape[std::size_t(k)][unsigned(c)] - model.mean[std::size_t(k)][unsigned(c)]);
  // Each pass removes the residual's projection on one basis; a mode count above the number of
  // bases simply uses them all.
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
  // Dividing by points, not coordinates, gives a distance: every point off by (3, 4) yields 5.
  return std::sqrt(sum / kMouthPoints);
}

} // namespace posekit::mouthmodel
