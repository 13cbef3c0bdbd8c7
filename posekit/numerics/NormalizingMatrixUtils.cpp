#include "posekit/numerics/NormalizingMatrixUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/detail/Contract.h"

#include <cmath>

namespace ProjGeom::NormalizingMatrixUtils {

ov::matrix::dMatrix3x3 normalizingMatrix(const std::vector<ov::vector::dVector3>& data)
{
  const double n = static_cast<double>(data.size());
  double cx = 0.0, cy = 0.0;
  for (const auto& p : data) {
    cx += p[0] / p[2];
    cy += p[1] / p[2];
  }
  cx /= n;
  cy /= n;

  // The distances are taken in single precision, as the trackers' templates
  // were built with; the sum stays in double.
  double sum = 0.0;
  for (const auto& p : data) {
    const float dx = static_cast<float>(p[0] / p[2] - cx);
    const float dy = static_cast<float>(p[1] / p[2] - cy);
    const float squared = static_cast<float>(dx * dx + dy * dy);
    sum += static_cast<double>(static_cast<float>(std::sqrt(squared)));
  }
  const double meanDistance = sum / n;
  const double s = std::sqrt(2.0) / meanDistance;
  // Coincident points give an infinite scale, an empty list or a point at
  // infinity a NaN; neither conditions anything.
  if (!(std::isfinite(s) && s > 0.0))
    ov::numerics::detail::throwMatrixError(
        "ProjGeom::basicDLT() - The set of four points is degenerate", __LINE__, __FILE__,
        "ProjGeom::NormalizingMatrixUtils::normalizingMatrix");

  return ov::matrix::dMatrix3x3(s, 0.0, -s * cx, //
                                0.0, s, -s * cy, //
                                0.0, 0.0, 1.0);
}

void normalize(const ov::matrix::dMatrix3x3& T, const std::vector<ov::vector::dVector3>& data,
               std::vector<ov::vector::dVector3>& normalized_data)
{
  DEBUG_PRECONDITION(normalized_data.size() == data.size());
  for (std::size_t i = 0; i < data.size(); ++i)
    normalized_data[i] = T * data[i];
  DEBUG_POSTCONDITION(normalized_data.size() == data.size());
}

} // namespace ProjGeom::NormalizingMatrixUtils
