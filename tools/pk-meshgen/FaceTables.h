#pragma once
// The vertex tables that go with the face and head shape models: the cap that extends the
// face onto the head, the rim of the face frame mesh and the two face vertex sets, and the
// text of the C++ source that carries them with the landmark map.

#include "FaceModel.h"
#include "HeadModel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace posekit::meshgen {

struct FaceTables
{
  std::vector<int> cap_source_ids;     // 17 head vertices
  std::vector<Triangle> cap_triangles; // 36 triangles over the stitched vertices
  std::vector<int> rim_ids;            // 24 stitched vertices, in ring order
  std::vector<Triangle> rim_triangles; // 50 triangles of rim and frame indices
  std::vector<int> vertex_set_a;       // 44 face vertices: never tracking features
  std::vector<int> vertex_set_b;       // 65 face vertices: normal-tested
};

FaceTables makeFaceTables(const FaceModel& face, const HeadModel& head);

/// The C++ source of the tables; its first line names `command`.
std::string tablesSource(const FaceTables& tables, const std::string& command);

} // namespace posekit::meshgen
