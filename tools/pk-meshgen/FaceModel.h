#pragma once
// The face shape model's mean mesh: the canonical mesh moved into the head frame of the
// level-1 search (the subject's right eye on +x, y up, the face looking towards -z, metres)
// and from there into the face frame of its own eye and mouth landmarks.

#include "CanonicalMesh.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace posekit::meshgen {

/// Landmark id -> (vertex, weight) list, in the numbering of the canonical mesh.
using LandmarkMap = std::map<std::int32_t, std::vector<std::pair<int, double>>>;

/// The 38 landmarks of the face model on the canonical mesh's vertices.
const LandmarkMap& landmarkMap();

/// The weighted sum of `vertices` that `id` names in the landmark map.
dVector3 landmarkOn(const std::vector<dVector3>& vertices, std::int32_t id);

struct FaceModel
{
  ObjMesh mesh;             // vertices in the face frame
  std::vector<int> outline; // the boundary loop, from the forehead's middle towards +x
};

/// The canonical mesh (centimetres, x to the subject's left, z out of the face) in the face
/// frame: turned half round y and scaled to metres, then moved by the landmarks' adjustment
/// transform.
FaceModel makeFaceModel(const ObjMesh& canonical);

} // namespace posekit::meshgen
