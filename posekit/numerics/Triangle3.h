#pragma once
// One triangle of a face or head mesh.
//
// dTriangle3 refers to the mesh's vertex array by index and caches its plane,
// edge directions, lengths and outward edge normals. Its normal is
// (p2 - p0) x (p1 - p0) normalised, so for the edge normal n x (edge vector) a
// point of the plane lies inside when (point - pk) . edgeNormal_k <= 0 for
// every edge k (edge k runs from vertex k to vertex (k + 1) % 3).
// Everything runs on the caller's thread.

#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace geomLib {

class dTriangle3Error : public std::runtime_error {
public:
  /// The text is "dTriangle3::" + message.
  explicit dTriangle3Error(const std::string& message) : std::runtime_error("dTriangle3::" + message) {}
};

class dTriangle3 {
public:
  using dVector3 = ov::vector::dVector3;

  /// Refers to `vertices` (not copied; it must outlive the triangle). An
  /// index beyond the array throws std::out_of_range; coincident or collinear
  /// vertices throw dTriangle3Error "computeGeometry() - triangle is degenerate.".
  dTriangle3(const std::vector<dVector3>& vertices, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2);
  dTriangle3(const dTriangle3&) = default;
  dTriangle3& operator=(const dTriangle3&) = default;

  double signedDistance(const dVector3& point) const;
  /// With s = (point - pk) . edgeDirection_k: s when s < 0, s - length_k when
  /// s > length_k, else 0. Edge indices are bounds-checked.
  double edgeOvershoot(const dVector3& point, unsigned k) const;
  /// True when the ray o + t v meets the triangle at t > 0 (edges with a
  /// 1e-9 tolerance); t is written whenever the ray is not parallel.
  bool intersectRay(const dVector3& origin, const dVector3& direction, dVector3& point, double& t) const;
  /// The vector from the triangle's point nearest to `point` to `point`.
  dVector3 offsetFromTriangle(const dVector3& point) const;
  /// (l0, l1, l2) of a point on the triangle. Throws dTriangle3Error off the
  /// plane or outside (both with a 1e-9 tolerance).
  void barycentricCoordinates(const dVector3& point, double* lambda) const;
  double area() const;
  /// When edgeDirection_k . direction > 0, swaps the edge's two vertices and
  /// recomputes everything (reversing the normal).
  void orientEdgeAgainst(unsigned k, const dVector3& direction);
  /// Recomputes the cached geometry from the vertices' current positions.
  /// throws: dTriangle3Error as the constructor does; the cache is then unspecified.
  void update() { computeGeometry(); }

  std::uint32_t index(unsigned k) const { return _indices.at(k); }
  const dVector3& vertex(unsigned k) const;
  const dVector3& normal() const { return _normal; }
  double offset() const { return _offset; }
  const dVector3& edgeNormal(unsigned k) const { return _edgeNormals.at(k); }
  const dVector3& edgeDirection(unsigned k) const { return _edgeDirections.at(k); }
  double edgeLength(unsigned k) const { return _edgeLengths.at(k); }

private:
  void computeGeometry();

  const std::vector<dVector3>* _vertices;
  std::array<std::uint32_t, 3> _indices;
  dVector3 _normal;
  double _offset = 0.0;
  std::array<dVector3, 3> _edgeNormals;
  std::array<dVector3, 3> _edgeDirections;
  std::array<double, 3> _edgeLengths{};
};

} // namespace geomLib
