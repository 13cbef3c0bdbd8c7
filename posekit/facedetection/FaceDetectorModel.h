#pragma once
// The trained model of the level-0 (whole-frame) face detector and its reader.
//
// The model is the resource "face_detector_coefficient" of the level-0 model
// bundle, a Qt data stream (big-endian) that nothing in the library writes:
//
//   offset  width  field
//   0       4      quint32 magic 0x88888888
//   4       4      quint32 data-stream version for the rest (11 when shipped)
//   8       4      quint32 record version 1
//   12      8      double roll_step_deg (15.0 when shipped)
//   20      8      double depth_ratio (1.1 when shipped)
//   28      rest   ImageClassificationCascadeData (ImageClassificationCascadeData.h)
//
// The version in the header governs every value after it; only the versions
// this Qt can read (1 .. QDataStream::Qt_DefaultCompiledVersion) are taken, so
// a damaged header cannot switch the width of the floats that follow to
// something unreadable.
//
// Every failure throws ov::exception::LoadException (1102, "File load failed")
// with "QDataStreamStatus : " and the stream's status name; a refusal of what
// was read first sets the status to ReadCorruptData (a status already set is
// kept). Reentrant: the stream and the model belong to the caller's thread.

#include "posekit/learning/ImageClassificationCascadeData.h"

class QDataStream;

namespace ov_ks_fsv2::facedetector {

struct FaceDetectorModel
{
  /// Step between successive in-plane rotations of the detector's roll grid, in degrees.
  double roll_step_deg = 0.0;
  /// Ratio between successive depths of the detector's geometric depth grid.
  double depth_ratio = 0.0;
  /// The detection cascade, its window and the window's geometry.
  ov::learning::cascade::ImageClassificationCascadeData cascade_data;
};

/// The finest roll step a model may give, in degrees: a finer one makes a roll grid of more
/// than 1800 rolls a half turn.
inline constexpr double kMinRollStepDeg = 0.1;
/// How far above 1 a model's depth ratio must be at least: closer, the depth grid over a
/// tenfold depth range takes more than 2300 depths.
inline constexpr double kMinDepthRatioExcess = 1e-3;

/// Reads the two header words and sets the stream's version to the second; returns `stream`.
/// - throws LoadException located here: "ReadPastEnd" when either word is cut short;
///   "ReadCorruptData" for a magic other than 0x88888888 or a version outside
///   1 .. QDataStream::Qt_DefaultCompiledVersion; the stream's version is then unchanged.
QDataStream& setFaceDetectorModelInputQDataStreamVersion(QDataStream& stream);

/// Reads one model from a stream whose version has been set, into `model` in place.
/// - throws LoadException: located here, "ReadCorruptData" for a record version other than 1
///   and, after the whole record was read, for a roll step that is not a finite number of at
///   least kMinRollStepDeg, a depth ratio that is not a finite number of at least
///   1 + kMinDepthRatioExcess (either would make the detector's grids endless or without
///   bound) or a cascade orientation whose norm differs from 1 by more than 1e-6;
///   located at "load", the failures of the value reads; and the cascade reader's failures
///   (ImageClassificationCascadeData.h), Boost's positive overflow for a window beyond the
///   int range among them;
/// - ensures: on success the cascade orientation has norm 1 (a smaller deviation is
///   normalised here, once); after a failure `model` holds what was read before it.
void load(QDataStream& stream, FaceDetectorModel& model);

} // namespace ov_ks_fsv2::facedetector
