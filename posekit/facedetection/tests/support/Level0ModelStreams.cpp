/*
 * Writes a level-0 model to a byte stream field by field and supplies the values of the synthetic
 * model.
 */
#include "posekit/facedetection/tests/support/Level0ModelStreams.h"

#include <cmath>
#include <numbers>

namespace ov::facedetection::test {

using namespace ov::learning::test;

QByteArray level0ModelStream(const Level0ModelLayout& model, int version)
{
  ModelStreamWriter w(version);
  // Each call appends to the stream, so the order of the calls is the file layout.
  w.header(static_cast<quint32>(version)).u32(model.record_version);
  w.f64(model.roll_step_deg).f64(model.depth_ratio);
  if (model.cascade_version == 1)
    return writeCascade(w, model.cascade).bytes();
  w.cascadeData(0, model.cascade_version);
  return w.cascadeGeometry(24, 24).bytes();
}

Level0ModelLayout syntheticLevel0Model()
{
  Level0ModelLayout model;
  model.roll_step_deg = 20.0;
  model.depth_ratio = 1.25;
  model.cascade = checkerboardCascade();
  model.cascade.object_size = {0.12, 0.1};
  model.cascade.anchor = {0.5, 0.4};
  // A quaternion takes the half angle, here about −0.1309 rad; with both parts negated it becomes
  // (−0.9914, 0.1305, 0, 0).
  const double half = -15.0 * std::numbers::pi / 180.0 / 2.0;
  model.cascade.orientation = {-std::cos(half), -std::sin(half), 0.0, 0.0};
  return model;
}

} // namespace ov::facedetection::test
