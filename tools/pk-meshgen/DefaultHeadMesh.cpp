#include "DefaultHeadMesh.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <stdexcept>

namespace posekit::meshgen {

namespace {

const int kVertexCount = 125;
const int kTriangleCount = 216;

// The reference vertices: canonical vertex, number in the default mesh, position.
struct Reference
{
  int canonical;
  int number;
  dVector3 position;
};
const std::array<Reference, 6> kReferences{{
    {33, 82, {-2.5458, 0.6438, 1.1530}},   // outer eye corner, -x
    {133, 99, {-1.0563, 0.0812, 1.2517}},  // inner eye corner, -x
    {362, 31, {1.0565, 0.0810, 1.2521}},   // inner eye corner, +x
    {263, 14, {2.5458, 0.6438, 1.1530}},   // outer eye corner, +x
    {61, 71, {-1.4634, -0.4212, -2.0809}}, // mouth corner, -x
    {291, 2, {1.4634, -0.4212, -2.0809}},  // mouth corner, +x
}};

// Other vertices that keep a fixed number, for the lines drawn over the face: canonical
// vertex on the +x side (or on the mirror plane), its number and its mirror image's number.
struct Named
{
  int canonical;
  int number;
  int mirror_number;
};
const std::array<Named, 12> kNamed{{
    // The jaw outline, from the temple at eye height down the jaw to beside the chin.
    {356, 47, 114},
    {361, 20, 88},
    {397, 52, 116},
    {378, 44, 112},
    // From the temple across the cheek to the outer eye corner.
    {372, 10, 79},
    {446, 46, 113},
    // Across the nose bridge at the inner eye corners' height, from beside the inner corner.
    {463, 29, 97},
    {465, 11, 80},
    {351, 49, 115},
    {6, 48, 48},
    // The lid middles of the +x eye (upper, lower); mirrored, those of the -x eye.
    {386, 122, 61},
    {374, 120, 59},
}};

const std::array<double, 3> kCageX{-4.0875, 0, 4.0875};
const std::array<double, 2> kCageY{-2.3734, 2.1646};
const std::array<double, 4> kCageZ{-5.1529, -1.7229, 1.707, 5.137};
// Behind the head: (±kBackX, kBackY, kBackZ[k]).
const double kBackX = 4.982, kBackY = 7.5282;
const std::array<double, 2> kBackZ{-5.3529, 5.337};

// Width of the Gaussians that move the fitted reference points onto their positions.
const double kCorrectionSigma = 0.7;

dVector3 mirrored(const dVector3& p)
{
  return dVector3(-p.x(), p.y(), p.z());
}

// ---- Fitting the canonical mesh into the head mesh frame ----

/// Least squares similarity about x (scale, turn about x, shift in y and z) of `from` onto
/// `to`, applied to `points`.
void fitSimilarity(const std::vector<dVector3>& from, const std::vector<dVector3>& to,
                   std::vector<dVector3>& points)
{
  const std::size_t n = from.size();
  double fy = 0, fz = 0, ty = 0, tz = 0;
  for (std::size_t k = 0; k < n; ++k) {
    fy += from[k].y() / n;
    fz += from[k].z() / n;
    ty += to[k].y() / n;
    tz += to[k].z() / n;
  }
  double dot = 0, crs = 0, xx = 0, norm = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double ay = from[k].y() - fy, az = from[k].z() - fz;
    const double by = to[k].y() - ty, bz = to[k].z() - tz;
    dot += ay * by + az * bz;
    crs += ay * bz - az * by;
    xx += from[k].x() * to[k].x();
    norm += from[k].x() * from[k].x() + ay * ay + az * az;
  }
  const double angle = std::atan2(crs, dot);
  const double c = std::cos(angle), s = std::sin(angle);
  const double scale = (xx + c * dot + s * crs) / norm;
  for (dVector3& p : points) {
    const double y = p.y() - fy, z = p.z() - fz;
    p = dVector3(scale * p.x(), ty + scale * (c * y - s * z), tz + scale * (s * y + c * z));
  }
}

/// Solves A x = b (small, dense, well conditioned) by Gaussian elimination with pivoting.
std::vector<double> solve(std::vector<std::vector<double>> A, std::vector<double> b)
{
  const std::size_t n = b.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t p = i;
    for (std::size_t r = i + 1; r < n; ++r)
      if (std::abs(A[r][i]) > std::abs(A[p][i]))
        p = r;
    std::swap(A[i], A[p]);
    std::swap(b[i], b[p]);
    for (std::size_t r = i + 1; r < n; ++r) {
      const double f = A[r][i] / A[i][i];
      for (std::size_t c = i; c < n; ++c)
        A[r][c] -= f * A[i][c];
      b[r] -= f * b[i];
    }
  }
  std::vector<double> x(n);
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t c = i + 1; c < n; ++c)
      s -= A[i][c] * x[c];
    x[i] = s / A[i][i];
  }
  return x;
}

/// Moves `points` by Gaussian radial basis functions on `from` so that each from[k] lands
/// on to[k]; far from them nothing moves.
void correct(const std::vector<dVector3>& from, const std::vector<dVector3>& to,
             std::vector<dVector3>& points)
{
  const std::size_t n = from.size();
  const auto g = [](const dVector3& a, const dVector3& b) {
    return std::exp(-(a - b).squaredLength() / (2 * kCorrectionSigma * kCorrectionSigma));
  };
  std::vector<std::vector<double>> A(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      A[i][j] = g(from[i], from[j]);
  std::array<std::vector<double>, 3> c;
  for (unsigned k = 0; k < 3; ++k) {
    std::vector<double> b(n);
    for (std::size_t i = 0; i < n; ++i)
      b[i] = to[i][k] - from[i][k];
    c[k] = solve(A, b);
  }
  for (dVector3& p : points) {
    dVector3 d;
    for (std::size_t j = 0; j < n; ++j)
      d += g(p, from[j]) * dVector3(c[0][j], c[1][j], c[2][j]);
    p += d;
  }
}

// ---- Symmetric decimation ----

// No collapse makes a triangle with a smaller angle (radians).
const double kSmallestAngle = 12 * 3.14159265358979323846 / 180;

double smallestAngle(const dVector3& a, const dVector3& b, const dVector3& c)
{
  const auto angle = [](const dVector3& p, const dVector3& q, const dVector3& r) {
    const dVector3 u = q - p, w = r - p;
    return std::acos(std::clamp(ov::vector::ops::dot(u, w) / (u.length() * w.length()), -1.0, 1.0));
  };
  return std::min({angle(a, b, c), angle(b, c, a), angle(c, a, b)});
}

using Quadric = std::array<double, 10>; // the upper triangle of a symmetric 4 × 4 matrix

void addPlane(Quadric& q, const dVector3& n, double d, double w)
{
  const double p[4] = {n.x(), n.y(), n.z(), d};
  int k = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = i; j < 4; ++j)
      q[k++] += w * p[i] * p[j];
}

double error(const Quadric& q, const dVector3& v)
{
  const double p[4] = {v.x(), v.y(), v.z(), 1};
  double e = 0;
  int k = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = i; j < 4; ++j)
      e += (i == j ? 1 : 2) * q[k++] * p[i] * p[j];
  return e;
}

struct Decimation
{
  std::vector<dVector3> v;
  std::vector<Triangle> t;
  std::vector<bool> alive_t;
  std::vector<bool> alive_v;
  std::vector<Quadric> q;
  std::vector<int> mirror;
  std::vector<bool> keep;

  std::set<int> neighbours(int a) const
  {
    std::set<int> n;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (alive_t[i] && std::find(t[i].begin(), t[i].end(), a) != t[i].end())
        for (int x : t[i])
          if (x != a)
            n.insert(x);
    return n;
  }
  /// Triangles that hold the directed edge a -> b.
  int edgeTriangles(int a, int b) const
  {
    int count = 0;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (alive_t[i])
        for (int k = 0; k < 3; ++k)
          if ((t[i][k] == a && t[i][(k + 1) % 3] == b) || (t[i][k] == b && t[i][(k + 1) % 3] == a))
            ++count;
    return count;
  }
  bool onBoundary(int a) const
  {
    for (int b : neighbours(a))
      if (edgeTriangles(a, b) == 1)
        return true;
    return false;
  }

  /// Whether u can go into v: a kept vertex stays, boundary vertices go only along the
  /// boundary, the link condition holds and no triangle turns over.
  bool canCollapse(int u, int v, bool boundary) const
  {
    if (keep[u] || !alive_v[u] || !alive_v[v])
      return false;
    const int shared = edgeTriangles(u, v);
    if (shared == 0)
      return false;
    const bool boundary_edge = shared == 1;
    if (boundary_edge != boundary || (!boundary && onBoundary(u)))
      return false;
    const std::set<int> nu = neighbours(u), nv = neighbours(v);
    std::vector<int> common;
    std::set_intersection(nu.begin(), nu.end(), nv.begin(), nv.end(), std::back_inserter(common));
    if (static_cast<int>(common.size()) != shared)
      return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (!alive_t[i] || std::find(t[i].begin(), t[i].end(), u) == t[i].end() ||
          std::find(t[i].begin(), t[i].end(), v) != t[i].end())
        continue;
      Triangle moved = t[i];
      for (int& x : moved)
        if (x == u)
          x = v;
      const dVector3 before =
          ov::vector::ops::cross(v_at(t[i][1]) - v_at(t[i][0]), v_at(t[i][2]) - v_at(t[i][1]));
      const dVector3 after =
          ov::vector::ops::cross(v_at(moved[1]) - v_at(moved[0]), v_at(moved[2]) - v_at(moved[1]));
      if (after.length() < 1e-6 ||
          ov::vector::ops::dot(before, after) < 0.5 * before.length() * after.length())
        return false;
      if (smallestAngle(v_at(moved[0]), v_at(moved[1]), v_at(moved[2])) < kSmallestAngle)
        return false;
    }
    return true;
  }
  const dVector3& v_at(int i) const { return v[static_cast<std::size_t>(i)]; }

  void collapse(int u, int v_to)
  {
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (!alive_t[i] || std::find(t[i].begin(), t[i].end(), u) == t[i].end())
        continue;
      if (std::find(t[i].begin(), t[i].end(), v_to) != t[i].end())
        alive_t[i] = false;
      else
        for (int& x : t[i])
          if (x == u)
            x = v_to;
    }
    alive_v[u] = false;
    for (int k = 0; k < 10; ++k)
      q[v_to][k] += q[u][k];
  }

  double cost(int u, int v_to) const
  {
    Quadric s = q[u];
    for (int k = 0; k < 10; ++k)
      s[k] += q[v_to][k];
    return error(s, v[v_to]);
  }

  /// Collapses the cheapest mirror-symmetric pair (or midline edge); false when none is left.
  bool step(bool boundary, bool midline_only)
  {
    std::vector<std::tuple<double, int, int>> candidates;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (!alive_t[i])
        continue;
      for (int k = 0; k < 3; ++k)
        for (const auto& [u, w] :
             {std::pair(t[i][k], t[i][(k + 1) % 3]), std::pair(t[i][(k + 1) % 3], t[i][k])}) {
          const int mu = mirror[u], mw = mirror[w];
          // A midline vertex stays on the midline; an edge across it is not collapsed.
          const bool midline = mu == u && mw == w;
          if ((mu == w && mw == u) || (mu == u && mw != w) || (midline_only && !midline))
            continue;
          if (!midline && u > mu)
            continue; // each pair once, from its lower vertex
          candidates.emplace_back(cost(u, w) + (midline ? 0.0 : cost(mu, mw)), u, w);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const auto& [c, u, w] : candidates) {
      if (!canCollapse(u, w, boundary))
        continue;
      const int mu = mirror[u], mw = mirror[w];
      if (mu == u) {
        collapse(u, w);
        return true;
      }
      Decimation trial = *this;
      trial.collapse(u, w);
      if (!trial.canCollapse(mu, mw, boundary))
        continue;
      trial.collapse(mu, mw);
      *this = std::move(trial);
      return true;
    }
    return false;
  }

  int vertexCount() const
  {
    return static_cast<int>(std::count(alive_v.begin(), alive_v.end(), true));
  }
};

// ---- The cage ----

std::vector<dVector3> cagePoints()
{
  std::vector<dVector3> c;
  for (double x : kCageX)
    for (double y : kCageY)
      for (double z : kCageZ)
        c.emplace_back(x, y, z);
  for (double x : {-kBackX, kBackX})
    for (double z : kBackZ)
      c.emplace_back(x, kBackY, z);
  return c;
}

int latticeIndex(int i, int j, int k)
{
  return (i * 2 + j) * 4 + k;
}

int backIndex(int side, int k)
{
  return 24 + side * 2 + k;
}

/// The cell of a sorted grid that holds `x`, and the place in it (0 to 1).
std::pair<int, double> cell(const double* grid, int size, double x)
{
  int i = 0;
  while (i + 2 < size && x >= grid[i + 1])
    ++i;
  return {i, (x - grid[i]) / (grid[i + 1] - grid[i])};
}

/// Trilinear weights in the lattice cell that holds p, or, behind the lattice, bilinear
/// weights on its back face and on the four points behind it.
/// x_cell, when not -1, is the lattice column to take for x (for points on the mirror plane,
/// which lies between two columns).
std::vector<std::pair<int, double>> cageWeights(const dVector3& p, int x_cell = -1)
{
  std::vector<std::pair<int, double>> w;
  const auto add = [&](int index, double weight) {
    if (weight < -1e-12)
      throw std::runtime_error("a head mesh vertex lies outside the cage");
    w.emplace_back(index, std::max(weight, 0.0));
  };
  const auto latticeFace = [&](double x, double z, double weight, int j) {
    const auto [i, a] =
        x_cell < 0
            ? cell(kCageX.data(), 3, x)
            : std::pair(x_cell, (x - kCageX[x_cell]) / (kCageX[x_cell + 1] - kCageX[x_cell]));
    const auto [k, c] = cell(kCageZ.data(), 4, z);
    add(latticeIndex(i, j, k), weight * (1 - a) * (1 - c));
    add(latticeIndex(i, j, k + 1), weight * (1 - a) * c);
    add(latticeIndex(i + 1, j, k), weight * a * (1 - c));
    add(latticeIndex(i + 1, j, k + 1), weight * a * c);
  };
  if (p.x() == 0 && x_cell < 0) {
    // On the mirror plane: half from each side's cell, so the weights mirror themselves.
    for (const int side : {0, 1})
      for (const auto& [c, weight] : cageWeights(p, side))
        w.emplace_back(c, 0.5 * weight);
  } else if (p.y() <= kCageY[1]) {
    const double b = (p.y() - kCageY[0]) / (kCageY[1] - kCageY[0]);
    latticeFace(p.x(), p.z(), 1 - b, 0);
    latticeFace(p.x(), p.z(), b, 1);
  } else {
    // p = (1 - s) q + s r, q on the back face and r on the back quad at the same place (a, c)
    // of each.
    const double s = (p.y() - kCageY[1]) / (kBackY - kCageY[1]);
    const double x0 = (1 - s) * kCageX[0] - s * kBackX, x1 = (1 - s) * kCageX[2] + s * kBackX;
    const double z0 = (1 - s) * kCageZ[0] + s * kBackZ[0], z1 = (1 - s) * kCageZ[3] + s * kBackZ[1];
    const double a = (p.x() - x0) / (x1 - x0), c = (p.z() - z0) / (z1 - z0);
    latticeFace(kCageX[0] + a * (kCageX[2] - kCageX[0]), kCageZ[0] + c * (kCageZ[3] - kCageZ[0]),
                1 - s, 1);
    add(backIndex(0, 0), s * (1 - a) * (1 - c));
    add(backIndex(0, 1), s * (1 - a) * c);
    add(backIndex(1, 0), s * a * (1 - c));
    add(backIndex(1, 1), s * a * c);
  }
  // One entry per control point, in index order.
  std::sort(w.begin(), w.end());
  std::vector<std::pair<int, double>> out;
  for (const auto& e : w)
    if (!out.empty() && out.back().first == e.first)
      out.back().second += e.second;
    else
      out.push_back(e);
  return out;
}

} // namespace

DefaultHeadMesh makeDefaultHeadMesh(const ObjMesh& canonical)
{
  const std::size_t n = canonical.vertices.size();
  std::vector<int> mirror = mirrorPartners(canonical.vertices);
  for (std::size_t i = 0; i < n; ++i)
    if (mirror[mirror[i]] != static_cast<int>(i))
      throw std::runtime_error("the mirror partners do not pair up");

  // Axes: x across, y backwards, z up; then symmetric about x = 0.
  std::vector<dVector3> p(n);
  for (std::size_t i = 0; i < n; ++i) {
    const dVector3& a = canonical.vertices[i];
    p[i] = dVector3(a.x(), -a.z(), a.y());
  }
  std::vector<dVector3> sym(n);
  for (std::size_t i = 0; i < n; ++i) {
    const dVector3 m = mirrored(p[mirror[i]]);
    sym[i] = 0.5 * (p[i] + m);
    if (mirror[i] == static_cast<int>(i))
      sym[i] = dVector3(0, sym[i].y(), sym[i].z());
  }
  p = sym;

  // The similarity that fits the six reference points, then the correction onto them. The
  // correction aims at the positions made symmetric, so it keeps the mirror symmetry; the
  // reference vertices are then put exactly where they belong.
  std::vector<dVector3> from, to, to_symmetric;
  for (const Reference& r : kReferences) {
    from.push_back(p[r.canonical]);
    to.push_back(r.position);
  }
  for (std::size_t k = 0; k < to.size(); ++k)
    to_symmetric.push_back(0.5 * (to[k] + mirrored(to[k ^ (k < 4 ? 3 : 1)])));
  fitSimilarity(from, to, p);
  from.clear();
  for (const Reference& r : kReferences)
    from.push_back(p[r.canonical]);
  correct(from, to_symmetric, p);
  // Rounding leaves the halves a few ulps apart: make them exact mirror images.
  for (std::size_t i = 0; i < n; ++i) {
    if (mirror[i] == static_cast<int>(i))
      p[i] = dVector3(0, p[i].y(), p[i].z());
    else if (mirror[i] > static_cast<int>(i))
      p[mirror[i]] = mirrored(p[i]);
  }
  for (const Reference& r : kReferences)
    p[r.canonical] = r.position;

  // Decimation.
  Decimation d;
  d.v = p;
  d.t = canonical.triangles;
  d.alive_t.assign(d.t.size(), true);
  d.alive_v.assign(n, true);
  d.q.assign(n, Quadric{});
  d.mirror = mirror;
  d.keep.assign(n, false);
  // Canonical vertex -> fixed number, for the reference and the named vertices.
  std::map<int, int> fixed;
  for (const Reference& r : kReferences)
    fixed[r.canonical] = r.number;
  for (const Named& v : kNamed) {
    fixed[v.canonical] = v.number;
    fixed[mirror[v.canonical]] = v.mirror_number;
  }
  for (const auto& entry : fixed)
    d.keep[entry.first] = true;
  for (const Triangle& t : d.t) {
    const dVector3 c = ov::vector::ops::cross(p[t[1]] - p[t[0]], p[t[2]] - p[t[1]]);
    const double area = 0.5 * c.length();
    dVector3 normal = c;
    normal.unify();
    for (int x : t)
      addPlane(d.q[x], normal, -ov::vector::ops::dot(normal, p[x]), area);
    // Boundary edges: a plane through the edge, across the surface, weighs heavily.
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      if (d.edgeTriangles(a, b) != 1)
        continue;
      dVector3 across = ov::vector::ops::cross(p[b] - p[a], normal);
      const double length = across.length();
      across.unify();
      for (int x : {a, b})
        addPlane(d.q[x], across, -ov::vector::ops::dot(across, p[a]), 100 * length * length);
    }
  }
  const int boundary_collapses = 4; // 36 outline vertices to 32: 2V - T - B = 2
  for (int k = 0; k < boundary_collapses / 2; ++k)
    if (!d.step(true, false))
      throw std::runtime_error("no boundary edge to collapse");
  while (d.vertexCount() > kVertexCount)
    if (!d.step(false, d.vertexCount() == kVertexCount + 1))
      throw std::runtime_error("the decimation found no edge to collapse");

  // Numbering: the reference and named vertices at their numbers, the others in canonical
  // order.
  DefaultHeadMesh mesh;
  std::vector<int> number(n, -1);
  std::vector<bool> taken(kVertexCount, false);
  for (const auto& [canonical, fixed_number] : fixed) {
    number[canonical] = fixed_number;
    taken[fixed_number] = true;
  }
  int next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!d.alive_v[i] || number[i] >= 0)
      continue;
    while (taken[next])
      ++next;
    number[i] = next;
    taken[next] = true;
  }
  mesh.vertices.resize(kVertexCount);
  for (std::size_t i = 0; i < n; ++i)
    if (d.alive_v[i])
      mesh.vertices[number[i]] = d.v[i];
  for (std::size_t i = 0; i < d.t.size(); ++i)
    if (d.alive_t[i])
      mesh.triangles.push_back({number[d.t[i][0]], number[d.t[i][1]], number[d.t[i][2]]});
  if (static_cast<int>(mesh.triangles.size()) != kTriangleCount)
    throw std::runtime_error("the decimation ended with " + std::to_string(mesh.triangles.size()) +
                             " triangles");
  for (const Reference& r : kReferences)
    mesh.reference_vertices.push_back(r.number);

  // Cage and weights.
  mesh.control_points = cagePoints();
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 4; ++k)
      mesh.plane_control_points.push_back(latticeIndex(1, j, k));
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 4; ++k)
      mesh.mirrored_control_points.emplace_back(latticeIndex(2, j, k), latticeIndex(0, j, k));
  for (int k = 0; k < 2; ++k)
    mesh.mirrored_control_points.emplace_back(backIndex(1, k), backIndex(0, k));
  for (const dVector3& v : mesh.vertices) {
    mesh.weights.push_back(cageWeights(v));
    dVector3 s;
    for (const auto& [c, w] : mesh.weights.back())
      s += w * mesh.control_points[c];
    if ((s - v).length() > 1e-9)
      throw std::runtime_error("the cage weights miss a vertex");
  }

  // Regions: by the side (+x is the subject's left) and height of each triangle's centre.
  // Every triangle has a mirror image (none lies across the mirror plane); the upper
  // region is the 55 mirror pairs whose centres lie highest, so it is symmetric too.
  std::vector<int> vertex_mirror(kVertexCount, -1);
  for (std::size_t i = 0; i < n; ++i)
    if (d.alive_v[i] && d.alive_v[mirror[i]])
      vertex_mirror[number[i]] = number[mirror[i]];
  std::map<std::array<int, 3>, int> by_vertices;
  for (int i = 0; i < kTriangleCount; ++i) {
    Triangle t = mesh.triangles[i];
    std::sort(t.begin(), t.end());
    by_vertices[t] = i;
  }
  std::vector<std::pair<double, int>> pair_height; // -z of the centre, the pair's +x triangle
  for (int i = 0; i < kTriangleCount; ++i) {
    const Triangle& t = mesh.triangles[i];
    const dVector3 c = (mesh.vertices[t[0]] + mesh.vertices[t[1]] + mesh.vertices[t[2]]) / 3.0;
    Triangle m{};
    for (int k = 0; k < 3; ++k) {
      m[k] = vertex_mirror[t[k]];
      if (m[k] < 0)
        throw std::runtime_error("a head mesh vertex has no mirror image");
    }
    std::sort(m.begin(), m.end());
    const auto image = by_vertices.find(m);
    if (image == by_vertices.end() || image->second == i)
      throw std::runtime_error("a head mesh triangle has no mirror image");
    if (c.x() > 0)
      pair_height.emplace_back(-c.z(), i);
  }
  if (pair_height.size() * 2 != static_cast<std::size_t>(kTriangleCount))
    throw std::runtime_error("the head mesh triangles do not pair up");
  std::sort(pair_height.begin(), pair_height.end());
  std::vector<bool> upper(kTriangleCount, false);
  for (std::size_t k = 0; k < 55; ++k) {
    const Triangle& t = mesh.triangles[pair_height[k].second];
    Triangle m{vertex_mirror[t[0]], vertex_mirror[t[1]], vertex_mirror[t[2]]};
    std::sort(m.begin(), m.end());
    upper[pair_height[k].second] = true;
    upper[by_vertices.at(m)] = true;
  }
  for (int i = 0; i < kTriangleCount; ++i) {
    const Triangle& t = mesh.triangles[i];
    const bool left =
        mesh.vertices[t[0]].x() + mesh.vertices[t[1]].x() + mesh.vertices[t[2]].x() > 0;
    const std::string h = upper[i] ? "upper" : "lower";
    mesh.regions[left ? "left" : "right"].push_back(i);
    mesh.regions[h].push_back(i);
    mesh.regions[h + (left ? "left" : "right")].push_back(i);
  }
  for (const auto& [name, size] :
       std::vector<std::pair<std::string, std::size_t>>{{"left", 108},
                                                        {"lower", 106},
                                                        {"lowerleft", 53},
                                                        {"lowerright", 53},
                                                        {"right", 108},
                                                        {"upper", 110},
                                                        {"upperleft", 55},
                                                        {"upperright", 55}})
    if (mesh.regions[name].size() != size)
      throw std::runtime_error("region " + name + " has " +
                               std::to_string(mesh.regions[name].size()) + " triangles");
  return mesh;
}

std::string headMeshFileData(const DefaultHeadMesh& mesh)
{
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QDataStream out(&buffer);
  out.writeRawData("QBINV01.", 8);
  const auto count = [&](std::size_t c) { out << static_cast<quint32>(c); };
  count(mesh.vertices.size());
  for (const dVector3& v : mesh.vertices)
    out << v.x() << v.y() << v.z();
  count(mesh.triangles.size());
  for (const Triangle& t : mesh.triangles)
    for (int i : t)
      count(static_cast<std::size_t>(i));
  count(mesh.reference_vertices.size());
  for (int i : mesh.reference_vertices)
    count(static_cast<std::size_t>(i));
  count(mesh.control_points.size());
  for (const dVector3& c : mesh.control_points)
    out << c.x() << c.y() << c.z();
  count(mesh.vertices.size());
  for (const auto& list : mesh.weights) {
    count(list.size());
    for (const auto& [c, w] : list) {
      count(static_cast<std::size_t>(c));
      out << w;
    }
  }
  count(mesh.plane_control_points.size());
  for (int c : mesh.plane_control_points)
    count(static_cast<std::size_t>(c));
  count(mesh.mirrored_control_points.size());
  for (const auto& [a, b] : mesh.mirrored_control_points) {
    count(static_cast<std::size_t>(a));
    count(static_cast<std::size_t>(b));
  }
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string regionFileText(const DefaultHeadMesh& mesh)
{
  std::string s = "mrv1\r\n" + std::to_string(mesh.regions.size()) + "\r\n";
  for (const auto& [name, list] : mesh.regions) {
    s += name + " " + std::to_string(list.size()) + "\r\n";
    for (std::size_t i = 0; i < list.size(); ++i)
      s += (i ? " " : "") + std::to_string(list[i]);
    s += "\r\n";
  }
  return s;
}

} // namespace posekit::meshgen
