#pragma once
// FaceMeshPack::MeshFitter: fits a face mesh to six facial reference points (the four eye
// corners along the eye line, then the two mouth corners) by one affine transform: a
// scale along the mesh's own horizontal, vertical and depth axes from the eye distance
// and the eye-to-mouth distance, then the least-squares similarity onto the points.
//
// Reentrant; the mesh belongs to the calling thread.

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace FaceMeshPack {

class dTriangle3Mesh;

class MeshFitter
{
public:
  using dVector3 = ov::vector::dVector3;

  /// Transforms the mesh so that its reference vertices 0 to 5 match the six targets.
  /// - throws MeshFitterError (see adjustAspectRatio, and "Cannot compute Similarity 3D")
  ///   with the mesh unchanged, or the MeshError of the mesh's transform: its "singular
  ///   matrix" error, the mesh unchanged, also when a target distance of 0 makes the
  ///   aspect-ratio scale singular.
  /// - throws std::out_of_range for a mesh with fewer than six reference vertices or
  ///   fewer than six targets.
  static void fit(dTriangle3Mesh& mesh, const std::vector<dVector3>& targets);

  /// D B: B the rotation with rows a x p, a, p (a the mesh's unit mouth-to-eye axis, b its
  /// unit eye-to-eye axis, p = b x a normalised) and D the scale of the targets' eye
  /// distance, eye-to-mouth distance and their mean over the mesh's.
  /// - throws MeshFitterError "MeshFitter::adjustAspectRatio() - mesh reference points in
  ///   degenerate configuration 1" when a or b has length 0, "... configuration 2" when
  ///   they are parallel.
  static ov::matrix::dMatrix3x3 adjustAspectRatio(const std::vector<dVector3>& meshPoints,
                                                  const std::vector<dVector3>& targets);
};

} // namespace FaceMeshPack
