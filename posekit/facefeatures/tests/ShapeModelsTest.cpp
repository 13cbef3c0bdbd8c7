// The shipped face and head shape models and their vertex tables: the face in its own face
// frame, face and head one closed, smooth, head-sized surface, orthogonal modes that move
// the two alike where they meet, and tables whose vertices mean what their names say.

#include "posekit/facefeatures/FaceModelTables.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/PCAMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>

namespace shape_models_test {

using namespace ov_ks_fsv2::kelp;
using namespace ov_ks_fsv2::facemodel;
using ov::vector::dVector3;
using ov::vector::ops::cross;
using ov::vector::ops::dot;
using Edge = std::pair<std::uint32_t, std::uint32_t>;

PCAMesh readModel(const std::string& name)
{
  std::ifstream in(std::string(PK_MESH_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  PCAMesh mesh;
  in >> mesh;
  return mesh;
}

class ShapeModels : public testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    face_ = new PCAMesh(readModel("faceshapemodel.txt"));
    head_ = new PCAMesh(readModel("headshapemodel.txt"));
  }
  static void TearDownTestSuite()
  {
    delete face_;
    delete head_;
  }

  static dVector3 landmark(std::int32_t id)
  {
    dVector3 p;
    for (const auto& [v, w] : landmarkVertexMap().at(id))
      p += w * face().vertices().at(v);
    return p;
  }
  static const PCAMesh& face() { return *face_; }
  static const PCAMesh& head() { return *head_; }

  /// The face's boundary: the edges that only one face triangle has.
  static std::map<std::uint32_t, std::uint32_t> outlineEdges()
  {
    std::set<Edge> edges;
    for (const auto& t : face().triangles())
      for (const Edge& e : {Edge(t.a, t.b), Edge(t.b, t.c), Edge(t.c, t.a)})
        edges.insert(e);
    std::map<std::uint32_t, std::uint32_t> next;
    for (const Edge& e : edges)
      if (!edges.count({e.second, e.first}))
        next[e.first] = e.second;
    return next;
  }

  /// Face and head as one mesh, vertices that share a position merged.
  struct Merged
  {
    std::vector<dVector3> vertices;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    std::size_t face_triangles = 0;
  };
  static Merged merged()
  {
    Merged m;
    std::map<std::array<double, 3>, std::uint32_t> index;
    const auto add = [&](const TriMesh& mesh) {
      std::vector<std::uint32_t> map;
      for (const dVector3& v : mesh.vertices()) {
        const auto [it, added] =
            index.emplace(std::array<double, 3>{v.x(), v.y(), v.z()}, m.vertices.size());
        if (added)
          m.vertices.push_back(v);
        map.push_back(it->second);
      }
      for (const auto& t : mesh.triangles())
        m.triangles.push_back({map[t.a], map[t.b], map[t.c]});
    };
    add(face());
    m.face_triangles = m.triangles.size();
    add(head());
    return m;
  }

private:
  static inline PCAMesh* face_ = nullptr;
  static inline PCAMesh* head_ = nullptr;
};

TEST_F(ShapeModels, haveTheCanonicalMeshsCountsAndFiveModes)
{
  EXPECT_EQ(face().triangles().size(), 898u);
  EXPECT_EQ(face().vertices().size(), 468u);
  EXPECT_EQ(face().modes().size(), 5u);
  EXPECT_EQ(outlineEdges().size(), 36u);
  double widest = 0;
  for (const dVector3& v : face().vertices())
    widest = std::max(widest, std::abs(v.x()));
  EXPECT_NEAR(2 * widest, 0.155, 0.003); // metres
  EXPECT_GT(head().vertices().size(), 200u);
  EXPECT_LT(head().vertices().size(), 600u);
  EXPECT_EQ(head().modes().size(), 5u);
}

TEST_F(ShapeModels, faceStandsInTheFaceFrameOfItsOwnLandmarks)
{
  std::vector<dVector3> reference;
  for (std::int32_t id = 0; id < 6; ++id)
    reference.push_back(landmark(id));
  ov::projgeom::Euclidean3D<double> T;
  facemodelutils::computeReferencePointsAdjustmentTransform(reference, T);
  EXPECT_NEAR(T.translation().length(), 0, 1e-8);
  EXPECT_NEAR(std::abs(T.rotation().w()), 1, 1e-8);
  const dVector3 mouth = 0.5 * (reference[4] + reference[5]);
  EXPECT_LT(mouth.y(), 0);
  EXPECT_NEAR(mouth.z(), mouth.y() * std::tan(11 * std::numbers::pi / 180), 1e-9);
  EXPECT_NEAR(0.5 * (reference[0] + reference[1]).x() - 0.5 * (reference[2] + reference[3]).x(),
              0.063, 0.002);
}

TEST_F(ShapeModels, faceIsTheSourceMeshTurnedIntoItsFaceFrame)
{
  // The source's vertices (centimetres, x to the subject's left, z out of the face) in the
  // head frame (metres, the subject's right on +x, facing -z), then in the face frame of
  // their own landmarks 0 to 5.
  std::ifstream in(std::string(PK_MESH_DATA_DIR) + "/source/canonical_face_model.obj");
  ASSERT_TRUE(in.good());
  std::vector<dVector3> source;
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("v ", 0) == 0) {
      std::istringstream fields(line.substr(2));
      double x = 0, y = 0, z = 0;
      fields >> x >> y >> z;
      source.emplace_back(-0.01 * x, 0.01 * y, -0.01 * z);
    }
  ASSERT_EQ(source.size(), face().vertices().size());
  std::vector<dVector3> reference;
  for (std::int32_t id = 0; id < 6; ++id) {
    dVector3 p;
    for (const auto& [v, w] : landmarkVertexMap().at(id))
      p += w * source[v];
    reference.push_back(p);
  }
  ov::projgeom::Euclidean3D<double> T;
  facemodelutils::computeReferencePointsAdjustmentTransform(reference, T);
  for (std::uint32_t i : {0u, 1u, 4u, 33u, 152u, 263u, 467u})
    EXPECT_LE((T.transformPoint(source[i]) - face().vertices()[i]).length(), 1e-9) << i;

  // Every vertex has a mirror image in x = 0.
  for (const dVector3& v : face().vertices()) {
    double nearest = 1;
    for (const dVector3& u : face().vertices())
      nearest = std::min(nearest, (u - dVector3(-v.x(), v.y(), v.z())).length());
    EXPECT_LE(nearest, 1e-6);
  }

  // Wound consistently (every inner edge once each way), facing -z, no degenerate triangle.
  std::map<Edge, int> edges;
  dVector3 mean;
  for (const auto& t : face().triangles()) {
    for (const Edge& e : {Edge(t.a, t.b), Edge(t.b, t.c), Edge(t.c, t.a)})
      ++edges[e];
    const auto& v = face().vertices();
    const dVector3 n = cross(v[t.b] - v[t.a], v[t.c] - v[t.b]);
    EXPECT_GT(n.length(), 1e-8); // twice the area, square metres
    mean += n;
  }
  for (const auto& [e, count] : edges)
    EXPECT_EQ(count, 1) << e.first << " " << e.second;
  EXPECT_LT(mean.z(), -0.9 * mean.length());
}

TEST_F(ShapeModels, faceAndHeadCloseIntoOneOutwardSurfaceWithoutSelfIntersections)
{
  const Merged m = merged();
  // The head's rim repeats the outline: 36 shared vertices.
  EXPECT_EQ(m.vertices.size(), face().vertices().size() + head().vertices().size() - 36);
  std::map<Edge, int> edges;
  for (const auto& t : m.triangles)
    for (int k = 0; k < 3; ++k)
      ++edges[{t[k], t[(k + 1) % 3]}];
  for (const auto& [e, count] : edges) {
    EXPECT_EQ(count, 1) << e.first << " " << e.second;
    EXPECT_EQ(edges.count({e.second, e.first}), 1u) << e.first << " " << e.second;
  }
  double volume = 0;
  for (const auto& t : m.triangles)
    volume += dot(m.vertices[t[0]], cross(m.vertices[t[1]], m.vertices[t[2]])) / 6;
  EXPECT_GT(volume, 0.003); // cubic metres, normals outward
  EXPECT_LT(volume, 0.005);

  // No edge of a triangle passes through another triangle that shares no vertex with it.
  const auto crosses = [&](const dVector3& p, const dVector3& q,
                           const std::array<std::uint32_t, 3>& t) {
    const dVector3 &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
    const auto side = [](const dVector3& u, const dVector3& v, const dVector3& w,
                         const dVector3& x) { return dot(cross(v - u, w - u), x - u); };
    const double sp = side(a, b, c, p), sq = side(a, b, c, q);
    if ((sp > 0) == (sq > 0))
      return false;
    const double s1 = side(p, q, a, b), s2 = side(p, q, b, c), s3 = side(p, q, c, a);
    return (s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0);
  };
  int intersections = 0;
  for (std::size_t i = 0; i < m.triangles.size(); ++i)
    for (std::size_t j = 0; j < m.triangles.size(); ++j) {
      const auto &s = m.triangles[i], &t = m.triangles[j];
      if (i == j || std::any_of(s.begin(), s.end(), [&](std::uint32_t v) {
            return std::find(t.begin(), t.end(), v) != t.end();
          }))
        continue;
      for (int k = 0; k < 3; ++k)
        if (crosses(m.vertices[s[k]], m.vertices[s[(k + 1) % 3]], t))
          ++intersections;
    }
  EXPECT_EQ(intersections, 0);
}

TEST_F(ShapeModels, headIsASmoothAdultHead)
{
  double lo[3] = {1, 1, 1}, hi[3] = {-1, -1, -1};
  for (const TriMesh* mesh :
       {static_cast<const TriMesh*>(&face()), static_cast<const TriMesh*>(&head())})
    for (const dVector3& v : mesh->vertices())
      for (unsigned k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], v[k]);
        hi[k] = std::max(hi[k], v[k]);
      }
  EXPECT_GE(hi[0] - lo[0], 0.15);
  EXPECT_LE(hi[0] - lo[0], 0.17);
  EXPECT_GE(hi[2] - landmark(500).z(), 0.19);
  EXPECT_LE(hi[2] - landmark(500).z(), 0.22);
  EXPECT_GE(hi[1] - landmark(503).y(), 0.22);
  EXPECT_LE(hi[1] - landmark(503).y(), 0.26);

  std::map<Edge, std::size_t> owner;
  for (std::size_t i = 0; i < head().triangles().size(); ++i) {
    const auto& t = head().triangles()[i];
    for (const Edge& e : {Edge(t.a, t.b), Edge(t.b, t.c), Edge(t.c, t.a)})
      owner[e] = i;
  }
  double largest = 0;
  for (const auto& [e, i] : owner) {
    const auto j = owner.find({e.second, e.first});
    if (j != owner.end())
      largest = std::max(largest, std::acos(std::clamp(dot(head().triangleNormals()[i],
                                                           head().triangleNormals()[j->second]),
                                                       -1.0, 1.0)));
  }
  EXPECT_LE(largest * 180 / std::numbers::pi, 30);
}

TEST_F(ShapeModels, modesAreOrthogonalOverTheFaceAndMoveTheHeadAlikeAtTheRim)
{
  const auto& modes = face().modes();
  const double sizes[5] = {0.003, 0.005, 0.003, 0.003, 0.002};
  for (std::size_t k = 0; k < 5; ++k) {
    double largest = 0;
    for (const dVector3& d : modes[k])
      largest = std::max(largest, d.length());
    EXPECT_NEAR(largest, sizes[k], 1e-9) << k;
    for (std::size_t j = 0; j < k; ++j) {
      double d = 0, nk = 0, nj = 0;
      for (std::size_t i = 0; i < modes[k].size(); ++i) {
        d += dot(modes[k][i], modes[j][i]);
        nk += modes[k][i].squaredLength();
        nj += modes[j][i].squaredLength();
      }
      EXPECT_LT(std::abs(d) / std::sqrt(nk * nj), 1e-6) << k << " " << j;
    }
    // Smooth: along every face edge the displacement changes by at most a fifth of the
    // edge's length per unit weight.
    for (const auto& t : face().triangles())
      for (const Edge& e : {Edge(t.a, t.b), Edge(t.b, t.c), Edge(t.c, t.a)}) {
        const double change = (modes[k][e.first] - modes[k][e.second]).length();
        const double length = (face().vertices()[e.first] - face().vertices()[e.second]).length();
        EXPECT_LE(change, 0.2 * length) << k << " " << e.first << " " << e.second;
      }
  }
  // Where a head vertex is a face vertex, every mode moves the two alike.
  std::map<std::array<double, 3>, std::size_t> face_at;
  for (std::size_t i = 0; i < face().vertices().size(); ++i) {
    const dVector3& v = face().vertices()[i];
    face_at[{v.x(), v.y(), v.z()}] = i;
  }
  int shared = 0;
  for (std::size_t i = 0; i < head().vertices().size(); ++i) {
    const dVector3& v = head().vertices()[i];
    const auto f = face_at.find({v.x(), v.y(), v.z()});
    if (f == face_at.end())
      continue;
    ++shared;
    for (std::size_t k = 0; k < 5; ++k)
      EXPECT_EQ(head().modes()[k][i], modes[k][f->second]) << i << " " << k;
  }
  EXPECT_EQ(shared, 36);
  // The nose mode pushes the nose tip out of the face; the height mode lowers the chin.
  EXPECT_LT(modes[2][1].z(), -0.002);
  EXPECT_LT(modes[1][152].y(), -0.004);
}

TEST_F(ShapeModels, strongModeWeightsKeepEveryTriangleNearItsNeutralFacing)
{
  // Weights of +-3 on each mode alone and on all five together.
  std::vector<std::array<double, 5>> weightings;
  for (const double sign : {-3.0, 3.0}) {
    for (std::size_t k = 0; k < 5; ++k) {
      std::array<double, 5> w{};
      w[k] = sign;
      weightings.push_back(w);
    }
    weightings.push_back({sign, sign, sign, sign, sign});
  }
  for (const PCAMesh* mesh : {&face(), &head()}) {
    const auto& v = mesh->vertices();
    for (const auto& w : weightings) {
      std::vector<dVector3> moved = v;
      for (std::size_t k = 0; k < 5; ++k)
        for (std::size_t i = 0; i < v.size(); ++i)
          moved[i] += w[k] * mesh->modes()[k][i];
      double largest = 0;
      for (const auto& t : mesh->triangles()) {
        dVector3 before = cross(v[t.b] - v[t.a], v[t.c] - v[t.b]);
        dVector3 after = cross(moved[t.b] - moved[t.a], moved[t.c] - moved[t.b]);
        before.unify();
        after.unify();
        largest = std::max(largest, std::acos(std::clamp(dot(before, after), -1.0, 1.0)));
      }
      EXPECT_LE(largest * 180 / std::numbers::pi, 45)
          << (mesh == &face() ? "face " : "head ") << w[0] << w[1] << w[2] << w[3] << w[4];
    }
  }
}

TEST_F(ShapeModels, landmarkMapHasTheThirtyEightIdsAtTheirPlaces)
{
  std::vector<std::int32_t> ids;
  for (const auto& [id, list] : landmarkVertexMap()) {
    ids.push_back(id);
    double sum = 0;
    for (const auto& [v, w] : list) {
      EXPECT_LT(v, face().vertices().size());
      EXPECT_GT(w, 0);
      sum += w;
    }
    EXPECT_NEAR(sum, 1, 1e-12) << id;
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0,   1,   2,   3,   4,   5,   6,   7,   100, 101,
                                            102, 103, 104, 105, 200, 201, 202, 203, 204, 205,
                                            206, 207, 300, 301, 302, 400, 401, 402, 500, 501,
                                            502, 503, 600, 601, 602, 700, 701, 702}));
  const auto L = [](std::int32_t id) { return landmark(id); };
  // Each left landmark mirrors its right one. Both eyebrows run from +x to -x, so the ends
  // pair crosswise.
  const std::pair<std::int32_t, std::int32_t> mirrored[] = {
      {0, 3},     {1, 2},     {4, 5},     {6, 7},     {100, 102}, {105, 103}, {201, 203},
      {207, 205}, {300, 402}, {301, 401}, {302, 400}, {600, 700}, {601, 701}, {602, 702}};
  for (const auto& [right, left] : mirrored) {
    EXPECT_GT(L(right).x(), 0.004) << right;
    EXPECT_NEAR(L(right).x(), -L(left).x(), 1e-4) << right;
    EXPECT_NEAR(L(right).y(), L(left).y(), 1e-4) << right;
    EXPECT_NEAR(L(right).z(), L(left).z(), 1e-4) << right;
  }
  for (std::int32_t id : {101, 104, 202, 206, 500, 501, 502, 503})
    EXPECT_NEAR(L(id).x(), 0, 1e-6) << id;
  // Eyes: outer corners outside the inner ones, the centre between the lids.
  EXPECT_GT(L(0).x(), L(1).x() + 0.02);
  EXPECT_GT(L(601).y(), L(600).y());
  EXPECT_LT(L(602).y(), L(600).y());
  EXPECT_GT(L(600).x(), L(1).x());
  EXPECT_LT(L(600).x(), L(0).x());
  // Top to bottom: eyebrows, eyes, the bridge, nose tip, nostrils, outer and inner upper lip,
  // inner and outer lower lip, chin.
  EXPECT_GT(L(301).y(), L(601).y() + 0.01);
  EXPECT_GT(L(502).y(), L(501).y());
  EXPECT_GT(L(501).y(), L(500).y());
  EXPECT_GT(L(500).y(), L(6).y());
  EXPECT_GT(L(6).y(), L(101).y());
  EXPECT_GT(L(101).y(), L(202).y());
  EXPECT_GE(L(202).y(), L(206).y());
  EXPECT_GT(L(206).y(), L(104).y());
  EXPECT_GT(L(104).y(), L(503).y() + 0.02);
  EXPECT_LT(L(4).y(), L(6).y());
  EXPECT_GT(L(4).y(), L(104).y());
  // Inner lip corners are the mouth corners; the nose tip stands out in front of the eyes.
  EXPECT_EQ(landmarkVertexMap().at(200), landmarkVertexMap().at(4));
  EXPECT_EQ(landmarkVertexMap().at(204), landmarkVertexMap().at(5));
  EXPECT_LT(L(500).z(), L(1).z() - 0.03);

  // On the source's own anatomy.
  const auto V = [](std::uint32_t i) { return face().vertices()[i]; };
  const std::pair<std::int32_t, std::uint32_t> corners[] = {{0, 33},  {1, 133}, {2, 362},
                                                            {3, 263}, {4, 61},  {5, 291}};
  for (const auto& [id, vertex] : corners)
    EXPECT_LE((L(id) - V(vertex)).length(), 0.001) << id;
  EXPECT_LE((L(500) - V(1)).length(), 0.003);
  EXPECT_LE((L(503) - V(152)).length(), 0.003);
  for (const auto& [id, wing] : {std::pair<std::int32_t, std::uint32_t>{6, 98}, {7, 327}}) {
    EXPECT_LT(L(id).y(), L(500).y()) << id;
    EXPECT_GE(std::abs(L(id).x()), 0.004) << id;
    EXPECT_LE(std::abs(L(id).x()), 0.012) << id;
    EXPECT_LE((L(id) - V(wing)).length(), 0.010) << id;
  }
  for (const std::int32_t eye : {600, 700}) {
    EXPECT_GE(L(eye + 1).y() - L(eye + 2).y(), 0.004) << eye;
    EXPECT_LE(L(eye + 1).y() - L(eye + 2).y(), 0.010) << eye;
    EXPECT_LT(L(eye).y(), L(eye + 1).y()) << eye;
    EXPECT_GT(L(eye).y(), L(eye + 2).y()) << eye;
  }
  for (std::int32_t id = 300; id <= 302; ++id) {
    EXPECT_GE(L(id).y() - L(600).y(), 0.010) << id;
    EXPECT_LE(L(id).y() - L(600).y(), 0.030) << id;
    if (id > 300) {
      EXPECT_LT(L(id).x(), L(id - 1).x()) << id; // outer (+x) to inner
    }
  }
}

TEST_F(ShapeModels, capAndRimCloseTheFaceLikeTheRenderLayerDoes)
{
  const std::uint32_t n = static_cast<std::uint32_t>(face().vertices().size());
  const auto next = outlineEdges();
  // The stitched vertices: the face's, then the cap's from the head.
  std::vector<dVector3> v = face().vertices();
  for (std::uint32_t id : headMeshCapSourceIds) {
    ASSERT_LT(id, head().vertices().size());
    v.push_back(head().vertices()[id]);
  }
  // Every cap triangle once, wound like the face: across each outline edge it uses the edge
  // runs backwards, and two cap triangles share an edge in opposite directions.
  std::set<std::array<std::uint32_t, 3>> seen;
  std::set<Edge> cap_edges;
  std::set<std::uint32_t> covered;
  for (const MeshTriangle& t : headMeshCapTriangles) {
    std::array<std::uint32_t, 3> key = t;
    std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
    EXPECT_TRUE(seen.insert(key).second);
    int appended = 0;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = t[k], b = t[(k + 1) % 3];
      ASSERT_LT(a, n + 17);
      appended += a >= n;
      EXPECT_TRUE(cap_edges.insert({a, b}).second);
      if (a < n && b < n) {
        EXPECT_EQ(next.at(b), a);
        covered.insert(a);
        covered.insert(b);
      }
    }
    EXPECT_GE(appended, 1);
    EXPECT_LE(appended, 2);
  }
  int inner = 0;
  for (const Edge& e : cap_edges)
    inner += cap_edges.count({e.second, e.first}) ? 1 : 0;
  EXPECT_EQ(inner, 2 * 35); // a strip of 36 triangles has 35 inner edges
  EXPECT_EQ(covered.size(), 21u);

  // The rim: 17 appended and 7 uncovered outline vertices, in ring order, so that the frame
  // strip of 26 points round it faces out of the face.
  std::vector<dVector3> frame;
  std::set<std::uint32_t> rim(headMeshRimIds.begin(), headMeshRimIds.end());
  EXPECT_EQ(rim.size(), 24u);
  int uncovered = 0;
  for (std::uint32_t id : headMeshRimIds) {
    ASSERT_LT(id, v.size());
    uncovered += id < n && next.count(id);
    frame.push_back(v[id]);
  }
  EXPECT_EQ(uncovered, 7);
  EXPECT_GT(frame[0].x(), 0);
  EXPECT_GT(frame[0].y(), frame[7].y());
  EXPECT_LT(frame[6].x(), 0);
  EXPECT_LT(frame[12].x(), 0);
  EXPECT_GT(frame[18].x(), 0);
  EXPECT_LT(frame[15].y(), frame[12].y());
  double z = 0;
  for (const dVector3& p : frame)
    z += p.z() / 24;
  const double L = -0.12, R = 0.12, B = -0.15, T = 0.09;
  frame.emplace_back(R, T, z);
  for (int i = 1; i <= 5; ++i)
    frame.emplace_back(R + i * (L - R) / 6, T, z);
  frame.emplace_back(L, T, z);
  for (int i = 1; i <= 6; ++i)
    frame.emplace_back(L, T + i * (B - T) / 7, z);
  frame.emplace_back(L, B, z);
  for (int i = 1; i <= 5; ++i)
    frame.emplace_back(L + i * (R - L) / 6, B, z);
  frame.emplace_back(R, B, z);
  for (int i = 1; i <= 6; ++i)
    frame.emplace_back(R, B + i * (T - B) / 7, z);
  for (const MeshTriangle& t : headMeshRimTriangles)
    EXPECT_LT(cross(frame[t[1]] - frame[t[0]], frame[t[2]] - frame[t[1]]).z(), 0)
        << t[0] << " " << t[1] << " " << t[2];
  // The rim lies at least 1 cm inside the frame's rectangle.
  for (std::size_t k = 0; k < 24; ++k) {
    EXPECT_LT(std::abs(frame[k].x()), 0.11) << k;
    EXPECT_GT(frame[k].y(), -0.14) << k;
    EXPECT_LT(frame[k].y(), 0.08) << k;
  }
}

TEST_F(ShapeModels, stitchedFaceIsOneDiscWithTheRimOnItsBoundary)
{
  EXPECT_EQ(headMeshCapSourceIds.size(), 17u);
  EXPECT_EQ(headMeshCapTriangles.size(), 36u);
  EXPECT_EQ(headMeshRimIds.size(), 24u);
  EXPECT_EQ(headMeshVertexSetA.size(), 44u);
  EXPECT_EQ(headMeshVertexSetB.size(), 65u);
  EXPECT_EQ(std::set<std::uint32_t>(headMeshCapSourceIds.begin(), headMeshCapSourceIds.end()).size(),
            17u);
  // A closed strip between the rim (0 to 23) and the frame points (24 to 49).
  const std::vector<MeshTriangle> expected{
      {0, 25, 24},  {0, 1, 25},   {1, 26, 25},  {1, 2, 26},   {2, 27, 26},  {2, 3, 27},
      {3, 4, 27},   {4, 28, 27},  {4, 5, 28},   {5, 29, 28},  {5, 6, 29},   {6, 30, 29},
      {6, 31, 30},  {6, 7, 31},   {7, 32, 31},  {7, 8, 32},   {8, 33, 32},  {8, 9, 33},
      {9, 34, 33},  {9, 10, 34},  {10, 35, 34}, {10, 11, 35}, {11, 36, 35}, {11, 12, 36},
      {12, 37, 36}, {12, 38, 37}, {12, 13, 38}, {13, 39, 38}, {13, 14, 39}, {14, 40, 39},
      {14, 15, 40}, {15, 16, 40}, {16, 41, 40}, {16, 17, 41}, {17, 42, 41}, {17, 18, 42},
      {18, 43, 42}, {18, 44, 43}, {18, 19, 44}, {19, 45, 44}, {19, 20, 45}, {20, 46, 45},
      {20, 21, 46}, {21, 47, 46}, {21, 22, 47}, {22, 48, 47}, {22, 23, 48}, {23, 49, 48},
      {23, 0, 49},  {0, 24, 49}};
  EXPECT_EQ(std::vector<MeshTriangle>(headMeshRimTriangles.begin(), headMeshRimTriangles.end()),
            expected);

  // Face and cap triangles: every directed edge once, V - E + F = 1, one boundary loop.
  const std::uint32_t n = static_cast<std::uint32_t>(face().vertices().size());
  std::map<Edge, int> edges;
  std::size_t triangles = 0;
  for (const auto& t : face().triangles()) {
    for (const Edge& e : {Edge(t.a, t.b), Edge(t.b, t.c), Edge(t.c, t.a)})
      ++edges[e];
    ++triangles;
  }
  for (const MeshTriangle& t : headMeshCapTriangles) {
    for (int k = 0; k < 3; ++k)
      ++edges[{t[k], t[(k + 1) % 3]}];
    ++triangles;
  }
  std::map<std::uint32_t, std::uint32_t> next;
  std::size_t undirected = 0;
  for (const auto& [e, count] : edges) {
    EXPECT_EQ(count, 1) << e.first << " " << e.second;
    if (!edges.count({e.second, e.first})) {
      EXPECT_TRUE(next.emplace(e.first, e.second).second) << e.first;
      ++undirected;
    } else if (e.first < e.second) {
      ++undirected;
    }
  }
  EXPECT_EQ(static_cast<long>(n + 17) - static_cast<long>(undirected) + static_cast<long>(triangles),
            1);
  ASSERT_FALSE(next.empty());
  std::vector<std::uint32_t> loop{next.begin()->first};
  for (std::uint32_t v = next.at(loop[0]); v != loop[0] && loop.size() <= next.size();
       v = next.at(v))
    loop.push_back(v);
  EXPECT_EQ(loop.size(), next.size()); // one loop
  EXPECT_EQ(loop.size(), 34u);         // 17 appended and 17 uncovered outline vertices

  // The rim runs along that loop in ring order (either way round).
  std::vector<std::ptrdiff_t> place;
  for (std::uint32_t id : headMeshRimIds) {
    const auto at = std::find(loop.begin(), loop.end(), id);
    ASSERT_NE(at, loop.end()) << id << " is not on the boundary";
    place.push_back(at - loop.begin());
  }
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(loop.size());
  for (const int direction : {1, -1}) {
    std::ptrdiff_t travelled = 0;
    for (std::size_t k = 0; k < 24; ++k)
      travelled += ((direction * (place[(k + 1) % 24] - place[k])) % size + size) % size;
    if (travelled == size) {
      SUCCEED();
      return;
    }
  }
  ADD_FAILURE() << "the rim does not follow the boundary in ring order";
}

TEST_F(ShapeModels, vertexSetsAreTheOutlineThenLidsOrTurnedAwayVertices)
{
  const auto next = outlineEdges();
  // Both begin with the outline, in loop order.
  for (std::size_t i = 0; i < 36; ++i) {
    EXPECT_EQ(headMeshVertexSetA[i], headMeshVertexSetB[i]);
    EXPECT_EQ(next.at(headMeshVertexSetA[i]), headMeshVertexSetA[(i + 1) % 36]);
  }
  std::set<std::uint32_t> a(headMeshVertexSetA.begin(), headMeshVertexSetA.end());
  std::set<std::uint32_t> b(headMeshVertexSetB.begin(), headMeshVertexSetB.end());
  EXPECT_EQ(a.size(), 44u);
  EXPECT_EQ(b.size(), 65u);
  // The lid vertices lie within 7 mm of an eye's centre, two above and two below each.
  int above = 0, below = 0;
  for (std::size_t i = 36; i < 44; ++i) {
    const dVector3& p = face().vertices()[headMeshVertexSetA[i]];
    const dVector3 centre = landmark(p.x() > 0 ? 600 : 700);
    EXPECT_LT((p - centre).length(), 0.007);
    (p.y() > centre.y() ? above : below) += 1;
  }
  EXPECT_EQ(above, 4);
  EXPECT_EQ(below, 4);
  // The others turn further from -z than any face vertex left out.
  double least_turned = 1;
  for (std::size_t i = 36; i < 65; ++i)
    least_turned = std::min(least_turned, -face().vertexNormals()[headMeshVertexSetB[i]].z());
  for (std::uint32_t i = 0; i < face().vertices().size(); ++i)
    if (!b.count(i)) {
      EXPECT_LE(least_turned, -face().vertexNormals()[i].z() + 1e-9) << i;
    }
}

} // namespace shape_models_test
