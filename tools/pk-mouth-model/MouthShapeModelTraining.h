#pragma once
// The mouth shape model from the annotated faces: the 14 mouth points of every labelled
// movie frame outside the held-out spans, taken through the head model's landmark map in the
// mouth model's order (corner 4, upper outer 100 101 102, corner 5, lower outer 103 104 105,
// upper inner 201 202 203, lower inner 205 206 207), put into a frame fixed by the outer eye
// corners (landmarks 0 and 3 at (-0.5, 0) and (0.5, 0), so that the head's turn, place and
// size in the image drop out but the mouth's own width and opening stay), then moved by one
// similarity that sends the mean's corners to (-0.3209, 0) and (0.3209, 0). The bases are the
// unit eigenvectors of the shapes' covariance by decreasing eigenvalue, and the mode values
// those eigenvalues. No step is random: the same annotations give the same bytes.

#include "LandmarkAnnotations.h"

#include "posekit/numerics/Vector.h"

#include <QtCore/QByteArray>

#include <array>
#include <optional>
#include <vector>

namespace posekit::mouthmodel {

constexpr int kMouthPoints = 14;
/// The mean's corners' distance from the origin.
constexpr double kCornerX = 0.3209;
/// The bases written: the 28 coordinates less the three weakest directions.
constexpr int kBases = 25;

/// The landmark ids of the 14 mouth points, in the model's order.
const std::array<int, kMouthPoints>& mouthLandmarkIds();

using MouthShape = std::vector<ov::vector::dVector2>;

/// One image's mouth in the eye frame; nullopt when a landmark is missing or the outer eye
/// corners coincide.
std::optional<MouthShape> eyeFrameMouth(const landmarkdata::AnnotationFile& file,
                                        const landmarkdata::AnnotatedImage& image);

/// The aligned mouths of the movies' labelled frames, training (held_out false) or held-out.
std::vector<MouthShape> movieMouths(const landmarkdata::AnnotationSet& set, bool held_out);

struct ShapeModel
{
  MouthShape mean;
  std::vector<MouthShape> bases;
  std::vector<double> modeValues;
  /// The similarity applied after the eye frame: p' = scale * R(angle) * p + (tx, ty).
  double scale = 1.0, angle = 0.0, tx = 0.0, ty = 0.0;
};

/// The PCA of the eye-frame shapes after the corner similarity.
/// - throws std::invalid_argument for fewer than kBases + 1 shapes.
ShapeModel trainShapeModel(const std::vector<MouthShape>& eye_frame_shapes);

/// Eye-frame shape to model coordinates by the model's similarity.
MouthShape toModelFrame(const ShapeModel& model, const MouthShape& eye_frame_shape);

/// The stream form the mouth tracker reads: quint32 1, the mean (quint32 14, doubles x, y),
/// the bases (quint32 m, each quint32 14 and its points), the mode values (quint32 m,
/// doubles), big-endian.
QByteArray streamForm(const ShapeModel& model);

/// The root mean square point distance between a shape and its reconstruction from the
/// model's first `modes` bases (0: the mean).
double reconstructionError(const ShapeModel& model, const MouthShape& shape, int modes);

} // namespace posekit::mouthmodel
