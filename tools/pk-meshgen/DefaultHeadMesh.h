#pragma once
// The default head mesh of the head model: the canonical face reduced to 125 vertices and
// 216 triangles in the head mesh frame (x across the face, the subject's left on +x, y
// backwards, z up, about 1.9 cm per unit), its six reference vertices at their fixed
// numbers and positions, every vertex interpolated from a symmetric cage of 28 control
// points, and eight named triangle regions.

#include "CanonicalMesh.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace posekit::meshgen {

struct DefaultHeadMesh
{
  std::vector<dVector3> vertices;
  std::vector<Triangle> triangles;
  std::vector<int> reference_vertices; // the six, in fitting order
  std::vector<dVector3> control_points;
  std::vector<std::vector<std::pair<int, double>>> weights; // per vertex: control point, weight
  std::vector<int> plane_control_points;
  std::vector<std::pair<int, int>> mirrored_control_points;
  std::map<std::string, std::vector<int>> regions;
};

/// Made from the canonical mesh as read (centimetres, x to the subject's left, z out of the
/// face).
/// - throws std::runtime_error when a step cannot reach its counts.
DefaultHeadMesh makeDefaultHeadMesh(const ObjMesh& canonical);

/// The head mesh file in its data-stream form ("QBINV01." and big-endian fields).
std::string headMeshFileData(const DefaultHeadMesh& mesh);

/// The region file: "mrv1", the region count and each region as a line "name n" and a line
/// of its triangle indices, CR LF line ends.
std::string regionFileText(const DefaultHeadMesh& mesh);

} // namespace posekit::meshgen
