#pragma once
// The trained data of a detection cascade: its stages, each a strong classifier
// over rectangle features, and the window it classifies with the geometry the
// detectors give that window.
//
// A cascade file is a model stream: the header (ModelStreamHeader.h), then one
// ImageClassificationCascadeData in this data-stream form (big-endian; floats
// of the strong classifiers 4 bytes up to stream version 11, 8 from 12):
//
//   data:   quint32 version 1, quint32 stage count n, n stages, quint32 window
//           columns, quint32 window rows, double object size x and y, double
//           anchor x and y, double orientation w, x, y and z
//   stage:  quint32 version 1, quint32 feature count m, m RectangleFeatures
//           (RectangleFeature.h), one StrongClassifier (StrongClassifier.h)
//
// Weak classifier i of a stage takes feature i as its input. Every point of a
// feature lies within 0 .. window_size - 1 of its axis, and a window has at
// least 2 x 2 corners (one pixel): the readers refuse data that breaks either,
// or a stage whose feature and weak-classifier counts differ, because the
// evaluators rely on all three. Nothing writes this form.
//
// Plain values: copies are deep. Thread safety: reading needs exclusive access;
// read data may be read from any number of threads.

#include "posekit/learning/RectangleFeature.h"
#include "posekit/learning/StrongClassifier.h"
#include "posekit/numerics/Vector.h"

#include <vector>

class QDataStream;

namespace ov::learning::cascade {

struct ImageClassificationCascadeStage
{
  std::vector<RectangleFeature> features;
  ov::learning::classifier::StrongClassifier strong_classifier;
};

struct ImageClassificationCascadeData
{
  /// The stages in evaluation order.
  std::vector<ImageClassificationCascadeStage> stages;
  /// (columns, rows) of the detection window counted in integral-image corners: a window at
  /// integral position (x, y) reads corners x .. x + columns - 1 and y .. y + rows - 1, so it
  /// covers columns - 1 by rows - 1 pixels.
  ov::vector::iVector2 window_size = ov::vector::iVector2(0, 0);
  /// The size in the scene that the window stands for (x, y).
  ov::vector::dVector2 object_size = ov::vector::dVector2(0.0, 0.0);
  /// The reference point of the window as fractions of (window_size - 1): a window's result
  /// pixel is placed at this point of the window.
  ov::vector::dVector2 anchor = ov::vector::dVector2(0.5, 0.5);
  /// A rotation quaternion (w, x, y, z), stored as read; the detectors that take it as a
  /// rotation normalise it.
  ov::vector::dVector4 orientation = ov::vector::dVector4(1.0, 0.0, 0.0, 0.0);
};

/// Reads one stage into `stage`: its features into a fresh list, then its strong classifier
/// into a fresh classifier, each assigned once read.
/// - throws ov::exception::LoadException: "ReadCorruptData" for a version other than 1 (before
///   anything else is read), for a stage whose feature count differs from its weak-classifier
///   count (the stage then keeps its features and takes no classifier), and for the refusals of
///   the feature and classifier readers; "ReadPastEnd" for a short stream.
void load(QDataStream& stream, ImageClassificationCascadeStage& stage);

/// Reads cascade data into `data`. The stage list grows as stages arrive: it is never sized
/// from the count read.
/// - throws ov::exception::LoadException: "ReadCorruptData" for a version other than 1, a
///   window smaller than 2 x 2, a point outside the window, and the refusals of the stage
///   reader; "ReadPastEnd" for a short stream;
/// - throws boost::numeric::positive_overflow ("bad numeric conversion: positive overflow")
///   for a window extent above 2147483647;
/// - nothing is rolled back: after a failure `data` holds what was read before it.
void load(QDataStream& stream, ImageClassificationCascadeData& data);

} // namespace ov::learning::cascade
