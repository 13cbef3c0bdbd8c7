#include "posekit/rendering/detail/TeaPotMesh.h"

#include "posekit/rendering/TriMesh.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace RenderPack::detail {

namespace {

using ov::vector::fVector3;

struct Point
{
  double x, y, z;
};

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point operator*(double s, Point a) { return {s * a.x, s * a.y, s * a.z}; }
Point cross(Point a, Point b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The control points of the patches below (z up, the spout along +x), of the quarter
// y <= 0 and x >= 0 where a patch is repeated by mirror images.
constexpr std::array<Point, 127> kControlPoints = {{
    {0.2, 0, 2.7},         {0.2, -0.112, 2.7},       {0.112, -0.2, 2.7},       {0, -0.2, 2.7},
    {1.3375, 0, 2.53125},  {1.3375, -0.749, 2.53125}, {0.749, -1.3375, 2.53125}, {0, -1.3375, 2.53125},
    {1.4375, 0, 2.53125},  {1.4375, -0.805, 2.53125}, {0.805, -1.4375, 2.53125}, {0, -1.4375, 2.53125},
    {1.5, 0, 2.4},         {1.5, -0.84, 2.4},         {0.84, -1.5, 2.4},         {0, -1.5, 2.4},
    {1.75, 0, 1.875},      {1.75, -0.98, 1.875},      {0.98, -1.75, 1.875},      {0, -1.75, 1.875},
    {2, 0, 1.35},          {2, -1.12, 1.35},          {1.12, -2, 1.35},          {0, -2, 1.35},
    {2, 0, 0.9},           {2, -1.12, 0.9},           {1.12, -2, 0.9},           {0, -2, 0.9},
    {-2, 0, 0.9},          {2, 0, 0.45},              {2, -1.12, 0.45},          {1.12, -2, 0.45},
    {0, -2, 0.45},         {1.5, 0, 0.225},           {1.5, -0.84, 0.225},       {0.84, -1.5, 0.225},
    {0, -1.5, 0.225},      {1.5, 0, 0.15},            {1.5, -0.84, 0.15},        {0.84, -1.5, 0.15},
    {0, -1.5, 0.15},       {-1.6, 0, 2.025},          {-1.6, -0.3, 2.025},       {-1.5, -0.3, 2.25},
    {-1.5, 0, 2.25},       {-2.3, 0, 2.025},          {-2.3, -0.3, 2.025},       {-2.5, -0.3, 2.25},
    {-2.5, 0, 2.25},       {-2.7, 0, 2.025},          {-2.7, -0.3, 2.025},       {-3, -0.3, 2.25},
    {-3, 0, 2.25},         {-2.7, 0, 1.8},            {-2.7, -0.3, 1.8},         {-3, -0.3, 1.8},
    {-3, 0, 1.8},          {-2.7, 0, 1.575},          {-2.7, -0.3, 1.575},       {-3, -0.3, 1.35},
    {-3, 0, 1.35},         {-2.5, 0, 1.125},          {-2.5, -0.3, 1.125},       {-2.65, -0.3, 0.9375},
    {-2.65, 0, 0.9375},    {-2, -0.3, 0.9},           {-1.9, -0.3, 0.6},         {-1.9, 0, 0.6},
    {1.7, 0, 1.425},       {1.7, -0.66, 1.425},       {1.7, -0.66, 0.6},         {1.7, 0, 0.6},
    {2.6, 0, 1.425},       {2.6, -0.66, 1.425},       {3.1, -0.66, 0.825},       {3.1, 0, 0.825},
    {2.3, 0, 2.1},         {2.3, -0.25, 2.1},         {2.4, -0.25, 2.025},       {2.4, 0, 2.025},
    {2.7, 0, 2.4},         {2.7, -0.25, 2.4},         {3.3, -0.25, 2.4},         {3.3, 0, 2.4},
    {2.8, 0, 2.475},       {2.8, -0.25, 2.475},       {3.525, -0.25, 2.49375},   {3.525, 0, 2.49375},
    {2.9, 0, 2.475},       {2.9, -0.15, 2.475},       {3.45, -0.15, 2.5125},     {3.45, 0, 2.5125},
    {2.8, 0, 2.4},         {2.8, -0.15, 2.4},         {3.2, -0.15, 2.4},         {3.2, 0, 2.4},
    {0, 0, 3.15},          {0.8, 0, 3.15},            {0.8, -0.45, 3.15},        {0.45, -0.8, 3.15},
    {0, -0.8, 3.15},       {0, 0, 2.85},              {1.4, 0, 2.4},             {1.4, -0.784, 2.4},
    {0.784, -1.4, 2.4},    {0, -1.4, 2.4},            {0.4, 0, 2.55},            {0.4, -0.224, 2.55},
    {0.224, -0.4, 2.55},   {0, -0.4, 2.55},           {1.3, 0, 2.55},            {1.3, -0.728, 2.55},
    {0.728, -1.3, 2.55},   {0, -1.3, 2.55},           {1.3, 0, 2.4},             {1.3, -0.728, 2.4},
    {0.728, -1.3, 2.4},    {0, -1.3, 2.4},            {0, 0, 0},                 {1.425, -0.798, 0},
    {1.5, 0, 0.075},       {1.425, 0, 0},             {0.798, -1.425, 0},        {0, -1.5, 0.075},
    {0, -1.425, 0},        {1.5, -0.84, 0.075},       {0.84, -1.5, 0.075},
}};

struct Patch
{
  std::array<std::uint8_t, 16> points; ///< four rows of four control points
  bool fourfold;                       ///< mirrored in x and in y; else in y only
};

// Rim, body (2), lid (2) and bottom go round the teapot in four quarters; handle and
// spout (2 each) are mirrored in the plane y = 0 only.
constexpr std::array<Patch, 10> kPatches = {{
    {{102, 103, 104, 105, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, true},
    {{12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}, true},
    {{24, 25, 26, 27, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}, true},
    {{96, 96, 96, 96, 97, 98, 99, 100, 101, 101, 101, 101, 0, 1, 2, 3}, true},
    {{0, 1, 2, 3, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117}, true},
    {{118, 118, 118, 118, 124, 122, 119, 121, 123, 126, 125, 120, 40, 39, 38, 37}, true},
    {{41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56}, false},
    {{53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 28, 65, 66, 67}, false},
    {{68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83}, false},
    {{80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95}, false},
}};

constexpr int kQuadsPerSide = 8;

using Grid = std::array<std::array<Point, 4>, 4>;

/// Cubic Bernstein weights and their derivatives at t.
void bernstein(double t, double w[4], double d[4])
{
  const double s = 1.0 - t;
  w[0] = s * s * s;
  w[1] = 3 * t * s * s;
  w[2] = 3 * t * t * s;
  w[3] = t * t * t;
  d[0] = -3 * s * s;
  d[1] = 3 * s * s - 6 * t * s;
  d[2] = 6 * t * s - 3 * t * t;
  d[3] = 3 * t * t;
}

/// The point of the patch at (u, v), and the normal du × dv (unnormalised).
void evaluate(const Grid& g, double u, double v, Point& point, Point& normal)
{
  double wu[4], du[4], wv[4], dv[4];
  bernstein(u, wu, du);
  bernstein(v, wv, dv);
  point = {0, 0, 0};
  Point pu{0, 0, 0};
  Point pv{0, 0, 0};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      point = point + (wu[i] * wv[j]) * g[i][j];
      pu = pu + (du[i] * wv[j]) * g[i][j];
      pv = pv + (wu[i] * dv[j]) * g[i][j];
    }
  normal = cross(pu, pv);
}

struct Builder
{
  std::vector<Point> points;
  std::vector<Point> normals;
  std::vector<std::uint32_t> indices;

  void add(const Grid& g)
  {
    const auto first = static_cast<std::uint32_t>(points.size());
    constexpr int n = kQuadsPerSide;
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) {
        const double u = double(i) / n;
        const double v = double(j) / n;
        Point p, normal;
        evaluate(g, u, v, p, normal);
        // Where control points coincide (the lid's tip, the bottom's centre) the
        // derivatives vanish: take the normal a little inside the patch.
        if (dot(normal, normal) < 1e-12) {
          Point unused;
          evaluate(g, u == 1.0 ? 1.0 - 1e-3 : u == 0.0 ? 1e-3 : u, v == 1.0 ? 1.0 - 1e-3 : v == 0.0 ? 1e-3 : v,
                   unused, normal);
        }
        points.push_back(p);
        normals.push_back(normal);
      }
    const auto at = [first](int i, int j) { return first + static_cast<std::uint32_t>(i * (n + 1) + j); };
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
        triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
      }
  }

  void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c)
  {
    const Point area = cross(points[b] - points[a], points[c] - points[a]);
    if (dot(area, area) < 1e-20)
      return; // the collapsed rows of a patch
    indices.insert(indices.end(), {a, b, c});
  }
};

Grid grid(const Patch& patch, double sx, double sy, bool reversed)
{
  Grid g{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // A single mirror image turns the patch inside out: its columns go the other way.
      const Point p = kControlPoints[patch.points[static_cast<std::size_t>(4 * i + (reversed ? 3 - j : j))]];
      g[i][j] = {sx * p.x, sy * p.y, p.z};
    }
  return g;
}

TriMesh makeTeaPot()
{
  Builder builder;
  for (const Patch& patch : kPatches) {
    builder.add(grid(patch, 1, 1, false));
    builder.add(grid(patch, 1, -1, true));
    if (patch.fourfold) {
      builder.add(grid(patch, -1, 1, true));
      builder.add(grid(patch, -1, -1, false));
    }
  }
  // The patches wind one way throughout; which way decides the sign of the enclosed
  // volume (divergence theorem). Counter-clockwise from outside makes it positive.
  double volume = 0;
  for (std::size_t t = 0; t < builder.indices.size(); t += 3)
    volume += dot(builder.points[builder.indices[t]],
                  cross(builder.points[builder.indices[t + 1]], builder.points[builder.indices[t + 2]]));
  const bool flip = volume < 0;

  // Lid up along +y, centred vertically (z from 0 to 3.15 becomes y from -0.75 to 0.825),
  // half size; the z-up x, y, z become x, z, -y.
  std::vector<fVector3> vertices;
  std::vector<fVector3> normals;
  for (std::size_t k = 0; k < builder.points.size(); ++k) {
    const Point p = builder.points[k];
    vertices.emplace_back(static_cast<float>(0.5 * p.x), static_cast<float>(0.5 * (p.z - 1.5)),
                          static_cast<float>(-0.5 * p.y));
    Point n = builder.normals[k];
    const double length = std::sqrt(dot(n, n));
    n = ((flip ? -1.0 : 1.0) / length) * n;
    normals.emplace_back(static_cast<float>(n.x), static_cast<float>(n.z), static_cast<float>(-n.y));
  }
  if (flip)
    for (std::size_t t = 0; t < builder.indices.size(); t += 3)
      std::swap(builder.indices[t + 1], builder.indices[t + 2]);

  TriMesh mesh;
  mesh.setVertices(vertices);
  mesh.setIndices(builder.indices);
  mesh.setNormals(normals);
  return mesh;
}

} // namespace

const TriMesh& unitTeaPot()
{
  static const TriMesh teapot = makeTeaPot();
  return teapot;
}

} // namespace RenderPack::detail
