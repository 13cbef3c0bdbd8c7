#pragma once
// The canonical face mesh as the generator reads it from its Wavefront OBJ file: vertices,
// texture coordinates and triangles with their texture indices, 0-based, in file order.

#include "posekit/numerics/Vector.h"

#include <array>
#include <cstddef>
#include <istream>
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

/// The most vertices, texture coordinates and triangles an OBJ file may hold.
inline constexpr std::size_t kObjLimit = 100000;

/// Reads the "v", "vt" and "f a/ta b/tb c/tc" lines of an OBJ text named `name`; other
/// lines are skipped. The triangles must form one surface with a single outline: every
/// edge in at most two triangles and one loop of outline edges.
/// - throws std::runtime_error with one line "name:line: what" for a line that does not
///   parse, a value that is not finite, an index past the entries read so far, a face that
///   is not a triangle of three vertices, more than kObjLimit of anything, an edge of three
///   or more triangles (at the first line that makes it so) or a second outline loop (at
///   the first face on it).
ObjMesh readObj(std::istream& in, const std::string& name);

/// readObj on the file at `path`.
/// - throws std::runtime_error as above, or when the file cannot be opened.
ObjMesh readObj(const std::string& path);

/// The boundary of a triangle mesh as one closed loop of vertex indices, walked in the
/// direction of the triangles' own edges, starting at `start`.
/// - throws std::runtime_error when the boundary is not one simple loop through `start`.
std::vector<int> boundaryLoop(const std::vector<Triangle>& triangles, int start);

/// For every vertex, the vertex nearest its mirror image in x = 0.
std::vector<int> mirrorPartners(const std::vector<dVector3>& vertices);

} // namespace posekit::meshgen
