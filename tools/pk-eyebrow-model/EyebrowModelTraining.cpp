/*
 * Prepares annotated eyebrows for a shape model, then trains, serialises and evaluates that model.
 * browImageChains rectifies both eyebrows of a face with the tracker's own functions, and
 * rectifiedBrows maps the labels through the resulting chains, giving a shape or the reason for
 * refusing it. trainEyebrowModel runs a principal component analysis over the accepted shapes;
 * parameters and reconstructionError project a shape onto its bases. Shapes are in fractions of
 * the rectified image's size, so a shape and the model it is compared with must come from the same
 * placement.
 */
#include "EyebrowModelTraining.h"

#include "ModelStatistics.h"

#include "posekit/facetrackers/EyebrowUtilities.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/IRect2D.h"


#include <cmath>
#include <stdexcept>

namespace posekit::eyebrowmodel {

namespace {

// The tracker's reference template window and its offset from the point.
const ov::vector::iVector2 kTemplateWindow(9, 14);
constexpr double kWindowOffsetY = -4.0;
// The eye corners and the brow labels of each eyebrow.
constexpr int kFirstCornerId[2] = {0, 2};
// Eyebrow k has three consecutive labels from here: 300 to 302 and 400 to 402.
constexpr int kFirstBrowId[2] = {300, 400};

bool windowInside(const dVector2& normalised)
{
  // The offset is in pixels of the rectified image, so it is added after the scaling by the
  // height.
  const ov::geom::iRect2D window(
      dVector2(normalised[0] * kImageWidth, normalised[1] * kImageHeight + kWindowOffsetY), kTemplateWindow);
  return window.isInside(ov::geom::iRect2D(0, 0, kImageWidth, kImageHeight));
}

} // namespace

const char* toText(BrowOutcome outcome) noexcept
{
  switch (outcome) {
  case BrowOutcome::Taken:
    return "taken";
  case BrowOutcome::MissingLabel:
    return "missing label";
  case BrowOutcome::WarpFailed:
    return "warp failed";
  case BrowOutcome::NotXOrdered:
    return "not x-ordered";
  case BrowOutcome::OutsideImage:
    return "outside the image";
  }
  return "?";
}

// Gives the chains of both eyebrows or none: one failed warp refuses the face. Eyebrow 0 is placed
// from landmarks 0 and 1, eyebrow 1 from 2 and 3.
std::optional<BrowImageChains> browImageChains(const annotatedfaces::AnnotatedFace& face, const Placement& placement)
{
  // The tracker warps level 1 of the frame; its chain is this one's followed by a scaling,
  // which the rectifying homography absorbs, so the normalised positions are the same.
  ov::image::Image<ov::image::GRAY_8U> frame(ov::vector::iVector2(face.width, face.height));
  // The frame gets a size and the camera's chain but no picture; only the chain that the warp
  // leaves on the rectified image is used.
  frame.setImageTransformChain(face.camera());
  const ov::vector::iVector2 size(static_cast<int>(placement.size[0]), static_cast<int>(placement.size[1]));
  BrowImageChains chains;
  for (int k = 0; k < 2; ++k) {
    dVector3 normal;
    std::vector<dVector3> corners;
    FaceTrackerPack::computeEyebrowRectangle(face.hLandmarks.at(kFirstCornerId[k]),
                                             face.hLandmarks.at(kFirstCornerId[k] + 1), placement.offset, size,
                                             placement.sideShift, placement.planeTilt, normal, corners);
    ov::image::Image<ov::image::GRAY_8U> rectified(ov::vector::iVector2(kImageWidth, kImageHeight));
    if (!FaceTrackerPack::warpEyebrowImage(frame, face.pose, normal, corners, kMaxViewAngle, rectified))
      return std::nullopt;
    chains[std::size_t(k)] = rectified.transformChain();
  }
  return chains;
}

// Goes from a source pixel to fractions of the rectified image, and fromBrowImage goes back.
// Nothing is clamped, so a point outside the image gives values below 0 or above 1.
dVector2 toBrowImage(const ov::image::coords::ImageTransformChain& chain, const dVector2& pixel)
{
  // The source's lens has no distortion: its lens points are its pixels.
  const dVector2 p = chain.p_from_l(pixel);
  return dVector2(p[0] / kImageWidth, p[1] / kImageHeight);
}

dVector2 fromBrowImage(const ov::image::coords::ImageTransformChain& chain, const dVector2& normalised)
{
  return chain.l_from_p(dVector2(normalised[0] * kImageWidth, normalised[1] * kImageHeight));
}

std::optional<std::array<dVector2, 3>> browCurvePoints(const ov::image::coords::ImageTransformChain& chain,
                                                       const std::array<dVector2, 3>& pixels)
{
  std::array<dVector2, 3> p;
  for (std::size_t j = 0; j < 3; ++j)
    p[j] = toBrowImage(chain, pixels[j]);
  // Puts the outer points in order of x and leaves the middle one: 0.7, 0.5, 0.3 becomes 0.3, 0.5,
  // 0.7. The returned points follow this order, which can be the reverse of the input's.
  if (p[0][0] > p[2][0])
    std::swap(p[0], p[2]);
  std::vector<dVector2> sampled(3);
  if (!FaceTrackerPack::sampleEyebrowParabola(p[0], p[1], p[2], 3, 0, sampled))
    return std::nullopt;
  std::array<dVector2, 3> out;
  for (std::size_t j = 0; j < 3; ++j)
    out[j] = fromBrowImage(chain, sampled[j]);
  return out;
}

RectifiedBrows rectifiedBrows(const annotatedfaces::AnnotatedFace& face, const Placement& placement)
{
  RectifiedBrows out;
  std::array<std::array<dVector2, 3>, 2> labels;
  // All six labels are looked up before any warping. A missing one returns with `outcome` still at
  // its initial value.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j) {
      const auto label = face.labels.find(kFirstBrowId[k] + j);
      if (label == face.labels.end())
        return out;
      labels[std::size_t(k)][std::size_t(j)] = label->second;
    }
  const std::optional<BrowImageChains> chains = browImageChains(face, placement);
  if (!chains) {
    out.outcome = BrowOutcome::WarpFailed;
    return out;
  }
  for (std::size_t k = 0; k < 2; ++k) {
    std::array<dVector2, 3> points;
    for (std::size_t j = 0; j < 3; ++j)
      points[j] = toBrowImage((*chains)[k], labels[k][j]);
    // A wrong order refuses the face here, whereas browCurvePoints swaps the ends.
    if (!FaceTrackerPack::isXOrdered(points[0], points[1], points[2])) {
      out.outcome = BrowOutcome::NotXOrdered;
      return out;
    }
    // The template window around each point must fit in the rectified image, so a point inside but
    // close to the border can be refused.
    for (const dVector2& p : points)
      if (!windowInside(p)) {
        out.outcome = BrowOutcome::OutsideImage;
        return out;
      }
    // Eyebrow 0 is appended before eyebrow 1 is checked, so a refused face may leave three points
    // behind. The shape is complete only when the outcome is Taken.
    out.shape.insert(out.shape.end(), points.begin(), points.end());
  }
  out.outcome = BrowOutcome::Taken;
  return out;
}

EyebrowModel trainEyebrowModel(const std::vector<BrowShape>& shapes, const Placement& placement)
{
  // Once the mean is removed, n shapes span at most n - 1 directions, so kBases components need at
  // least one shape more.
  if (shapes.size() <= std::size_t(kBases))
    throw std::invalid_argument("pk-eyebrow-model: too few eyebrow shapes");
  for (const BrowShape& s : shapes)
    if (s.size() != std::size_t(kShapePoints))
      throw std::invalid_argument("pk-eyebrow-model: a shape of other than six points");
  std::vector<std::vector<double>> rows;
  for (const BrowShape& s : shapes) {
    std::vector<double> row;
    // Each shape becomes a flat row x0, y0, x1, y1, ..., which is why point k is read back from
    // positions 2k and 2k + 1.
    for (const dVector2& p : s)
      row.insert(row.end(), {p[0], p[1]});
    rows.push_back(std::move(row));
  }
  const modelstatistics::Components pca = modelstatistics::principalComponents(rows, kBases);
  EyebrowModel model;
  model.placement = placement;
  for (std::size_t k = 0; k < std::size_t(kShapePoints); ++k)
    model.mean.emplace_back(pca.mean[2 * k], pca.mean[2 * k + 1]);
  for (std::size_t i = 0; i < pca.vectors.size(); ++i) {
    BrowShape basis;
    for (std::size_t k = 0; k < std::size_t(kShapePoints); ++k)
      basis.emplace_back(pca.vectors[i][2 * k], pca.vectors[i][2 * k + 1]);
    model.bases.push_back(basis);
    // A component's value is its variance, so the root is the standard deviation, and the bounds
    // lie symmetrically around the mean shape's weight of 0.
    const double sigma = std::sqrt(pca.values[i]);
    model.sigmas.push_back(sigma);
    model.lowerBounds.push_back(-kBoundSigmas * sigma);
    model.upperBounds.push_back(kBoundSigmas * sigma);
  }
  return model;
}

// The order of the writes is the format, so a reader must take the fields in the same order. The
// sigmas are not written; only the bounds made from them are, as a lower and upper pair for each
// basis.
QByteArray streamForm(const EyebrowModel& model)
{
  modelstatistics::ModelStream stream;
  QDataStream& out = stream.out;
  out << quint32(1);
  modelstatistics::writeShapeModel(out, model.mean, model.bases, std::vector<double>(model.bases.size(), 1.0));
  const Placement& p = model.placement;
  out << p.offset[0] << p.offset[1] << p.offset[2] << p.size[0] << p.size[1] << p.sideShift << p.planeTilt;
  for (std::size_t i = 0; i < model.bases.size(); ++i)
    out << model.lowerBounds[i] << model.upperBounds[i];
  return stream.bytes;
}

// Each weight is the dot product of the shape's offset from the mean with one basis, which is the
// best fit only because principal components are orthonormal. The mean plus 0.1 times a basis
// gives 0.1 for that basis and 0 for the others. Weights are not limited to the bounds, and the
// shape must have kShapePoints points, as its size is not checked.
std::vector<double> parameters(const EyebrowModel& model, const BrowShape& shape)
{
  std::vector<double> out;
  for (const BrowShape& basis : model.bases) {
    double w = 0.0;
    for (int k = 0; k < kShapePoints; ++k)
      for (unsigned c = 0; c < 2; ++c)
        w += (shape[std::size_t(k)][c] - model.mean[std::size_t(k)][c]) * basis[std::size_t(k)][c];
    out.push_back(w);
  }
  return out;
}

// The root mean square distance per point after the first `modes` bases are used; 0 modes measure
// against the mean, and a number above the basis count uses them all. Orthogonal bases let the
// weights stand unchanged when fewer modes are used. If every point is off by 0.01, the result is
// 0.01.
double reconstructionError(const EyebrowModel& model, const BrowShape& shape, int modes)
{
  const std::vector<double> w = parameters(model, shape);
  double sum = 0.0;
  for (int k = 0; k < kShapePoints; ++k) {
    dVector2 r = shape[std::size_t(k)] - model.mean[std::size_t(k)];
    for (int m = 0; m < modes && m < int(model.bases.size()); ++m)
      r = r - model.bases[std::size_t(m)][std::size_t(k)] * w[std::size_t(m)];
    sum += r.squaredLength();
  }
  return std::sqrt(sum / kShapePoints);
}

} // namespace posekit::eyebrowmodel
