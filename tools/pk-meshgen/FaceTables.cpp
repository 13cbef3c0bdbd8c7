#include "FaceTables.h"

#include "posekit/facefeatures/TriMesh.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace posekit::meshgen {

namespace {

// The outline vertices the cap covers: the upper 21 of the 36, from one side's jaw over the
// forehead to the other's; the cap has 17 vertices behind them.
const int kCapHalfSpan = 10;
const int kCapVertices = 17;
const int kChinRimVertices = 7;

// The eyes' lid contours from the outer to the inner corner (corners left out).
const std::array<std::array<int, 7>, 4> kLids{{
    {246, 161, 160, 159, 158, 157, 173}, // right eye, upper lid
    {7, 163, 144, 145, 153, 154, 155},   // right eye, lower lid
    {466, 388, 387, 386, 385, 384, 398}, // left eye, upper lid
    {249, 390, 373, 374, 380, 381, 382}, // left eye, lower lid
}};

// The face frame strip between the rim (local 0 to 23) and the 26 frame points (24 to 49).
const std::vector<Triangle> kRimTriangles{
    {0, 25, 24},  {0, 1, 25},   {1, 26, 25},  {1, 2, 26},   {2, 27, 26},  {2, 3, 27},
    {3, 4, 27},   {4, 28, 27},  {4, 5, 28},   {5, 29, 28},  {5, 6, 29},   {6, 30, 29},
    {6, 31, 30},  {6, 7, 31},   {7, 32, 31},  {7, 8, 32},   {8, 33, 32},  {8, 9, 33},
    {9, 34, 33},  {9, 10, 34},  {10, 35, 34}, {10, 11, 35}, {11, 36, 35}, {11, 12, 36},
    {12, 37, 36}, {12, 38, 37}, {12, 13, 38}, {13, 39, 38}, {13, 14, 39}, {14, 40, 39},
    {14, 15, 40}, {15, 16, 40}, {16, 41, 40}, {16, 17, 41}, {17, 42, 41}, {17, 18, 42},
    {18, 43, 42}, {18, 44, 43}, {18, 19, 44}, {19, 45, 44}, {19, 20, 45}, {20, 46, 45},
    {20, 21, 46}, {21, 47, 46}, {21, 22, 47}, {22, 48, 47}, {22, 23, 48}, {23, 49, 48},
    {23, 0, 49},  {0, 24, 49}};

int wrap(int i, int n)
{
  return ((i % n) + n) % n;
}

} // namespace

FaceTables makeFaceTables(const FaceModel& face, const HeadModel& head)
{
  const std::vector<int>& outline = face.outline;
  const int n = static_cast<int>(outline.size());
  const int face_count = static_cast<int>(face.mesh.vertices.size());
  FaceTables t;

  // The cap chain runs from the +x jaw over the forehead to the -x jaw, against the
  // outline's direction; position p is that of outline vertex p (0 = the forehead's middle).
  std::vector<int> cap_positions;
  for (int j = 0; j < kCapVertices; ++j)
    cap_positions.push_back(
        static_cast<int>(std::lround(kCapHalfSpan - 2.0 * kCapHalfSpan * j / (kCapVertices - 1))));
  for (int p : cap_positions)
    t.cap_source_ids.push_back(head.ringVertex(1, wrap(p, n)));

  // The strip between the outline from -x to +x and the cap vertices behind it, walked in
  // the outline's direction; appended vertex j has the stitched index face_count + j.
  {
    int p = -kCapHalfSpan;    // outline position
    int j = kCapVertices - 1; // cap vertex, from the -x end
    const auto o = [&](int q) { return outline[wrap(q, n)]; };
    while (p < kCapHalfSpan || j > 0) {
      const bool outline_next = j == 0 || (p < kCapHalfSpan && p + 0.5 <= cap_positions[j - 1]);
      if (outline_next) {
        t.cap_triangles.push_back({o(p + 1), o(p), face_count + j});
        ++p;
      } else {
        t.cap_triangles.push_back({face_count + j, face_count + j - 1, o(p)});
        --j;
      }
    }
  }

  // The rim: the cap's 17 from the +x jaw's fifth on round the top and down the -x side,
  // the chin's 7 from -x to +x, the cap's first five up the +x side.
  std::vector<int> chin;
  const int chin_span = n - 2 * kCapHalfSpan; // outline steps from the -x cap end to the +x one
  for (int k = 0; k < kChinRimVertices; ++k)
    chin.push_back(outline[wrap(
        n - kCapHalfSpan -
            static_cast<int>(std::lround(double(chin_span) * k / (kChinRimVertices - 1))),
        n)]);
  for (int j = 5; j < kCapVertices; ++j)
    t.rim_ids.push_back(face_count + j);
  t.rim_ids.insert(t.rim_ids.end(), chin.begin(), chin.end());
  for (int j = 0; j < 5; ++j)
    t.rim_ids.push_back(face_count + j);
  t.rim_triangles = kRimTriangles;

  // Set A: the outline, then the two vertices of each lid nearest its eye's centre.
  t.vertex_set_a = outline;
  const auto& v = face.mesh.vertices;
  for (int lid = 0; lid < 4; ++lid) {
    const dVector3 centre = landmarkOn(v, lid < 2 ? 600 : 700);
    std::vector<int> near(kLids[lid].begin(), kLids[lid].end());
    std::stable_sort(near.begin(), near.end(), [&](int a, int b) {
      return (v[a] - centre).length() < (v[b] - centre).length();
    });
    t.vertex_set_a.insert(t.vertex_set_a.end(), near.begin(), near.begin() + 2);
  }

  // Set B: the outline, then the 29 other vertices whose normals turn farthest from -z.
  ov_ks_fsv2::kelp::TriMesh mesh;
  std::vector<ov_ks_fsv2::kelp::TriMesh::Triangle> triangles;
  for (const Triangle& tri : face.mesh.triangles)
    triangles.push_back({tri[0], tri[1], tri[2]});
  mesh.setTriangles(triangles);
  mesh.setVertices(v);
  mesh.updateTriangleAndVertexNormals();
  std::vector<int> others;
  for (int i = 0; i < face_count; ++i)
    if (std::find(outline.begin(), outline.end(), i) == outline.end())
      others.push_back(i);
  std::stable_sort(others.begin(), others.end(), [&](int a, int b) {
    return -mesh.vertexNormals()[a].z() < -mesh.vertexNormals()[b].z();
  });
  t.vertex_set_b = outline;
  t.vertex_set_b.insert(t.vertex_set_b.end(), others.begin(), others.begin() + 29);

  if (t.cap_source_ids.size() != 17 || t.cap_triangles.size() != 36 || t.rim_ids.size() != 24 ||
      t.vertex_set_a.size() != 44 || t.vertex_set_b.size() != 65)
    throw std::logic_error("a vertex table has the wrong size");
  return t;
}

namespace {

template <class List> std::string idList(const List& ids)
{
  std::string s;
  for (std::size_t i = 0; i < ids.size(); ++i)
    s += (i == 0 ? "" : i % 12 == 0 ? ",\n    " : ", ") + std::to_string(ids[i]);
  return s;
}

std::string triangleList(const std::vector<Triangle>& list)
{
  std::string s;
  for (std::size_t i = 0; i < list.size(); ++i)
    s += (i == 0       ? ""
          : i % 4 == 0 ? ",\n    "
                       : ", ") +
         std::string("{") + std::to_string(list[i][0]) + ", " + std::to_string(list[i][1]) + ", " +
         std::to_string(list[i][2]) + "}";
  return s;
}

std::string weight(double w)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", w);
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos)
    s += ".0";
  return s;
}

} // namespace

std::string tablesSource(const FaceTables& t, const std::string& command)
{
  std::string s = "// Written by " + command + "; do not edit.\n";
  s += "#include \"posekit/facefeatures/FaceModelTables.h\"\n\n";
  s += "namespace ov_ks_fsv2::facemodel {\n\n";
  s += "const LandmarkVertexMap& landmarkVertexMap()\n{\n";
  s += "  static const LandmarkVertexMap map{\n";
  for (const auto& [id, list] : landmarkMap()) {
    s += "      {" + std::to_string(id) + ", {";
    for (std::size_t i = 0; i < list.size(); ++i)
      s += (i ? ", " : "") + std::string("{") + std::to_string(list[i].first) + ", " +
           weight(list[i].second) + "}";
    s += "}},\n";
  }
  s += "  };\n  return map;\n}\n\n";
  const auto ids = [&](const char* name, const std::vector<int>& list) {
    s += std::string("const std::array<std::uint32_t, ") + std::to_string(list.size()) + "> " +
         name + "{\n    " + idList(list) + "};\n\n";
  };
  const auto tris = [&](const char* name, const std::vector<Triangle>& list) {
    s += std::string("const std::array<MeshTriangle, ") + std::to_string(list.size()) + "> " +
         name + "{{\n    " + triangleList(list) + "}};\n\n";
  };
  ids("headMeshCapSourceIds", t.cap_source_ids);
  tris("headMeshCapTriangles", t.cap_triangles);
  ids("headMeshRimIds", t.rim_ids);
  tris("headMeshRimTriangles", t.rim_triangles);
  ids("headMeshVertexSetA", t.vertex_set_a);
  ids("headMeshVertexSetB", t.vertex_set_b);
  s += "} // namespace ov_ks_fsv2::facemodel\n";
  return s;
}

} // namespace posekit::meshgen
