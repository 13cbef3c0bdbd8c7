#include "ShapeModelTraining.h"

#include "posekit/numerics/EigenSystem.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <algorithm>
#include <cmath>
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

PointSet mirroredY(const PointSet& pixels)
{
  PointSet points;
  points.reserve(pixels.size());
  for (const PointD& p : pixels)
    points.push_back({p[0], -p[1]});
  return points;
}

PointSet alignToFrame(const PointSet& points, const AnchorFrame& frame)
{
  if (frame.first >= points.size() || frame.second >= points.size())
    throw TrainingError("an anchor index lies outside a set of " + std::to_string(points.size()) +
                        " points");
  const Complex a = complexOf(points[frame.first]);
  const Complex b = complexOf(points[frame.second]);
  if (std::abs(b - a) == 0.0)
    throw TrainingError("the two anchors of a set coincide");
  // z ↦ s·z + t with s·a + t = a', s·b + t = b'.
  const Complex s = (complexOf(frame.second_at) - complexOf(frame.first_at)) / (b - a);
  const Complex t = complexOf(frame.first_at) - s * a;
  PointSet aligned;
  aligned.reserve(points.size());
  for (const PointD& p : points) {
    const Complex q = s * complexOf(p) + t;
    aligned.push_back({q.real(), q.imag()});
  }
  return aligned;
}

ShapeModelContent trainShapeModel(const std::vector<PointSet>& sets, const AnchorFrame& frame,
                                  const ShapeTrainingParams& params)
{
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

  // The covariance of the 2N coordinates (x0, y0, x1, ...), over count − 1.
  const unsigned dim = static_cast<unsigned>(2 * n);
  ov::matrix::dMatrix cov(dim, dim);
  for (unsigned r = 0; r < dim; ++r)
    for (unsigned c = 0; c < dim; ++c)
      cov(r, c) = 0.0;
  std::vector<double> d(dim);
  for (const PointSet& set : aligned) {
    for (std::size_t i = 0; i < n; ++i) {
      d[2 * i] = set[i][0] - model.mean[i][0];
      d[2 * i + 1] = set[i][1] - model.mean[i][1];
    }
    for (unsigned r = 0; r < dim; ++r)
      for (unsigned c = 0; c <= r; ++c)
        cov(r, c) += d[r] * d[c];
  }
  for (unsigned r = 0; r < dim; ++r)
    for (unsigned c = 0; c <= r; ++c) {
      cov(r, c) /= count - 1.0;
      cov(c, r) = cov(r, c);
    }

  ov::vector::dVector values(dim);
  ov::matrix::dMatrix vectors(dim, dim);
  ov::linalg::detail::symmetricEigenDestructive(cov, values, vectors);

  double total = 0.0;
  for (unsigned k = 0; k < dim; ++k)
    total += std::max(values[k], 0.0);
  double kept = 0.0;
  for (unsigned k = 0; k < dim && model.bases.size() < params.max_bases; ++k) {
    // A direction that holds no variance (rounding only, as the anchors' four
    // coordinates after alignment) is no basis.
    if (total <= 0.0 || kept >= params.variance_share * total || values[k] <= 1e-12 * total)
      break;
    // A fixed sign (the largest component positive) keeps the bytes the same across
    // solver versions.
    unsigned largest = 0;
    for (unsigned j = 1; j < dim; ++j)
      if (std::fabs(vectors(k, j)) > std::fabs(vectors(k, largest)))
        largest = j;
    const double sign = vectors(k, largest) < 0.0 ? -1.0 : 1.0;
    PointSet basis(n);
    for (std::size_t i = 0; i < n; ++i)
      basis[i] = {sign * vectors(k, static_cast<unsigned>(2 * i)),
                  sign * vectors(k, static_cast<unsigned>(2 * i + 1))};
    model.bases.push_back(std::move(basis));
    model.variances.push_back(values[k]);
    kept += values[k];
  }
  return model;
}

} // namespace posekit::clmtrain
