// The shipped default head mesh (data/meshes/default_mesh.msh and .rgn), read field by field
// in its data-stream form: the counts, cage and reference vertices the head model expects,
// weights that reproduce every vertex, mirror symmetry, a manifold face-shaped disc and the
// eight regions.

#include "posekit/numerics/Vector.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace default_head_mesh_file_test {

using ov::vector::dVector3;

// The mesh in stream order. Triangles and references index vertices; weights, plane and pairs
// index controls.
struct HeadMeshFile
{
  std::vector<dVector3> vertices;
  std::vector<std::array<quint32, 3>> triangles;
  std::vector<quint32> references;
  std::vector<dVector3> controls;
  // One list per vertex, in vertex order, of control point index and weight.
  std::vector<std::vector<std::pair<quint32, double>>> weights;
  // Control points on the mirror plane x = 0; together with pairs they cover the cage once.
  std::vector<quint32> plane;
  std::vector<std::pair<quint32, quint32>> pairs;
};

// Every block is a count followed by its entries, so one wrong count shifts all that follows. The
// checks are non-fatal because gtest's fatal ones need a function returning void; the reader
// therefore carries on after a mismatch and returns what it got.
HeadMeshFile readHeadMesh(const std::string& path)
{
  QFile file(QString::fromStdString(path));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  QDataStream in(&file);
  HeadMeshFile m;
  char header[8];
  EXPECT_EQ(in.readRawData(header, 8), 8);
  // The header has no terminating zero, so its length is given explicitly.
  EXPECT_EQ(std::string(header, 8), "QBINV01.");
  const auto point = [&] {
    double x, y, z;
    in >> x >> y >> z;
    return dVector3(x, y, z);
  };
  quint32 n = 0;
  in >> n;
  // The cap keeps a damaged count from causing a huge loop. Entries beyond it stay unread and
  // throw the later fields out of step.
  for (quint32 i = 0; i < n && i < 100000; ++i)
    m.vertices.push_back(point());
  in >> n;
  for (quint32 i = 0; i < n && i < 100000; ++i) {
    std::array<quint32, 3> t;
    in >> t[0] >> t[1] >> t[2];
    m.triangles.push_back(t);
  }
  in >> n;
  m.references.resize(std::min<quint32>(n, 100000));
  for (quint32& r : m.references)
    in >> r;
  in >> n;
  for (quint32 i = 0; i < n && i < 100000; ++i)
    m.controls.push_back(point());
  in >> n;
  EXPECT_EQ(n, m.vertices.size());
  for (quint32 i = 0; i < n && i < 100000; ++i) {
    quint32 k = 0;
    in >> k;
    // Far above the 16 influences a vertex may have, so the cap only bounds the allocation for a
    // damaged count.
    std::vector<std::pair<quint32, double>> list(std::min<quint32>(k, 100));
    for (auto& [c, w] : list)
      in >> c >> w;
    m.weights.push_back(list);
  }
  in >> n;
  m.plane.resize(std::min<quint32>(n, 100));
  for (quint32& c : m.plane)
    in >> c;
  in >> n;
  m.pairs.resize(std::min<quint32>(n, 100));
  for (auto& [a, b] : m.pairs)
    in >> a >> b;
  // The stream keeps its first error, so one check here covers every read above. Being at the end
  // as well shows that no bytes are left over.
  EXPECT_EQ(in.status(), QDataStream::Ok);
  EXPECT_TRUE(in.atEnd());
  return m;
}

class DefaultHeadMeshFile : public testing::Test
{
protected:
  // The mesh is parsed once and shared by the tests of the suite, which see it only through a
  // const reference and so cannot affect each other.
  static void SetUpTestSuite()
  {
    mesh_ = new HeadMeshFile(readHeadMesh(std::string(PK_MESH_DATA_DIR) + "/default_mesh.msh"));
  }
  static void TearDownTestSuite() { delete mesh_; }
  static const HeadMeshFile& mesh() { return *mesh_; }

private:
  static inline HeadMeshFile* mesh_ = nullptr;
};

TEST_F(DefaultHeadMeshFile, hasTheCountsReferenceVerticesAndCage)
{
  const HeadMeshFile& m = mesh();
  ASSERT_EQ(m.vertices.size(), 125u);
  ASSERT_EQ(m.triangles.size(), 216u);
  EXPECT_EQ(m.references, (std::vector<quint32>{82, 99, 31, 14, 71, 2}));
  // Compared exactly, without tolerance. The two inner eye corners are deliberately listed as they
  // are, not as mirror images: x is -1.0563 against 1.0565, and y and z differ too.
  const dVector3 positions[6] = {{-2.5458, 0.6438, 1.1530},   {-1.0563, 0.0812, 1.2517},
                                 {1.0565, 0.0810, 1.2521},    {2.5458, 0.6438, 1.1530},
                                 {-1.4634, -0.4212, -2.0809}, {1.4634, -0.4212, -2.0809}};
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(m.vertices[m.references[k]], positions[k]) << k;

  ASSERT_EQ(m.controls.size(), 28u);
  // The grid gives 3 * 2 * 4 = 24 points and the outer corners 4 more, 28 in all. Comparing sets
  // ignores the order in the file, and a duplicate control point would leave the set too small.
  std::set<std::array<double, 3>> cage;
  for (double x : {-4.0875, 0.0, 4.0875})
    for (double y : {-2.3734, 2.1646})
      for (double z : {-5.1529, -1.7229, 1.707, 5.137})
        cage.insert({x, y, z});
  for (double x : {-4.982, 4.982})
    for (double z : {-5.3529, 5.337})
      cage.insert({x, 7.5282, z});
  std::set<std::array<double, 3>> read;
  for (const dVector3& c : m.controls)
    read.insert({c.x(), c.y(), c.z()});
  EXPECT_EQ(read, cage);

  // 8 plane points, 10 pairs of mirror images, every control point once.
  ASSERT_EQ(m.plane.size(), 8u);
  ASSERT_EQ(m.pairs.size(), 10u);
  // Plane points and pairs give 8 + 2 * 10 = 28 entries. As the lookups with at() keep each index
  // below 28, 28 distinct values mean that no control point is missing or used twice.
  std::multiset<quint32> all(m.plane.begin(), m.plane.end());
  for (quint32 c : m.plane)
    EXPECT_EQ(m.controls.at(c).x(), 0);
  for (const auto& [a, b] : m.pairs) {
    all.insert(a);
    all.insert(b);
    const dVector3 &p = m.controls.at(a), &q = m.controls.at(b);
    EXPECT_EQ(p, dVector3(-q.x(), q.y(), q.z()));
    // A point with x = 0 would be its own mirror image and belongs in the plane list.
    EXPECT_NE(p.x(), 0);
  }
  EXPECT_EQ(all.size(), 28u);
  EXPECT_EQ(std::set<quint32>(all.begin(), all.end()).size(), 28u);
}

TEST_F(DefaultHeadMeshFile, cageWeightsReproduceEveryVertexAndMirror)
{
  const HeadMeshFile& m = mesh();
  ASSERT_EQ(m.weights.size(), m.vertices.size());
  // Keyed by exact coordinates, so a mirror image is found only when it matches to the last bit.
  // Vertices on the plane find themselves, since -0.0 and 0.0 compare equal.
  std::map<std::array<double, 3>, std::size_t> at;
  for (std::size_t i = 0; i < m.vertices.size(); ++i)
    at[{m.vertices[i].x(), m.vertices[i].y(), m.vertices[i].z()}] = i;
  // Maps each control point to its mirror image; those on the plane map to themselves, so every
  // index in a weight list can be looked up.
  std::map<quint32, quint32> mirror_of;
  for (quint32 c : m.plane)
    mirror_of[c] = c;
  for (const auto& [a, b] : m.pairs) {
    mirror_of[a] = b;
    mirror_of[b] = a;
  }
  int mirrored = 0;
  for (std::size_t i = 0; i < m.vertices.size(); ++i) {
    const auto& list = m.weights[i];
    EXPECT_GE(list.size(), 8u) << i;
    EXPECT_LE(list.size(), 16u) << i;
    double sum = 0;
    dVector3 s;
    // Weights that are non-negative and sum to one place the vertex inside the convex hull of its
    // control points, and moving the whole cage moves the vertex along with it.
    for (const auto& [c, w] : list) {
      ASSERT_LT(c, m.controls.size());
      EXPECT_GE(w, 0);
      sum += w;
      s += w * m.controls[c];
    }
    EXPECT_NEAR(sum, 1, 1e-12) << i;
    EXPECT_LE((s - m.vertices[i]).length(), 1e-9) << i;

    const dVector3& v = m.vertices[i];
    const auto j = at.find({-v.x(), v.y(), v.z()});
    if (j == at.end())
      continue;
    ++mirrored;
    // The vertex's own weights are filed under the mirrored control points, so they can be
    // compared entry by entry with those of the mirror vertex. Equal sizes make sure that neither
    // side has an influence the other lacks.
    std::map<quint32, double> own, other;
    for (const auto& [c, w] : list)
      own[mirror_of.at(c)] = w;
    for (const auto& [c, w] : m.weights[j->second])
      other[c] = w;
    ASSERT_EQ(own.size(), other.size()) << i;
    for (const auto& [c, w] : own)
      EXPECT_NEAR(w, other.at(c), 1e-12) << i;
  }
  // All but the two inner eye corners, which the fixed positions set 0.2 mm apart.
  EXPECT_EQ(mirrored, 123);
}

TEST_F(DefaultHeadMeshFile, isAManifoldDiscFacingForwardsWithItsRegions)
{
  const HeadMeshFile& m = mesh();
  // Edges are directed, from each corner to the next. Neighbours wound the same way run their
  // shared edge in opposite directions, so a count of 2 would mean a flipped triangle or a third
  // one on that edge.
  std::map<std::pair<quint32, quint32>, int> edges;
  for (const auto& t : m.triangles)
    for (int k = 0; k < 3; ++k) {
      ASSERT_LT(t[k], m.vertices.size());
      ++edges[{t[k], t[(k + 1) % 3]}];
    }
  int boundary = 0;
  for (const auto& [e, count] : edges) {
    EXPECT_EQ(count, 1);
    // An edge whose reverse is absent belongs to one triangle only and lies on the outline.
    boundary += edges.count({e.second, e.first}) ? 0 : 1;
  }
  // V - E + F = 1 for a disc: 125 - (3 * 216 + 32) / 2 + 216.
  EXPECT_EQ(boundary, 32);
  for (const auto& t : m.triangles) {
    const dVector3 &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
    // The cross product is the face normal. The strict comparison also rejects triangles without
    // area and those seen edge-on.
    EXPECT_LT(ov::vector::ops::cross(b - a, c - b).y(), 0); // towards the viewer, -y
  }

  // Opened in binary so that the carriage returns survive on every platform; the line-ending
  // checks below count them.
  std::ifstream in(std::string(PK_MESH_DATA_DIR) + "/default_mesh.rgn", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  EXPECT_EQ(s.substr(0, 6), "mrv1\r\n");
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), std::count(s.begin(), s.end(), '\r'));
  std::istringstream words(s);
  std::string marker;
  int count = 0;
  words >> marker >> count;
  ASSERT_EQ(count, 8);
  std::map<std::string, std::set<quint32>> regions;
  std::vector<std::string> names;
  for (int r = 0; r < count; ++r) {
    std::string name;
    int n = 0;
    words >> name >> n;
    names.push_back(name);
    quint32 previous = 0;
    for (int i = 0; i < n; ++i) {
      quint32 t = 0;
      words >> t;
      ASSERT_LT(t, m.triangles.size());
      // The first index has no predecessor and may be 0. Strict ascent after it rules out
      // duplicates, so the set's size equals the listed count.
      if (i > 0) {
        EXPECT_GT(t, previous) << name; // ascending
      }
      previous = t;
      regions[name].insert(t);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"left", "lower", "lowerleft", "lowerright", "right",
                                             "upper", "upperleft", "upperright"}));
  // The sizes fit together: 108 + 108 and 110 + 106 both give 216, and 55 + 53 gives the 108 of
  // one side.
  const std::map<std::string, std::size_t> sizes{
      {"left", 108},  {"lower", 106}, {"lowerleft", 53}, {"lowerright", 53},
      {"right", 108}, {"upper", 110}, {"upperleft", 55}, {"upperright", 55}};
  for (const auto& [name, size] : sizes)
    EXPECT_EQ(regions[name].size(), size) << name;
  // Each triangle is on exactly one side and in exactly one half, and it must be in the quadrant
  // where the two meet. As the quadrant sizes add up to 216, none can hold a triangle that belongs
  // elsewhere.
  for (quint32 t = 0; t < m.triangles.size(); ++t) {
    const bool left = regions["left"].count(t), upper = regions["upper"].count(t);
    EXPECT_NE(left, regions["right"].count(t) == 1) << t;
    EXPECT_NE(upper, regions["lower"].count(t) == 1) << t;
    const std::string quadrant = std::string(upper ? "upper" : "lower") + (left ? "left" : "right");
    EXPECT_EQ(regions[quadrant].count(t), 1u) << t;
    const auto& tri = m.triangles[t];
    // Three times the centre's x; only its sign is used, so the division is left out.
    const double x = m.vertices[tri[0]].x() + m.vertices[tri[1]].x() + m.vertices[tri[2]].x();
    EXPECT_EQ(left, x > 0) << t; // the subject's left is +x
    EXPECT_NE(x, 0) << t; // no triangle lies across the mirror plane as its own image
  }
  // Upper: the mirror pairs whose centres lie highest, so every upper centre lies at least
  // as high as every lower one, and the mirror image of an upper triangle is upper.
  const auto height = [&](quint32 t) {
    const auto& tri = m.triangles[t];
    return m.vertices[tri[0]].z() + m.vertices[tri[1]].z() + m.vertices[tri[2]].z();
  };
  double lowest_upper = 1e9, highest_lower = -1e9;
  for (quint32 t = 0; t < m.triangles.size(); ++t) {
    if (regions["upper"].count(t))
      lowest_upper = std::min(lowest_upper, height(t));
    else
      highest_lower = std::max(highest_lower, height(t));
  }
  EXPECT_GE(lowest_upper, highest_lower - 1e-3); // the fixed inner eye corners are 0.2 mm off
  EXPECT_EQ(regions["upperleft"].size(), regions["upperright"].size());
}

TEST_F(DefaultHeadMeshFile, numberedVerticesMeanWhatTheOverlayDrawsThemAs)
{
  const HeadMeshFile& m = mesh();
  ASSERT_EQ(m.vertices.size(), 125u);
  const auto& v = m.vertices;
  // Takes vertex indices, not positions, and allows 1e-3 per coordinate where the weight test
  // demands exact mirror images.
  const auto mirrorOf = [&](quint32 a, quint32 b) {
    EXPECT_NEAR(v[a].x(), -v[b].x(), 1e-3) << a << " " << b;
    EXPECT_NEAR(v[a].y(), v[b].y(), 1e-3) << a << " " << b;
    EXPECT_NEAR(v[a].z(), v[b].z(), 1e-3) << a << " " << b;
  };

  // The outline, walked along the triangles' boundary edges.
  std::map<std::pair<quint32, quint32>, int> edges;
  for (const auto& t : m.triangles)
    for (int k = 0; k < 3; ++k)
      ++edges[{t[k], t[(k + 1) % 3]}];
  // Keyed by the start vertex: if the outline touched itself at a vertex, one of its two outgoing
  // edges would overwrite the other and fewer than 32 entries would remain.
  std::map<quint32, quint32> next;
  for (const auto& [e, count] : edges)
    if (!edges.count({e.second, e.first}))
      next[e.first] = e.second;
  ASSERT_EQ(next.size(), 32u);
  std::vector<quint32> outline{47};
  ASSERT_TRUE(next.count(47));
  // The size limit ends the walk if it falls into a loop that never returns to 47. Coming back
  // after exactly 32 vertices shows that the outline is one closed ring.
  for (quint32 k = next[47]; k != 47 && outline.size() <= 32; k = next.at(k))
    outline.push_back(k);
  ASSERT_EQ(outline.size(), 32u);

  // The jaw, from the +x temple at eye height down the jaw, round the chin and up to the -x
  // temple: in one direction round the outline, without passing the forehead.
  const std::vector<quint32> jaw{47, 20, 52, 44, 112, 116, 88, 114};
  std::vector<std::ptrdiff_t> place;
  for (quint32 k : jaw) {
    const auto at = std::find(outline.begin(), outline.end(), k);
    ASSERT_NE(at, outline.end()) << k << " is not on the outline";
    place.push_back(at - outline.begin());
  }
  // The walking direction depends on the triangles' winding. If vertex 20 lies in the second half
  // of the walk, positions are counted backwards, so 30 becomes 2 while the start stays at 0.
  const bool forwards = place[1] < 16;
  for (std::size_t k = 1; k < place.size(); ++k) {
    const std::ptrdiff_t p = forwards ? place[k] : (32 - place[k]) % 32;
    const std::ptrdiff_t q = forwards ? place[k - 1] : (32 - place[k - 1]) % 32;
    EXPECT_GT(p, q) << jaw[k];
  }
  for (std::size_t k = 0; k < jaw.size(); ++k) {
    EXPECT_EQ(v[jaw[k]].x() > 0, k < 4) << jaw[k];
    // The last vertex is left out because it mirrors 47 and so has the same height.
    if (k > 0 && k < 7) {
      EXPECT_LT(v[jaw[k]].z(), v[47].z()) << jaw[k];
    }
  }
  for (std::size_t k = 0; k < 4; ++k)
    mirrorOf(jaw[k], jaw[7 - k]);
  EXPECT_NEAR(v[47].z(), v[14].z(), 1.0); // at eye height
  EXPECT_LT(v[44].z(), v[2].z());         // below the mouth
  EXPECT_LT(v[52].z(), v[20].z());

  // Each bridge line runs monotonically in x from its first point to its last, near the
  // height of its ends.
  const std::vector<std::vector<quint32>> bridges{
      {47, 10, 46, 14}, {29, 11, 49, 48, 115, 80, 97}, {82, 113, 79, 114}};
  for (const auto& line : bridges) {
    // The sign lets a line run either way in x; the line from 29 to 97, for instance, runs from +x
    // to -x.
    const double dir = v[line.back()].x() > v[line.front()].x() ? 1 : -1;
    const double low = std::min(v[line.front()].z(), v[line.back()].z()) - 1;
    const double high = std::max(v[line.front()].z(), v[line.back()].z()) + 1;
    for (std::size_t k = 1; k < line.size(); ++k) {
      EXPECT_GT(dir * (v[line[k]].x() - v[line[k - 1]].x()), 0) << line[k];
      EXPECT_GT(v[line[k]].z(), low) << line[k];
      EXPECT_LT(v[line[k]].z(), high) << line[k];
    }
  }
  // The outer bridges mirror each other in reverse order: 47 with 114, 10 with 79, 46 with 113, 14
  // with 82. The middle one mirrors onto itself, which leaves 48 on the plane.
  for (std::size_t k = 0; k < 4; ++k)
    mirrorOf(bridges[0][k], bridges[2][3 - k]);
  for (std::size_t k = 0; k < 3; ++k)
    mirrorOf(bridges[1][k], bridges[1][6 - k]);
  EXPECT_EQ(v[48].x(), 0);
  EXPECT_LT((v[29] - v[31]).length(), 0.5); // beside the inner eye corners
  EXPECT_LT((v[97] - v[99]).length(), 0.5);

  // Lid middles above and below their eye's corner line, between the corners.
  struct Eye
  {
    quint32 outer, inner, upper, lower;
  };
  for (const Eye& eye : {Eye{82, 99, 61, 59}, Eye{14, 31, 122, 120}}) {
    const dVector3 &a = v[eye.outer], &b = v[eye.inner];
    for (quint32 lid : {eye.upper, eye.lower}) {
      EXPECT_GT(v[lid].x(), std::min(a.x(), b.x())) << lid;
      EXPECT_LT(v[lid].x(), std::max(a.x(), b.x())) << lid;
    }
    // Height of the line through the corners at a given x. The line slopes, so a fixed height
    // would not do: between 82 and 99 it rises from 1.1530 to 1.2517 and passes about 1.2024
    // halfway.
    const auto lineZ = [&](double x) { return a.z() + (x - a.x()) / (b.x() - a.x()) * (b.z() - a.z()); };
    EXPECT_GT(v[eye.upper].z(), lineZ(v[eye.upper].x())) << eye.upper;
    EXPECT_LT(v[eye.lower].z(), lineZ(v[eye.lower].x())) << eye.lower;
  }
  mirrorOf(61, 122);
  mirrorOf(59, 120);
}

} // namespace default_head_mesh_file_test
