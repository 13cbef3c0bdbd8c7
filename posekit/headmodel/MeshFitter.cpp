/*
 * Fits a mesh to six facial points in two stages that end in one affine transform. The first
 * rotates the mesh into its own face axes and scales each axis to the targets' proportions; the
 * second finds the similarity that carries the scaled points onto the targets. The stages work on
 * copies of the reference points, so the mesh itself changes only once both have succeeded.
 */
#include "posekit/headmodel/MeshFitter.h"

#include "posekit/headmodel/MeshError.h"
#include "posekit/headmodel/Triangle3Mesh.h"
#include "posekit/headmodel/detail/MeshFields.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/SingularValueUtilities.h"
#include "posekit/numerics/SpatialEstimation.h"

namespace FaceMeshPack {

using ov::vector::ops::cross;

namespace {

struct FaceAxes
{
  dTriangle3Mesh::dVector3 vertical;   // eye centre minus mouth centre
  dTriangle3Mesh::dVector3 horizontal; // first eye's midpoint minus the second's
};

FaceAxes axesOf(const std::vector<dTriangle3Mesh::dVector3>& x)
{
  using detail::at;
  // Needs points 0 to 3 on the eyes and 4 and 5 on the mouth; the order decides which way both
  // axes point.
  const auto e = (at(x, 0) + at(x, 1) + at(x, 2) + at(x, 3)) / 4.0;
  const auto o = (at(x, 4) + at(x, 5)) / 2.0;
  const auto l = (at(x, 0) + at(x, 1)) / 2.0;
  const auto r = (at(x, 2) + at(x, 3)) / 2.0;
  return {e - o, l - r};
}

} // namespace

ov::matrix::dMatrix3x3 MeshFitter::adjustAspectRatio(const std::vector<dVector3>& meshPoints,
                                                     const std::vector<dVector3>& targets)
{
  const FaceAxes t = axesOf(targets);
  const FaceAxes m = axesOf(meshPoints);
  const double Dv_t = t.vertical.length(), Dh_t = t.horizontal.length();
  const double Dv_m = m.vertical.length(), Dh_m = m.horizontal.length();
  // Only the mesh lengths are divisors. A target length of 0 passes here and gives a zero scale.
  if (Dv_m == 0 || Dh_m == 0)
    throw MeshFitterError("adjustAspectRatio() - mesh reference points in degenerate configuration 1");
  const dVector3 a = m.vertical / Dv_m;
  const dVector3 b = m.horizontal / Dh_m;
  const dVector3 bxa = cross(b, a);
  if (bxa.length() == 0)
    throw MeshFitterError("adjustAspectRatio() - mesh reference points in degenerate configuration 2");
  // The eye axis need not be perpendicular to a. The row a x p is the direction of b with its part
  // along a removed, which makes the three rows orthonormal.
  const dVector3 p = bxa / bxa.length();
  const dVector3 rows[3] = {cross(a, p), a, p};
  // The six points give no separate depth measure, so depth takes the mean: scales of 10 across
  // and 8 upwards give 9.
  const double d[3] = {Dh_t / Dh_m, Dv_t / Dv_m, (Dh_t / Dh_m + Dv_t / Dv_m) / 2};
  ov::matrix::dMatrix3x3 A;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      A(i, j) = d[i] * rows[i][j];
  return A;
}

void MeshFitter::fit(dTriangle3Mesh& mesh, const std::vector<dVector3>& targets)
{
  const std::vector<dTriangle3Mesh::dVector3>& vertices = mesh.vertices();
  std::vector<dVector3> points;
  for (std::size_t i = 0; i < 6; ++i)
    points.push_back(detail::at(vertices, static_cast<std::size_t>(detail::at(mesh.referenceVertices(), i))));
  const ov::matrix::dMatrix3x3 A = adjustAspectRatio(points, targets);
  // A singular scale (a target eye or eye-to-mouth distance of 0) makes the whole
  // transform singular; the mesh's own transform reports that, and changes nothing,
  // before the similarity would fail on the flattened points.
  if (LinalgPack::rank(A, 1e-8) != 3)
    mesh.transform(A, dVector3());
  // The similarity has to be estimated from the scaled points, because it is applied after A.
  for (dVector3& p : points)
    p = A * p;
  ov::projgeom::Similarity3D similarity;
  if (!ov::projgeom::computeSimilarity3D(points, targets, similarity))
    throw MeshFitterError("Cannot compute Similarity 3D");
  ov::matrix::dMatrix3x3 sR = similarity.rotation().rotationMatrix();
  sR *= similarity.scale();
  // The product applies A first, then rotation and scale, then the translation.
  mesh.transform(sR * A, similarity.translation());
}

} // namespace FaceMeshPack
