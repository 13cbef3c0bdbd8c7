#pragma once
// Level-0 face detector models for tests: the model stream in the reader's
// layout (header, record version, roll step, depth ratio, cascade data), and
// the synthetic model that the detector's test bundle holds. No original model
// may be used, so every model the tests read is written here.

#include "posekit/learning/tests/CascadeTesting.h"

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

namespace ov::facedetection::test {

/// The record that follows the stream header.
struct Level0ModelLayout
{
  quint32 record_version = 1;
  double roll_step_deg = 15.0;
  double depth_ratio = 1.1;
  /// 1 writes `cascade`; any other value writes an empty cascade record of that version
  /// (window 24 × 24), for the reader's refusals.
  quint32 cascade_version = 1;
  ov::learning::test::CascadeLayout cascade;
};

/// The header at `version`, then the record written at that version.
QByteArray level0ModelStream(const Level0ModelLayout& model,
                             int version = ov::learning::test::kVersion11);

/// The model of the detector's test bundle "synthetic": a roll step of 20°, a depth ratio of
/// 1.25 and the checkerboard cascade (9 × 9 corners) with object size (0.12, 0.1), anchor
/// (0.5, 0.4) and an orientation of −15° about x stored with w < 0 (the same rotation as its
/// canonical form).
Level0ModelLayout syntheticLevel0Model();

} // namespace ov::facedetection::test
