#include "EyebrowModelTraining.h"

#include "posekit/facetrackers/EyebrowUtilities.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/EigenSystem.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Matrix.h"

#include <QtCore/QDataStream>
#include <QtCore/QIODevice>

#include <cmath>
#include <stdexcept>

namespace posekit::eyebrowmodel {

namespace {

constexpr int kDims = 2 * kShapePoints;
// The tracker's reference template window and its offset from the point.
const ov::vector::iVector2 kTemplateWindow(9, 14);
constexpr double kWindowOffsetY = -4.0;
// The eye corners and the brow labels of each eyebrow.
constexpr int kFirstCornerId[2] = {0, 2};
constexpr int kFirstBrowId[2] = {300, 400};

bool windowInside(const dVector2& normalised)
{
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

std::optional<BrowImageChains> browImageChains(const annotatedfaces::AnnotatedFace& face, const Placement& placement)
{
  // The tracker warps level 1 of the frame; its chain is this one's followed by a scaling,
  // which the rectifying homography absorbs, so the normalised positions are the same.
  ov::image::Image<ov::image::GRAY_8U> frame(ov::vector::iVector2(face.width, face.height));
  frame.setImageTransformChain(landmarkdata::pinholeCamera(face.width, face.height));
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

dVector2 toBrowImage(const ov::image::coords::ImageTransformChain& chain, const dVector2& pixel)
{
  // The source's pinhole lens has no distortion: its lens points are its pixels.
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
    if (!FaceTrackerPack::isXOrdered(points[0], points[1], points[2])) {
      out.outcome = BrowOutcome::NotXOrdered;
      return out;
    }
    for (const dVector2& p : points)
      if (!windowInside(p)) {
        out.outcome = BrowOutcome::OutsideImage;
        return out;
      }
    out.shape.insert(out.shape.end(), points.begin(), points.end());
  }
  out.outcome = BrowOutcome::Taken;
  return out;
}

EyebrowModel trainEyebrowModel(const std::vector<BrowShape>& shapes, const Placement& placement)
{
  if (shapes.size() <= std::size_t(kBases))
    throw std::invalid_argument("pk-eyebrow-model: too few eyebrow shapes");
  for (const BrowShape& s : shapes)
    if (s.size() != std::size_t(kShapePoints))
      throw std::invalid_argument("pk-eyebrow-model: a shape of other than six points");
  const double n = static_cast<double>(shapes.size());
  std::array<double, kDims> mean{};
  for (const BrowShape& s : shapes)
    for (int k = 0; k < kShapePoints; ++k)
      for (int c = 0; c < 2; ++c)
        mean[std::size_t(2 * k + c)] += s[std::size_t(k)][unsigned(c)] / n;
  ov::matrix::dMatrix covariance(kDims, kDims);
  for (unsigned i = 0; i < unsigned(kDims); ++i)
    for (unsigned j = 0; j < unsigned(kDims); ++j) {
      double sum = 0.0;
      for (const BrowShape& s : shapes)
        sum += (s[i / 2][i % 2] - mean[i]) * (s[j / 2][j % 2] - mean[j]);
      covariance(i, j) = sum / (n - 1.0);
    }
  ov::vector::dVector values(kDims);
  ov::matrix::dMatrix vectors(kDims, kDims);
  ov::linalg::detail::symmetricEigenDestructive(covariance, values, vectors);

  EyebrowModel model;
  model.placement = placement;
  for (int k = 0; k < kShapePoints; ++k)
    model.mean.emplace_back(mean[std::size_t(2 * k)], mean[std::size_t(2 * k + 1)]);
  for (unsigned i = 0; i < unsigned(kBases); ++i) {
    // A fixed sign: each basis's largest coordinate is positive, so that the bytes do not
    // depend on the solver's choice.
    unsigned largest = 0;
    for (unsigned d = 1; d < unsigned(kDims); ++d)
      if (std::abs(vectors(i, d)) > std::abs(vectors(i, largest)))
        largest = d;
    const double sign = vectors(i, largest) < 0.0 ? -1.0 : 1.0;
    BrowShape basis;
    for (unsigned k = 0; k < unsigned(kShapePoints); ++k)
      basis.emplace_back(sign * vectors(i, 2 * k), sign * vectors(i, 2 * k + 1));
    model.bases.push_back(basis);
    const double sigma = std::sqrt(std::max(values[i], 0.0));
    model.sigmas.push_back(sigma);
    model.lowerBounds.push_back(-kBoundSigmas * sigma);
    model.upperBounds.push_back(kBoundSigmas * sigma);
  }
  return model;
}

QByteArray streamForm(const EyebrowModel& model)
{
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::BigEndian);
  out.setFloatingPointPrecision(QDataStream::DoublePrecision);
  auto shape = [&](const BrowShape& s) {
    out << quint32(s.size());
    for (const dVector2& p : s)
      out << p[0] << p[1];
  };
  out << quint32(1) << quint32(1);
  shape(model.mean);
  out << quint32(model.bases.size());
  for (const BrowShape& b : model.bases)
    shape(b);
  out << quint32(model.bases.size());
  for (std::size_t i = 0; i < model.bases.size(); ++i)
    out << 1.0;
  const Placement& p = model.placement;
  out << p.offset[0] << p.offset[1] << p.offset[2] << p.size[0] << p.size[1] << p.sideShift << p.planeTilt;
  for (std::size_t i = 0; i < model.bases.size(); ++i)
    out << model.lowerBounds[i] << model.upperBounds[i];
  return bytes;
}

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
