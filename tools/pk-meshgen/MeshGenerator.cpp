// Writes the stand-in face and head shape models of the level-1 search in the PCA mesh
// text format: data/meshes/faceshapemodel.txt and data/meshes/headshapemodel.txt.
//
// STAND-IN DATA. The surfaces are smooth face-like caps, not anthropometric models:
// they have the counts, units (metres) and orientation that the head model mesh expects
// (the subject's right eye on +x, y up, the face looking towards -z with the nose tip
// foremost), landmark vertices at plausible eye, mouth, nostril, nose, lip, eyebrow and
// cheek positions, and five smooth modes (width, height, nose depth, mouth width, jaw)
// that move no vertex by more than 5 mm per unit weight. Real meshes replace them later.
//
// Each cap is a centre vertex with rings around it. Between rings of n and m vertices the
// strip has n + m triangles, so a cap with ring sizes summing to S and an outer ring of B
// vertices has 1 + S vertices and 2S - B triangles.
//
// Deterministic: the same program writes the same bytes.
//
// Usage: pk-meshgen <output folder>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct P3
{
  double x = 0, y = 0, z = 0;
};

P3 operator-(const P3& a, const P3& b)
{
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
P3 cross(const P3& a, const P3& b)
{
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

struct Shape
{
  double half_width;  // metres
  double half_height; // metres
  double depth;       // how far the centre stands out of the rim, metres
  double nose;        // height of the nose bump, metres
  std::vector<int> rings;
  int texture_coordinates;
};

struct Mesh
{
  std::vector<P3> vertices;
  std::vector<std::array<int, 3>> triangles;
};

double noseBump(double x, double y)
{
  const double s = 0.012;
  return std::exp(-(x * x + (y + 0.004) * (y + 0.004)) / (2 * s * s));
}

Mesh cap(const Shape& shape)
{
  Mesh mesh;
  const int ring_count = static_cast<int>(shape.rings.size());
  std::vector<int> first(ring_count);
  const auto surface = [&](double rho, double phi) {
    const double x = shape.half_width * rho * std::cos(phi);
    const double y = shape.half_height * rho * std::sin(phi);
    const double z = -shape.depth * (1 - rho * rho) - shape.nose * noseBump(x, y);
    return P3{x, y, z};
  };
  mesh.vertices.push_back(surface(0, 0));
  for (int k = 0; k < ring_count; ++k) {
    first[k] = static_cast<int>(mesh.vertices.size());
    const double rho = double(k + 1) / ring_count;
    const int n = shape.rings[k];
    // Alternate rings are turned by half a step, so no triangle is a sliver.
    const double offset = (k % 2) * 0.5;
    for (int i = 0; i < n; ++i)
      mesh.vertices.push_back(surface(rho, 2 * M_PI * (i + offset) / n));
  }
  for (int i = 0; i < shape.rings[0]; ++i)
    mesh.triangles.push_back({0, first[0] + i, first[0] + (i + 1) % shape.rings[0]});
  for (int k = 0; k + 1 < ring_count; ++k) {
    // Walk both rings by angle, always advancing the one whose next vertex comes first.
    const int n = shape.rings[k], m = shape.rings[k + 1];
    const double on = (k % 2) * 0.5, om = ((k + 1) % 2) * 0.5;
    int i = 0, j = 0;
    while (i < n || j < m) {
      const double next_i = (i + 1 + on) / n, next_j = (j + 1 + om) / m;
      const int a = first[k] + i % n, b = first[k + 1] + j % m;
      if (j >= m || (i < n && next_i < next_j)) {
        mesh.triangles.push_back({a, first[k] + (i + 1) % n, b});
        ++i;
      } else {
        mesh.triangles.push_back({a, first[k + 1] + (j + 1) % m, b});
        ++j;
      }
    }
  }
  // The front looks towards -z: wind every triangle so that its normal does.
  for (auto& t : mesh.triangles) {
    const P3 &A = mesh.vertices[t[0]], &B = mesh.vertices[t[1]], &C = mesh.vertices[t[2]];
    if (cross(B - A, C - B).z > 0)
      std::swap(t[1], t[2]);
  }
  return mesh;
}

/// Landmark positions (x, y on the surface) and the vertex indices that carry them, in
/// the order of the head model mesh's landmark-to-vertex table.
const std::vector<std::pair<std::array<double, 2>, std::vector<int>>>& landmarkVertices()
{
  static const std::vector<std::pair<std::array<double, 2>, std::vector<int>>> table{
      {{0.045, 0.035}, {188, 190}},            // 0: right eye, outer corner
      {{0.019, 0.035}, {181, 180}},            // 1: right eye, inner corner
      {{-0.019, 0.035}, {66, 6}},              // 2: left eye, inner corner
      {{-0.045, 0.035}, {60, 21}},             // 3: left eye, outer corner
      {{0.025, -0.045}, {193, 194}},           // 4: mouth corner on the right
      {{-0.025, -0.045}, {15, 131}},           // 5: mouth corner on the left
      {{0.011, -0.012}, {234, 227, 228}},      // 6: right nostril
      {{-0.011, -0.012}, {38, 40, 44}},        // 7: left nostril
      {{0.0, 0.0}, {166, 92}},                 // 500: nose tip
      {{0.013, -0.039}, {269, 235, 266, 265}}, // 100: upper lip
      {{0.0, -0.037}, {73, 46}},               // 101
      {{-0.013, -0.039}, {10, 47, 74, 72}},    // 102
      {{-0.013, -0.053}, {79, 16}},            // 103: lower lip
      {{0.0, -0.056}, {78}},                   // 104
      {{0.013, -0.053}, {273, 196}},           // 105
      {{0.011, -0.044}, {279, 278, 267, 268}}, // 201: inner lips
      {{0.0, -0.043}, {86, 101}},              // 202
      {{-0.011, -0.044}, {71, 87, 14, 75}},    // 203
      {{-0.011, -0.047}, {76, 77}},            // 205
      {{0.0, -0.048}, {83}},                   // 206
      {{0.011, -0.047}, {270, 274}},           // 207
      {{0.055, 0.052}, {243}},                 // 300: right eyebrow
      {{0.035, 0.060}, {247}},                 // 301
      {{0.015, 0.055}, {289}},                 // 302
      {{-0.055, 0.052}, {2}},                  // 400: left eyebrow
      {{-0.035, 0.060}, {128}},                // 401
      {{-0.015, 0.055}, {23}},                 // 402
      {{0.0, 0.020}, {45}},                    // 501: nose bridge
      {{0.0, 0.042}, {312}},                   // 502: between the eyes
      {{0.0, -0.075}, {151}},                  // 503: chin
      {{0.068, 0.0}, {307}},                   // 600: right cheek
      {{0.058, -0.040}, {304, 300}},           // 601
      {{0.040, -0.065}, {256, 192}},           // 602
      {{-0.068, 0.0}, {126}},                  // 700: left cheek
      {{-0.058, -0.040}, {125, 124}},          // 701
      {{-0.040, -0.065}, {11, 12}},            // 702
  };
  return table;
}

/// Renumbers the face's vertices so that each listed index lands on the free generated
/// vertex nearest its landmark; the others keep their order.
void placeLandmarks(Mesh& mesh)
{
  const int count = static_cast<int>(mesh.vertices.size());
  std::vector<int> index_of(count, -1); // generated vertex -> index in the file
  std::vector<bool> used_index(count, false);
  for (const auto& [where, indices] : landmarkVertices()) {
    for (int wanted : indices) {
      if (used_index[wanted])
        continue; // shared with an earlier landmark
      int best = -1;
      double best_d = std::numeric_limits<double>::max();
      for (int g = 0; g < count; ++g) {
        if (index_of[g] >= 0)
          continue;
        const double dx = mesh.vertices[g].x - where[0], dy = mesh.vertices[g].y - where[1];
        const double d = dx * dx + dy * dy;
        if (d < best_d) {
          best_d = d;
          best = g;
        }
      }
      index_of[best] = wanted;
      used_index[wanted] = true;
    }
  }
  int next = 0;
  for (int g = 0; g < count; ++g) {
    if (index_of[g] >= 0)
      continue;
    while (used_index[next])
      ++next;
    index_of[g] = next;
    used_index[next] = true;
  }
  std::vector<P3> vertices(count);
  for (int g = 0; g < count; ++g)
    vertices[index_of[g]] = mesh.vertices[g];
  mesh.vertices = vertices;
  for (auto& t : mesh.triangles)
    for (int& v : t)
      v = index_of[v];
}

/// The five modes at a vertex: width, height, nose depth, mouth width, jaw; each moves
/// a vertex by at most 5 mm.
std::array<P3, 5> modes(const Shape& shape, const P3& p)
{
  const double u = p.x / shape.half_width, v = p.y / shape.half_height;
  const double a = 0.005;
  const double mouth = std::exp(-((p.y + 0.045) * (p.y + 0.045)) / (2 * 0.015 * 0.015));
  const double below = std::max(0.0, -v);
  return {P3{a * u, 0, 0}, P3{0, a * v, 0}, P3{0, 0, -a * noseBump(p.x, p.y)},
          P3{a * u * mouth, 0, 0}, P3{0, -a * below * below, 0}};
}

void writeModel(const std::string& path, const Shape& shape, const Mesh& mesh)
{
  std::ofstream out(path, std::ios::binary);
  const auto number = [&](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value == 0 ? 0.0 : value);
    return std::string(text);
  };
  out << "TexturedPCAMeshV001\nTexturedMeshV001\n";
  out << mesh.triangles.size() << "\n";
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
    for (int k = 0; k < 3; ++k)
      out << (i + k ? " " : "") << mesh.triangles[i][k];
  out << "\n" << mesh.vertices.size() << "\n";
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    const P3& p = mesh.vertices[i];
    out << (i ? " " : "") << number(p.x) << " " << number(p.y) << " " << number(p.z);
  }
  // Texture coordinates: the vertices' front projection, repeated for the seam entries
  // beyond the vertex count.
  out << "\n" << shape.texture_coordinates << "\n";
  for (int i = 0; i < shape.texture_coordinates; ++i) {
    const P3& p = mesh.vertices[static_cast<std::size_t>(i) % mesh.vertices.size()];
    out << (i ? " " : "") << number(0.5 + 0.5 * p.x / shape.half_width) << " "
        << number(0.5 + 0.5 * p.y / shape.half_height);
  }
  out << "\n" << mesh.triangles.size() << "\n";
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
    for (int k = 0; k < 3; ++k)
      out << (i + k ? " " : "") << mesh.triangles[i][k];
  out << "\n\n5\n" << mesh.vertices.size() << "\n";
  for (int m = 0; m < 5; ++m) {
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
      const P3 d = modes(shape, mesh.vertices[i])[m];
      out << (i ? " " : "") << number(d.x) << " " << number(d.y) << " " << number(d.z);
    }
    out << "\n";
  }
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: pk-meshgen <output folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  // Face: 1 + 11 × 30 = 331 vertices, 2 × 330 − 30 = 630 triangles.
  const Shape face{0.075, 0.09, 0.035, 0.02, std::vector<int>(11, 30), 331};
  Mesh face_mesh = cap(face);
  placeLandmarks(face_mesh);
  writeModel(folder + "/faceshapemodel.txt", face, face_mesh);
  // Head: 1 + 20 + 4 × 36 = 165 vertices, 2 × 164 − 36 = 292 triangles.
  const Shape head{0.095, 0.115, 0.09, 0.02, {20, 36, 36, 36, 36}, 183};
  writeModel(folder + "/headshapemodel.txt", head, cap(head));
  return 0;
}
