#pragma once
// Principal components of sample vectors, as the lips and eyebrow models keep them: the
// directions of largest variance first, each a unit vector with its largest component
// positive (so that solver versions that flip signs give the same model bytes), and the
// variance along it (over count − 1).
//
// Two forms: through the covariance of the coordinates (few dimensions: shapes, combined
// coefficients; the principal components of the model tools' ModelStatistics.h) and through
// the Gram matrix of the samples (many dimensions and fewer samples: patch textures). Both
// take samples from which their mean has been taken.
//
// Deterministic for the same input on one machine; the linear algebra libraries may round
// differently on other processors. Reentrant.

#include <cstddef>
#include <vector>

namespace posekit::clmtrain {

struct Components
{
  /// The variance of all directions together.
  double total = 0.0;
  std::vector<double> variances;
  /// One unit vector per variance.
  std::vector<std::vector<double>> vectors;
};

/// Which components to keep: the fewest whose variances reach `share` of the total, at
/// least `min_count` and at most `max_count`, never one that holds no variance (rounding
/// only: at most 1e-12 of the total).
struct ComponentChoice
{
  double share = 0.98;
  std::size_t min_count = 0;
  std::size_t max_count = static_cast<std::size_t>(-1);
};

/// The components of centred samples of one dimension each.
/// - requires: at least two samples, all of one non-zero dimension.
Components covarianceComponents(const std::vector<std::vector<double>>& centred,
                                const ComponentChoice& choice);

/// The same, for samples stored row by row in `rows` (count × dimension values, centred),
/// through the count × count Gram matrix.
/// - requires: count ≥ 2, dimension ≥ 1, rows.size() == count · dimension.
Components gramComponents(const std::vector<double>& rows, std::size_t count,
                          std::size_t dimension, const ComponentChoice& choice);

} // namespace posekit::clmtrain
