#include "posekit/facetrackers/EyebrowPCAShapeModel.h"

#include <QtCore/QDataStream>

#include <numbers>

namespace FaceTrackerPack {

EyebrowPCAShapeModel::EyebrowPCAShapeModel()
    : _rectangle_offset(0.0, 1.1, -0.25), _rectangle_size(3.5, 2.75), _side_shift(0.15),
      _plane_tilt(std::numbers::pi / 12.0),
      _upper_bounds{0.6, 0.5, 0.25, 0.2, 0.2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      _lower_bounds{-0.6, -0.5, -0.2, -0.2, -0.2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}
{
}

QDataStream& operator>>(QDataStream& stream, EyebrowPCAShapeModel& model)
{
  quint32 version = 0;
  stream >> version;
  if (version != 1) {
    stream.setStatus(QDataStream::ReadCorruptData);
    return stream;
  }
  stream >> model._shape_model;
  stream >> model._rectangle_offset[0] >> model._rectangle_offset[1] >> model._rectangle_offset[2];
  stream >> model._rectangle_size[0] >> model._rectangle_size[1];
  stream >> model._side_shift >> model._plane_tilt;
  // The shape model's reader never holds more bases than the stream gave, so this is bounded.
  const std::size_t count = model._shape_model.numBases();
  model._lower_bounds.assign(count, 0.0);
  model._upper_bounds.assign(count, 0.0);
  for (std::size_t i = 0; i < count && stream.status() == QDataStream::Ok; ++i)
    stream >> model._lower_bounds[i] >> model._upper_bounds[i];
  return stream;
}

} // namespace FaceTrackerPack
