#pragma once
// Conditioning of homogeneous 2-D point sets for the direct linear transform
// (Hartley, "In defense of the eight-point algorithm", 1997): the similarity
// that moves the centroid to the origin and makes the mean distance from it
// sqrt(2).
//
// Pure functions on the caller's thread.

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace ProjGeom::NormalizingMatrixUtils {

/// T = [[s, 0, -s cx], [0, s, -s cy], [0, 0, 1]] with (cx, cy) the mean of
/// the points' (x / w, y / w) and s = sqrt(2) / (their mean distance from it).
/// The distances are taken in single precision and summed in double.
/// throws: MatrixException (1051) "ProjGeom::basicDLT() - The set of four
/// points is degenerate" when no finite, non-zero scale exists: an empty
/// list, points that all coincide, or a point at infinity.
ov::matrix::dMatrix3x3 normalizingMatrix(const std::vector<ov::vector::dVector3>& data);

/// normalized_data[i] = T data[i], in order.
/// requires: "normalized_data.size() == data.size()" (Debug::FatalProgramError,
/// checked before anything is written).
void normalize(const ov::matrix::dMatrix3x3& T, const std::vector<ov::vector::dVector3>& data,
               std::vector<ov::vector::dVector3>& normalized_data);

} // namespace ProjGeom::NormalizingMatrixUtils
