#pragma once
// The vertex tables of the face and head shape models: which face vertices carry each face
// landmark, how the render layer closes the face with head vertices and a flat frame, and
// the two face vertex sets of the head trackers. They bind only to the shape models of the
// same vertex numbering, data/meshes/faceshapemodel.txt and headshapemodel.txt, which the
// tool pk-meshgen writes together with FaceModelTables.cpp.
//
// Read-only; constant from load on.

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace ov_ks_fsv2::facemodel {

/// A landmark's vertices of the face shape model with their weights (which add up to 1).
using WeightedVertexList = std::vector<std::pair<std::uint32_t, double>>;
using LandmarkVertexMap = std::map<std::int32_t, WeightedVertexList>;
using MeshTriangle = std::array<std::uint32_t, 3>;

/// The 38 face landmarks (0 to 7, 100 to 105, 200 to 207, 300 to 302, 400 to 402, 500 to 503,
/// 600 to 602, 700 to 702) as weighted vertices of the face shape model.
const LandmarkVertexMap& landmarkVertexMap();

/// Head shape model vertices appended, in this order, to the face shape model's vertices,
/// where they take the indices that follow the face's: a chain just behind the face's
/// outline along its upper part, from the +x jaw over the forehead to the -x jaw.
extern const std::array<std::uint32_t, 17> headMeshCapSourceIds;
/// Triangles over the face and appended vertices that join the chain to the outline,
/// wound like the face's.
extern const std::array<MeshTriangle, 36> headMeshCapTriangles;
/// 24 vertices of the stitched list round the face, in ring order: from the top on the +x
/// side towards -x, down the -x side, round the chin from -x to +x and up the +x side.
extern const std::array<std::uint32_t, 24> headMeshRimIds;
/// The closed strip between the rim (local 0 to 23) and the 26 points of a flat frame
/// around it (local 24 to 49), its normals pointing out of the face.
extern const std::array<MeshTriangle, 50> headMeshRimTriangles;
/// Face vertices that never become tracking features: the outline, then the lid vertices
/// nearest the eyes' centres.
extern const std::array<std::uint32_t, 44> headMeshVertexSetA;
/// Face vertices whose normals are tested against the view: the outline, then the
/// vertices whose normals turn farthest from the face's forward direction.
extern const std::array<std::uint32_t, 65> headMeshVertexSetB;

} // namespace ov_ks_fsv2::facemodel
