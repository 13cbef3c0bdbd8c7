#pragma once
// The canonical face mesh as the generator reads it from its Wavefront OBJ file: vertices,
// texture coordinates and triangles with their texture indices, 0-based, in file order.

#include "posekit/numerics/Vector.h"

#include <array>
#include <string>
#include <vector>

namespace posekit::meshgen {

using ov::vector::dVector3;
using Triangle = std::array<int, 3>;

struct ObjMesh
{
  std::vector<dVector3> vertices;
  std::vector<std::array<double, 2>> texture_coordinates;
  std::vector<Triangle> triangles;
  std::vector<Triangle> texture_triangles;
};

/// Reads the "v", "vt" and "f a/ta b/tb c/tc" lines of an OBJ file; other lines are skipped.
/// - throws std::runtime_error naming the file and line for a line that does not parse, an
///   index out of range or a face that is not a triangle.
ObjMesh readObj(const std::string& path);

/// The boundary of a triangle mesh as one closed loop of vertex indices, walked in the
/// direction of the triangles' own edges, starting at `start`.
/// - throws std::runtime_error when the boundary is not one simple loop through `start`.
std::vector<int> boundaryLoop(const std::vector<Triangle>& triangles, int start);

/// For every vertex, the vertex nearest its mirror image in x = 0.
std::vector<int> mirrorPartners(const std::vector<dVector3>& vertices);

} // namespace posekit::meshgen
