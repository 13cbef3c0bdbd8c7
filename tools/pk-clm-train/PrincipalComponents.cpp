/*
 * Both public functions produce eigenvalues and eigenvectors of centred samples and hand them to
 * choose, which decides how many to keep and brings each kept vector to unit length and a fixed
 * sign. They differ in route: one solves in coordinate space, the other in sample space and maps
 * the vectors back. Neither subtracts a mean, so the caller must have done so.
 */
#include "PrincipalComponents.h"

#include "ModelStatistics.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/numerics/BlasAdaptor.h"
#include "posekit/numerics/EigenSystem.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <algorithm>
#include <cmath>

namespace posekit::clmtrain {

namespace {

// Keeps the leading eigenpairs that the choice asks for; values[k] times `scale` is the
// variance along eigenvector k, which vector_of(k) gives (any length, any sign).
template <class VectorOf>
Components choose(const std::vector<double>& values, double scale, const ComponentChoice& choice,
                  VectorOf vector_of)
{
  // values must come largest first, since the loop stops at the first one it rejects.
  Components out;
  for (const double v : values)
    out.total += std::max(v, 0.0);
  double kept = 0.0;
  for (unsigned k = 0; k < values.size() && out.vectors.size() < choice.max_count; ++k) {
    // With values 6, 3, 1 and share 0.85 the target is 8.5: 6 falls short, 9 reaches it, so two
    // are kept unless min_count asks for more.
    if (out.vectors.size() >= choice.min_count && kept >= choice.share * out.total)
      break;
    // This overrides min_count, so fewer vectors, or none, may come back. It also keeps the
    // division by the norm below away from zero.
    if (out.total <= 0.0 || values[k] <= 1e-12 * out.total)
      break;
    std::vector<double> v = vector_of(k);
    double norm = 0.0;
    std::size_t largest = 0;
    for (std::size_t j = 0; j < v.size(); ++j) {
      norm += v[j] * v[j];
      if (std::fabs(v[j]) > std::fabs(v[largest]))
        largest = j;
    }
    // (0.6, -0.8) becomes (-0.6, 0.8). This local scale hides the parameter, which applies again
    // after the loop.
    const double scale = (v[largest] < 0.0 ? -1.0 : 1.0) / std::sqrt(norm);
    for (double& x : v)
      x *= scale;
    out.vectors.push_back(std::move(v));
    out.variances.push_back(values[k]);
    kept += values[k];
  }
  // Scaling can wait until here because the tests above compare ratios only. The total still
  // includes the directions dropped.
  out.total *= scale;
  for (double& v : out.variances)
    v *= scale;
  return out;
}

} // namespace

Components covarianceComponents(const std::vector<std::vector<double>>& centred,
                                const ComponentChoice& choice)
{
  OV_PRECONDITION(centred.size() >= 2);
  const std::size_t dim = centred.front().size();
  OV_PRECONDITION(dim > 0);
  for (const std::vector<double>& d : centred)
    OV_PRECONDITION(d.size() == dim);
  const modelstatistics::Components all = modelstatistics::principalComponents(centred, dim);
  return choose(all.values, 1.0, choice, [&](unsigned k) { return all.vectors[k]; });
}

Components gramComponents(const std::vector<double>& rows, std::size_t count,
                          std::size_t dimension, const ComponentChoice& choice)
{
  OV_PRECONDITION(count >= 2);
  OV_PRECONDITION(dimension >= 1);
  OV_PRECONDITION(rows.size() == count * dimension);
  const auto n = static_cast<unsigned>(count);
  const auto d = static_cast<unsigned>(dimension);
  ov::matrix::dMatrix samples(n, d);
  std::copy(rows.begin(), rows.end(), samples.data());
  ov::matrix::dMatrix gram(n, n);
  ov::blas::detail::syrkNotTransposed(1.0, samples, 0.0, gram);
  ov::vector::dVector eigenvalues(n);
  ov::matrix::dMatrix vectors(n, n);
  ov::linalg::detail::symmetricEigenDestructive(gram, eigenvalues, vectors);
  const std::vector<double> values(eigenvalues.begin(), eigenvalues.end());
  // The direction in sample space of Gram eigenvector u is Xᵀu, of length √λ.
  return choose(values, 1.0 / static_cast<double>(count - 1), choice, [&](unsigned k) {
    std::vector<double> v(d, 0.0);
    for (unsigned i = 0; i < n; ++i) {
      const double u = vectors(k, i);
      const double* row = rows.data() + static_cast<std::size_t>(i) * d;
      for (unsigned j = 0; j < d; ++j)
        v[j] += u * row[j];
    }
    return v;
  });
}

} // namespace posekit::clmtrain
