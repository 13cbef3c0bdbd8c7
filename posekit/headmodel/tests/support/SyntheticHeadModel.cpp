/*
 * Builds a small head model in code, without reading a model file. Each mesh is written out as
 * text and parsed back by the model's own stream operator; syntheticHeadModelMeshData then adds
 * the landmark, stitch, frame, tracking and candidate tables, whose numbers rely on the row-by-row
 * vertex order of the grids. syntheticView constructs a HeadModelMesh, so
 * installSyntheticHeadModel has to register the data provider before it is called.
 */
#include "SyntheticHeadModel.h"

#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/outputdata/FaceLandmarkIds.h"

#include <array>
#include <cmath>
#include <sstream>

namespace headmodel_test {

namespace {

// The text form of a textured PCA mesh over an n × n grid (TexturedPCAMesh.h), its mesh in
// the older triangle mesh form.
std::string gridModelText(int n, double width, double z0, double bulge)
{
  std::ostringstream s;
  // 17 significant digits are enough for a double to be read back exactly.
  s.precision(17);
  s << "TexturedPCAMeshV001\n";
  s << "TriMeshV001\n";
  const int triangles = 2 * (n - 1) * (n - 1);
  s << triangles << "\n";
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      // The cell's top left vertex: rows run downwards, so a + n lies one row below. Both
      // triangles go round in the same sense. For n = 9 the first cell gives 0 1 9 and 1 10 9.
      const int a = y * n + x;
      s << a << ' ' << a + 1 << ' ' << a + n << ' ' << a + 1 << ' ' << a + n + 1 << ' ' << a + n
        << ' ';
    }
  s << "\n" << n * n << "\n";
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // u and v run from -0.5 to 0.5, v upwards. The bulge factor is 1 at the centre, 0 at the
      // middle of an edge and -1 at a corner, so the face (z0 0.02, bulge 0.03) has z = 0.05, 0.02
      // and -0.01 there.
      const double u = (x / double(n - 1) - 0.5), v = (0.5 - y / double(n - 1));
      s << u * width << ' ' << v * width * 1.2 << ' ' << z0 + bulge * (1 - 4 * (u * u + v * v))
        << ' ';
    }
  s << "\n0\n0\n"; // no texture points or texture triangles
  // Five components: a wider face, a deeper one, a taller one, a sheared one and a rounder
  // one.
  s << "\n5 " << n * n << "\n";
  // Writes one displacement per vertex, in the same order as the vertices above. The five written
  // just before has to match the number of calls below.
  auto component = [&](auto displacement) {
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double u = x / double(n - 1) - 0.5, v = 0.5 - y / double(n - 1);
        const auto d = displacement(u, v);
        s << d[0] << ' ' << d[1] << ' ' << d[2] << ' ';
      }
  };
  component([](double u, double) { return std::array<double, 3>{0.01 * u, 0, 0}; });
  component([](double, double) { return std::array<double, 3>{0, 0, 0.005}; });
  component([](double, double v) { return std::array<double, 3>{0, 0.01 * v, 0}; });
  component([](double u, double v) { return std::array<double, 3>{0.005 * v, 0.005 * u, 0}; });
  component([](double u, double v) { return std::array<double, 3>{0, 0, 0.01 * (u * u + v * v)}; });
  s << "\n";
  return s.str();
}

RenderPack::TexturedPCAMesh readModel(const std::string& text)
{
  std::istringstream in(text);
  RenderPack::TexturedPCAMesh mesh;
  in >> mesh;
  return mesh;
}

// Written as row * 9 + column of the face grid: id 0 is vertex 25, id 6 the grid's centre (40) and
// id 7 vertex 67.
constexpr std::uint32_t kCore[8] = {2 * 9 + 7, 2 * 9 + 5, 2 * 9 + 3, 2 * 9 + 1,
                                    6 * 9 + 6, 6 * 9 + 2, 4 * 9 + 4, 7 * 9 + 4};

} // namespace

std::uint32_t coreLandmarkVertex(std::int32_t id)
{
  // A plain table lookup, so id has to be 0 to 7.
  return kCore[id];
}

std::pair<std::uint32_t, std::uint32_t> landmark100Vertices()
{
  return {3 * 9 + 6, 3 * 9 + 7};
}

RenderPack::HeadModelMeshData syntheticHeadModelMeshData()
{
  RenderPack::HeadModelMeshData d;
  // The grid size 9 is also built into kCore, landmark100Vertices and the tables below, which have
  // to change with it.
  d.faceShapeModel = readModel(gridModelText(9, 0.16, 0.02, 0.03));
  d.headShapeModel = readModel(gridModelText(5, 0.2, -0.05, 0.05));
  const std::vector<std::int32_t> ids = {0,   1,   2,   3,   4,   5,   6,   7,   100, 101,
                                         102, 103, 104, 105, 200, 201, 202, 203, 204, 205,
                                         206, 207, 300, 301, 302, 400, 401, 402, 500, 501,
                                         502, 503, 600, 601, 602, 700, 701, 702};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Core ids double as their index in kCore. The ids after 100 take a vertex by their position
    // in the list: 101 at i = 9 gets vertex 19, 702 at i = 37 gets 47, within the face's 81.
    if (ids[i] < 8)
      d.vertexMap[ids[i]] = {{kCore[ids[i]], 1.0}};
    else if (ids[i] == 100)
      d.vertexMap[100] = {{landmark100Vertices().first, 0.5}, {landmark100Vertices().second, 0.5}};
    else
      d.vertexMap[ids[i]] = {{static_cast<std::uint32_t>(10 + i), 1.0}};
  }
  // The head's top two rows and the sides of the third: 17 vertices after the face's 81.
  for (std::uint32_t k = 0; k < 17; ++k)
    d.stitchVertexIds.push_back(k);
  // Joins a vertex of the face's top row to two neighbouring stitch vertices, numbered from 81.
  // The modulo closes the strip: k = 16 gives 7, 97, 81.
  for (std::uint32_t k = 0; k < 36; ++k)
    d.stitchTriangles.emplace_back(k % 9, 81 + k % 17, 81 + (k + 1) % 17);
  // The face's border ring (24 vertices).
  for (std::uint32_t x = 0; x < 8; ++x)
    d.frameVertexIds.push_back(x);
  for (std::uint32_t y = 0; y < 8; ++y)
    d.frameVertexIds.push_back(y * 9 + 8);
  for (std::uint32_t x = 8; x > 0; --x)
    d.frameVertexIds.push_back(72 + x);
  for (std::uint32_t k = 0; k < 50; ++k)
    d.frameTriangles.emplace_back(k % 24, 24 + k % 26, 24 + (k + 1) % 26);
  for (std::uint32_t k = 0; k < 44; ++k)
    d.trackingVertexIds.push_back(k);
  // Counts down from the last face vertex, 80 to 16, so vertices 16 to 43 are in the tracking list
  // as well.
  for (std::uint32_t k = 0; k < 65; ++k)
    d.candidateVertexIds.push_back(80 - k);
  return d;
}

ov::image::coords::ImageTransformChain syntheticViewChain()
{
  return ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(300, 300, 160, 120, 0, 0, 320, 240));
}

RenderedHeadModelPack::HeadModelRawDataSingleView
syntheticView(const ov::projgeom::dEuclidean3D& c_RT_h, const std::vector<double>& coefficients,
              const std::array<unsigned char, 3>& colour)
{
  RenderPack::HeadModelMesh mesh;
  // Without coefficients the mesh keeps the shape it was constructed with.
  if (!coefficients.empty())
    mesh.setShape(coefficients);
  RenderedHeadModelPack::HeadModelRawDataSingleView view;
  view.resize(ov::vector::iVector2(320, 240));
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c)
        view.rowPointer(y)[3 * x + c] = colour[c];
  view.setImageTransformChain(syntheticViewChain());
  view.setC_RT_h(c_RT_h);
  // The image point is projected from the very head point stored beside it, so pose, shape and
  // landmarks agree up to rounding.
  for (const std::int32_t id : ov::eod::landmarkIdsCore()) {
    const ov::vector::dVector3 h = mesh.hLandmark(id);
    view.landmarks()[id] = {h, syntheticViewChain().p_from_c(c_RT_h.transformPoint(h))};
  }
  return view;
}

void installSyntheticHeadModel()
{
  RenderPack::setHeadModelMeshDataProvider(syntheticHeadModelMeshData);
}

} // namespace headmodel_test
