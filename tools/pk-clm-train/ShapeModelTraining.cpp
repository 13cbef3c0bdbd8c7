/*
 * Training maps every labelled set into a common frame by its two anchors, averages the results
 * and takes principal components of what remains. Points are treated as complex numbers, so one
 * multiplication and one addition carry rotation, scale and shift together. Position, size and
 * tilt are thus gone before any variance is measured.
 */
#include "ShapeModelTraining.h"

#include "PrincipalComponents.h"

#include <complex>
#include <string>

namespace posekit::clmtrain {

namespace {

using Complex = std::complex<double>;

Complex complexOf(const PointD& p) { return {p[0], p[1]}; }

} // namespace

AnchorFrame lipsFrame() { return {0, 4, {-0.32, 0.0}, {0.32, 0.0}}; }

AnchorFrame eyebrowFrame() { return {0, 1, {-0.5, 0.0}, {0.5, 0.0}}; }

QByteArray ShapeModelContent::stream() const
{
  return clmstream::ModelStreamWriter().shapeRecordD(mean, bases, variances).bytes();
}

PointD PlaneSimilarity::apply(const PointD& p) const
{
  // Multiplying by s turns and scales but cannot mirror, so the image's orientation survives.
  const Complex q = s * complexOf(p) + t;
  return {q.real(), q.imag()};
}

PlaneSimilarity anchorSimilarity(const PointSet& points, const AnchorFrame& frame)
{
  if (frame.first >= points.size() || frame.second >= points.size())
    throw TrainingError("an anchor index lies outside a set of " + std::to_string(points.size()) +
                        " points");
  const Complex a = complexOf(points[frame.first]);
  const Complex b = complexOf(points[frame.second]);
  // b - a is the divisor below.
  if (std::abs(b - a) == 0.0)
    throw TrainingError("the two anchors of a set coincide");
  // z ↦ s·z + t with s·a + t = a', s·b + t = b'.
  PlaneSimilarity similarity;
  // Lip corners at (100, 50) and (164, 50) give s = 0.64 / 64 = 0.01 and t = -1.32 - 0.5i; the
  // point (132, 60) then lands on (0, 0.1), still below the corners.
  similarity.s = (complexOf(frame.second_at) - complexOf(frame.first_at)) / (b - a);
  similarity.t = complexOf(frame.first_at) - similarity.s * a;
  return similarity;
}

PointSet alignToFrame(const PointSet& points, const AnchorFrame& frame)
{
  const PlaneSimilarity similarity = anchorSimilarity(points, frame);
  PointSet aligned;
  aligned.reserve(points.size());
  for (const PointD& p : points)
    aligned.push_back(similarity.apply(p));
  return aligned;
}

ShapeModelContent trainShapeModel(const std::vector<PointSet>& sets, const AnchorFrame& frame,
                                  const ShapeTrainingParams& params)
{
  // Checked before front() is read; the covariance needs two samples as well.
  if (sets.size() < 2)
    throw TrainingError("a shape model needs at least two sets, got " +
                        std::to_string(sets.size()));
  const std::size_t n = sets.front().size();
  std::vector<PointSet> aligned;
  aligned.reserve(sets.size());
  for (const PointSet& set : sets) {
    if (set.size() != n)
      throw TrainingError("sets of " + std::to_string(n) + " and " + std::to_string(set.size()) +
                          " points");
    // An empty set is refused here too, as its anchor indices lie outside it, so the components
    // never see dimension zero.
    aligned.push_back(alignToFrame(set, frame));
  }

  ShapeModelContent model;
  model.mean.assign(n, {0.0, 0.0});
  for (const PointSet& set : aligned)
    for (std::size_t i = 0; i < n; ++i) {
      model.mean[i][0] += set[i][0];
      model.mean[i][1] += set[i][1];
    }
  const double count = static_cast<double>(aligned.size());
  for (PointD& p : model.mean) {
    p[0] /= count;
    p[1] /= count;
  }

  // The components of the 2N coordinates (x0, y0, x1, ...).
  std::vector<std::vector<double>> centred;
  // The anchors land on the same spot in every set, so their four coordinates hold no variance
  // beyond rounding: sets of 5 points give at most 10 - 4 = 6 bases.
  centred.reserve(aligned.size());
  for (const PointSet& set : aligned) {
    std::vector<double> d;
    d.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i)
      d.insert(d.end(), {set[i][0] - model.mean[i][0], set[i][1] - model.mean[i][1]});
    centred.push_back(std::move(d));
  }
  // The initialiser is positional: ComponentChoice takes the minimum before the maximum, the
  // reverse of ShapeTrainingParams.
  const Components components = covarianceComponents(
      centred, {params.variance_share, params.min_bases, params.max_bases});
  for (std::size_t k = 0; k < components.vectors.size(); ++k) {
    const std::vector<double>& v = components.vectors[k];
    PointSet basis(n);
    // Undoes the x, y interleaving used for the deviations, so basis[i] moves mean[i].
    for (std::size_t i = 0; i < n; ++i)
      basis[i] = {v[2 * i], v[2 * i + 1]};
    model.bases.push_back(std::move(basis));
    model.variances.push_back(components.variances[k]);
  }
  return model;
}

} // namespace posekit::clmtrain
