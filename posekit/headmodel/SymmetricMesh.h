#pragma once
// FaceMeshPack::SymmetricMesh: an interpolated mesh whose control points keep a mirror
// symmetry. Plane control points lie on the symmetry plane and move within it (two
// coordinates each); the others come in pairs of a free control point and its mirror
// image (three coordinates per pair). The plane is the least-squares plane of the plane
// control points. Its file section follows the interpolation section.
//
// Not thread-safe (see dTriangle3Mesh).

#include "posekit/headmodel/InterpolatedTriangularMesh.h"
#include "posekit/numerics/Plane3.h"

#include <utility>
#include <vector>

namespace FaceMeshPack {

class SymmetricMesh : public InterpolatedTriangularMesh
{
public:
  using dVector2 = ov::vector::dVector2;

  /// No control points; the plane z = 0 with U (1, 0, 0) and V (0, 1, 0).
  SymmetricMesh();
  SymmetricMesh(const SymmetricMesh& other);
  ~SymmetricMesh() override;

  std::unique_ptr<dTriangle3Mesh> clone() const override;
  /// Transforms the control points, refits the plane and recomputes the vertices.
  /// - throws MeshError "InterpolatedTriangularMesh::transform() - singular matrix", or
  ///   "SymmetricMesh::computeSymmetryPlane() - " + the plane's error when the transformed
  ///   plane control points span no plane; nothing changes in either case.
  void transform(const dMatrix3x3& M, const dVector3& t) override;
  /// The three sections, then the symmetry plane.
  void load(QDataStream& in) override;
  std::istream& read(std::istream& in, int format) override;
  void save(QDataStream& out) const override;
  std::ostream& write(std::ostream& out, int format) const override;
  std::unique_ptr<MeshErrorFunctionBase>
  createErrorFunction(const std::vector<dVector3>& points, const std::vector<int>& pointTriangles,
                      double regularisationWeight, double huberThreshold) override;

  const std::vector<int>& planeControlPoints() const noexcept { return _planeControlPoints; }
  const std::vector<std::pair<int, int>>& freeControlPointPairs() const noexcept { return _freeControlPointPairs; }
  const geomLib::Plane3& symmetryPlane() const noexcept { return _symmetryPlane; }

  /// Plane control point i becomes origin + u U + v V. Moves no vertex (so neither do the
  /// other setters): updateVertices does.
  /// - throws std::out_of_range "invalid vector<T> subscript" for a bad index (so do the
  ///   other indexed operations).
  void setPlaneControlPoint(std::size_t i, double u, double v);
  /// (d . U / U . U, d . V / V . V) with d the plane control point i minus the origin.
  dVector2 planeCoordinates(std::size_t i) const;
  /// The free control point of pair i becomes (x, y, z), its partner the reflection.
  void setFreeControlPoint(std::size_t i, double x, double y, double z);
  const dVector3& freeControlPoint(std::size_t i) const;
  /// p mirrored in the symmetry plane.
  dVector3 reflect(const dVector3& p) const;
  /// Fits the plane to the plane control points.
  /// - throws MeshError "SymmetricMesh::computeSymmetryPlane() - " + the plane's error
  ///   (or the decomposition's, for points so large that it overflows); the plane is then
  ///   unchanged.
  void computeSymmetryPlane();

private:
  void readSymmetry(detail::FieldReader& in);
  void writeSymmetry(detail::FieldWriter& out) const;
  geomLib::Plane3 fitPlane(const std::vector<dVector3>& controlPoints) const;

  std::vector<int> _planeControlPoints;
  std::vector<std::pair<int, int>> _freeControlPointPairs;
  geomLib::Plane3 _symmetryPlane;
};

} // namespace FaceMeshPack
