#pragma once
// The eyebrow shape model from the annotated faces. Each labelled face is taken as the face
// search hands it to the eyebrow tracker (tools/pk-annotated-faces: pose and eye corners in
// the face frame); each eyebrow's rectangle is placed from its eye corners and rectified into
// the tracker's 64 x 48 image by the tracker's own functions, and the three labelled brow
// points (both ends and the middle) are mapped into that image and normalised by its size,
// as the tracker maps the face search's eyebrow landmarks at its initialisation. The six
// points of both brows (eyebrow 0 of eye corners 0 and 1 first, each brow's points in
// increasing x) make one shape; the model is their PCA: the mean, the five strongest unit
// eigenvectors, mode values 1.0 (the parameters are in shape units), and bounds of
// kBoundSigmas standard deviations of each parameter over the training shapes.
//
// No step is random: the same annotations give the same bytes.

#include "AnnotatedFaces.h"

#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Vector.h"

#include <QtCore/QByteArray>

#include <array>
#include <optional>
#include <vector>

namespace posekit::eyebrowmodel {

using ov::vector::dVector2;
using ov::vector::dVector3;

constexpr int kShapePoints = 6;
constexpr int kBases = 5;
constexpr double kBoundSigmas = 3.0;
/// The size of the tracker's rectified images.
constexpr int kImageWidth = 64;
constexpr int kImageHeight = 48;
/// The eyebrow processor's default largest angle between an eyebrow plane and the view.
constexpr double kMaxViewAngle = 50.0 * 0.017453292519943295;

/// Where the rectangles lie, in eye-corner distances (written into the model).
struct Placement
{
  dVector3 offset{0.0, 0.95, -0.25};
  /// Used truncated to whole numbers, as the tracker does.
  dVector2 size{3.5, 2.5};
  double sideShift = 0.15;
  double planeTilt = 0.261799387799149;
};

/// Six normalised points: eyebrow 0's three, then eyebrow 1's.
using BrowShape = std::vector<dVector2>;

/// Why a face gives no shape.
enum class BrowOutcome {
  Taken,
  /// A brow label is missing.
  MissingLabel,
  /// A rectangle is seen too obliquely, or its projection fails.
  WarpFailed,
  /// A brow's points are not in increasing x in its image.
  NotXOrdered,
  /// A point's template window (the tracker's 9 x 14, 4 pixels up) leaves the image.
  OutsideImage,
};
const char* toText(BrowOutcome outcome) noexcept;

/// The chains of a face's two rectified eyebrow images (eyebrow 0 of eye corners 0 and 1,
/// eyebrow 1 of 2 and 3): each maps the camera's lens points into its image's pixels.
using BrowImageChains = std::array<ov::image::coords::ImageTransformChain, 2>;

/// The chains of the face's rectified eyebrow images as the tracker warps them; nullopt when
/// a rectangle is seen too obliquely or its projection fails.
std::optional<BrowImageChains> browImageChains(const annotatedfaces::AnnotatedFace& face,
                                               const Placement& placement = {});
/// A source-image pixel as a normalised position of a rectified image, and back.
dVector2 toBrowImage(const ov::image::coords::ImageTransformChain& chain, const dVector2& pixel);
dVector2 fromBrowImage(const ov::image::coords::ImageTransformChain& chain, const dVector2& normalised);

/// The points of a brow curve that the eyebrow processor writes: its two ends and the point
/// above the middle of the chord between them, for three source-image pixels of one brow
/// (ends and any point between, in either order) through the parabola that the tracker
/// draws through them in the rectified image. Source-image pixels, in increasing x of that
/// image; nullopt when the points are not x-ordered there.
std::optional<std::array<dVector2, 3>> browCurvePoints(const ov::image::coords::ImageTransformChain& chain,
                                                       const std::array<dVector2, 3>& pixels);

struct RectifiedBrows
{
  BrowOutcome outcome = BrowOutcome::MissingLabel;
  BrowShape shape;
};

/// The labelled brows of a face in the tracker's rectified images.
RectifiedBrows rectifiedBrows(const annotatedfaces::AnnotatedFace& face, const Placement& placement = {});

struct EyebrowModel
{
  BrowShape mean;
  std::vector<BrowShape> bases;
  /// The standard deviation of each basis's parameter over the training shapes.
  std::vector<double> sigmas;
  std::vector<double> lowerBounds;
  std::vector<double> upperBounds;
  Placement placement;
};

/// The PCA of the shapes.
/// - throws std::invalid_argument for fewer than kBases + 1 shapes or a shape of other than
///   kShapePoints points.
EyebrowModel trainEyebrowModel(const std::vector<BrowShape>& shapes, const Placement& placement = {});

/// The eyebrow tracker's stream form (big-endian): quint32 1; the shape model (quint32 1, the
/// mean as quint32 6 and doubles x, y, the bases as quint32 5 and each a quint32 6 and its
/// points, the mode values as quint32 5 and doubles 1.0); the rectangle offset (3 doubles),
/// size (2), side shift, plane tilt; one (lower, upper) pair per basis. 792 bytes.
QByteArray streamForm(const EyebrowModel& model);

/// The parameters of a shape: its projections onto the bases.
std::vector<double> parameters(const EyebrowModel& model, const BrowShape& shape);
/// The root mean square point distance between a shape and its reconstruction from the
/// model's first `modes` bases (0: the mean), normalised units.
double reconstructionError(const EyebrowModel& model, const BrowShape& shape, int modes);

} // namespace posekit::eyebrowmodel
