/*
 * Holds the joint eyebrow model, reads it from a stream and turns shape parameters into points on
 * the two eyebrow curves. Parameters first give the control points through the linear shape model;
 * then sampleEyebrowParabola draws one curve through points 0 to 2 and another through points 3 to
 * 5. The joint and the per-side sampler share the controlPoints check, so a model that was read
 * badly makes them return false instead of indexing past its points.
 */
#include "posekit/facetrackers/EyebrowPCAShapeModel.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facetrackers/EyebrowUtilities.h"

#include <QtCore/QDataStream>

#include <algorithm>
#include <numbers>

namespace FaceTrackerPack {

// The defaults hold twelve bound pairs, of which the first five leave room to move; the others
// have lower = upper = 0. The plane tilt of pi / 12 is 15 degrees.
EyebrowPCAShapeModel::EyebrowPCAShapeModel()
    : _rectangle_offset(0.0, 1.1, -0.25), _rectangle_size(3.5, 2.75), _side_shift(0.15),
      _plane_tilt(std::numbers::pi / 12.0),
      _upper_bounds{0.6, 0.5, 0.25, 0.2, 0.2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      _lower_bounds{-0.6, -0.5, -0.2, -0.2, -0.2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}
{
}

QDataStream& operator>>(QDataStream& stream, EyebrowPCAShapeModel& model)
{
  // Stays 0 when the stream is empty, so a failed read is turned away by the version test too.
  quint32 version = 0;
  stream >> version;
  if (version != 1) {
    stream.setStatus(QDataStream::ReadCorruptData);
    return stream;
  }
  stream >> model._shape_model;
  // The shape model's reader takes every basis with the point count it gives; a basis of
  // another length than the mean could not be weighted into a shape.
  const auto& bases = model._shape_model.bases();
  if (std::any_of(bases.begin(), bases.end(),
                  [&](const auto& basis) { return basis.size() != model._shape_model.numPoints(); })) {
    model._shape_model = EyebrowPCAShapeModel::ShapeModel();
    stream.setStatus(QDataStream::ReadCorruptData);
  }
  stream >> model._rectangle_offset[0] >> model._rectangle_offset[1] >> model._rectangle_offset[2];
  stream >> model._rectangle_size[0] >> model._rectangle_size[1];
  stream >> model._side_shift >> model._plane_tilt;
  // The shape model's reader never holds more bases than the stream gave, so this is bounded.
  const std::size_t count = model._shape_model.numBases();
  // Replaces the twelve default pairs, so the bounds match the bases read. If the stream fails
  // part way, the pairs not reached stay at 0.0.
  model._lower_bounds.assign(count, 0.0);
  model._upper_bounds.assign(count, 0.0);
  for (std::size_t i = 0; i < count && stream.status() == QDataStream::Ok; ++i)
    stream >> model._lower_bounds[i] >> model._upper_bounds[i];
  return stream;
}

namespace {

// The six control points of the parameters' shape; false when the model gives fewer.
bool controlPoints(const std::vector<double>& parameters, const EyebrowPCAShapeModel& model,
                   std::vector<ov::vector::dVector2>& shape)
{
  // The samplers index shape[0] to shape[5], so fewer than six points must stop here. Fewer
  // parameters than bases are accepted, more are not.
  if (model.shapeModel().numPoints() < 6 || parameters.size() > model.shapeModel().numBases())
    return false;
  model.shapeModel().computeShape(parameters, shape);
  return true;
}

} // namespace

bool computeEyebrowsPoints(const std::vector<double>& parameters, const EyebrowPCAShapeModel& model,
                           std::vector<ov::vector::dVector2>& points)
{
  DEBUG_PRECONDITION(points.size()%2==0);
  std::vector<ov::vector::dVector2> shape;
  if (!controlPoints(parameters, model, shape))
    return false;
  // With 20 points n is 10: eyebrow 0 fills entries 0 to 9 and eyebrow 1, written at offset n,
  // entries 10 to 19.
  const auto n = static_cast<unsigned>(points.size() / 2);
  const bool first = sampleEyebrowParabola(shape[0], shape[1], shape[2], n, 0, points);
  const bool second = sampleEyebrowParabola(shape[3], shape[4], shape[5], n, n, points);
  return first && second;
}

bool computeEyebrowPointsPerSide(const std::vector<double>& parameters, const EyebrowPCAShapeModel& model,
                                 std::vector<ov::vector::dVector2>& eyebrow0,
                                 std::vector<ov::vector::dVector2>& eyebrow1)
{
  std::vector<ov::vector::dVector2> shape;
  if (!controlPoints(parameters, model, shape))
    return false;
  // Each eyebrow has its own list, so both are written from offset 0 and their lengths may differ.
  const bool first = sampleEyebrowParabola(shape[0], shape[1], shape[2], static_cast<unsigned>(eyebrow0.size()), 0, eyebrow0);
  const bool second = sampleEyebrowParabola(shape[3], shape[4], shape[5], static_cast<unsigned>(eyebrow1.size()), 0, eyebrow1);
  return first && second;
}

bool EyebrowPCAShapeModel::computeEyebrowPoints(const std::vector<double>& parameters,
                                                std::vector<ov::vector::dVector2>& eyebrow0,
                                                std::vector<ov::vector::dVector2>& eyebrow1) const
{
  return computeEyebrowPointsPerSide(parameters, *this, eyebrow0, eyebrow1);
}

} // namespace FaceTrackerPack
