#pragma once
// FaceMeshPack::InterpolatedTriangularMesh: a triangle mesh whose vertices are fixed
// weighted sums of a few control points, so that moving, transforming or fitting the
// control points reshapes the whole mesh smoothly. Its file section follows the base
// section (control points, then each vertex's list of control point and weight).
//
// Not thread-safe (see dTriangle3Mesh).

#include "posekit/headmodel/Triangle3Mesh.h"

#include <utility>
#include <vector>

namespace FaceMeshPack {

class InterpolatedTriangularMesh : public dTriangle3Mesh
{
public:
  /// One entry of a vertex's interpolation: control point index and weight.
  using Neighbour = std::pair<int, double>;

  InterpolatedTriangularMesh();
  InterpolatedTriangularMesh(const InterpolatedTriangularMesh& other);
  ~InterpolatedTriangularMesh() override;

  std::unique_ptr<dTriangle3Mesh> clone() const override;
  /// Transforms the control points and recomputes the vertices from them.
  /// - throws MeshError "InterpolatedTriangularMesh::transform() - singular matrix" for a
  ///   matrix of rank below 3; nothing changes then.
  void transform(const dMatrix3x3& M, const dVector3& t) override;
  void load(QDataStream& in) override;
  std::istream& read(std::istream& in, int format) override;
  void save(QDataStream& out) const override;
  std::ostream& write(std::ostream& out, int format) const override;
  std::unique_ptr<MeshErrorFunctionBase>
  createErrorFunction(const std::vector<dVector3>& points, const std::vector<int>& pointTriangles,
                      double regularisationWeight, double huberThreshold) override;

  std::size_t numberOfControlPoints() const noexcept { return _controlPoints.size(); }
  /// - throws std::out_of_range "invalid vector<T> subscript" for a bad index.
  const dVector3& controlPoint(std::size_t i) const;
  /// Moves one control point; the vertices stay until updateVertex or updateVertices.
  void setControlPoint(std::size_t i, double x, double y, double z);
  const std::vector<std::vector<Neighbour>>& neighbours() const noexcept { return _neighbours; }
  /// The weighted sum of vertex i's control points, in list order.
  dVector3 interpolatedPoint(std::size_t i) const;
  void updateVertex(std::size_t i);
  void updateVertices();

protected:
  void readInterpolation(detail::FieldReader& in);
  void writeInterpolation(detail::FieldWriter& out) const;

  std::vector<dVector3> _controlPoints;
  std::vector<std::vector<Neighbour>> _neighbours;
};

} // namespace FaceMeshPack
