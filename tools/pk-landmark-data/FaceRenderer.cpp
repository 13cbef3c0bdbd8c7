/*
 * Draws a photographed face at a given head pose by laying the photo over the face mesh, and
 * provides the backgrounds, size reduction and loaders around that. readFaceMesh gives the
 * vertices and meshTexture the photo position of each; the constructor takes both in the same
 * vertex order and fits an affine map from head x, y to the photo, which places the surround.
 * render turns the vertices into pixels with 1/z, and drawTriangle fills them from the photo
 * against a depth buffer that lives for one call. The frame is drawn over, not cleared, so the
 * caller's background stays wherever no triangle lands.
 */
#include "FaceRenderer.h"

#include "LandmarkSources.h"

#include "posekit/facefeatures/PCAMesh.h"

#include <QtGui/QImage>

#include <algorithm>
#include <fstream>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace posekit::landmarkdata {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
/// Nothing nearer the camera than this is drawn.
constexpr double kNearest = 0.05;

/// The plane behind the face that carries the hair and shoulders: a rectangle in the head
/// frame (x, y ranges) at this depth behind the face's front.
constexpr double kSurroundLeft = -0.2, kSurroundRight = 0.2;
constexpr double kSurroundBottom = -0.34, kSurroundTop = 0.17;
constexpr double kSurroundDepth = 0.04;

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix multiply(const Matrix& a, const Matrix& b)
{
  Matrix m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      m[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  return m;
}

// The pixel position with 1/z rather than z, because 1/z varies linearly across a projected
// triangle and can be blended with the same weights as the corners.
struct CameraPoint
{
  double u = 0.0, v = 0.0;
  double inverseDepth = 0.0;
};

/// A vertex as the rasteriser takes it: its pixel, 1/z and its texture place over z.
struct Corner
{
  CameraPoint p;
  dVector2 texture;
};

/// Bilinear look-up of the photo; false outside it.
bool sample(const RgbImage& photo, double x, double y, std::uint8_t* out)
{
  // Photo pixel (i, j) covers [i, i + 1) × [j, j + 1); its centre is at (i + 0.5, j + 0.5).
  const double fx = x - 0.5, fy = y - 0.5;
  // Accepts x from 0 to the photo's full width, both included, and likewise y. Written as a
  // negated test so that a NaN position is refused before it reaches the casts to int.
  if (!(fx >= -0.5 && fy >= -0.5 && fx <= photo.width - 0.5 && fy <= photo.height - 0.5))
    return false;
  // In the half pixel along the border there is no neighbour to blend with, so the border pixel is
  // used alone: x = 0.2 gives fx = -0.3, x0 = 0 and ax = 0.
  const int x0 = std::clamp(static_cast<int>(std::floor(fx)), 0, photo.width - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(fy)), 0, photo.height - 1);
  const int x1 = std::min(x0 + 1, photo.width - 1), y1 = std::min(y0 + 1, photo.height - 1);
  const double ax = std::clamp(fx - x0, 0.0, 1.0), ay = std::clamp(fy - y0, 0.0, 1.0);
  for (int c = 0; c < 3; ++c) {
    // At x = 3.0, fx is 2.5, so pixels 2 and 3 of the row count half each.
    const double top = photo.at(x0, y0)[c] * (1 - ax) + photo.at(x1, y0)[c] * ax;
    const double bottom = photo.at(x0, y1)[c] * (1 - ax) + photo.at(x1, y1)[c] * ax;
    out[c] = static_cast<std::uint8_t>(std::lround(std::clamp(top * (1 - ay) + bottom * ay, 0.0, 255.0)));
  }
  return true;
}

/// One triangle into the frame, nearer than what the depth buffer holds. Pixel centres are at
/// half-integers; a pixel belongs to the triangle when its centre does.
void drawTriangle(const Corner& a, const Corner& b, const Corner& c, const RgbImage& photo,
                  RgbImage& frame, std::vector<double>& depth)
{
  // Twice the signed area. Dividing by it makes the weights positive inside for either winding, so
  // triangles turned away from the camera are drawn too and the depth buffer decides what shows.
  const double area = (b.p.u - a.p.u) * (c.p.v - a.p.v) - (b.p.v - a.p.v) * (c.p.u - a.p.u);
  // A triangle seen edge-on covers no pixel centre worth drawing and would divide by nearly zero.
  if (std::abs(area) < 1e-12)
    return;
  // The box is cut to the frame, which keeps every index into the frame and depth buffer in range;
  // a triangle wholly outside leaves an empty loop.
  const int x_min = std::max(0, static_cast<int>(std::floor(std::min({a.p.u, b.p.u, c.p.u}))));
  const int x_max = std::min(frame.width - 1, static_cast<int>(std::ceil(std::max({a.p.u, b.p.u, c.p.u}))));
  const int y_min = std::max(0, static_cast<int>(std::floor(std::min({a.p.v, b.p.v, c.p.v}))));
  const int y_max = std::min(frame.height - 1, static_cast<int>(std::ceil(std::max({a.p.v, b.p.v, c.p.v}))));
  for (int y = y_min; y <= y_max; ++y) {
    const double py = y + 0.5;
    for (int x = x_min; x <= x_max; ++x) {
      const double px = x + 0.5;
      // Each weight is the share of the area opposite its corner. For corners (0, 0), (4, 0) and
      // (0, 4) the area value is 16, and the pixel centre (0.5, 0.5) gets 0.75, 0.125 and 0.125.
      const double la = ((b.p.u - px) * (c.p.v - py) - (b.p.v - py) * (c.p.u - px)) / area;
      const double lb = ((c.p.u - px) * (a.p.v - py) - (c.p.v - py) * (a.p.u - px)) / area;
      const double lc = 1.0 - la - lb;
      // A weight of exactly 0 counts as inside, so a centre on an edge shared by two triangles is
      // not left out by both.
      if (la < 0.0 || lb < 0.0 || lc < 0.0)
        continue;
      // This is 1/z at the pixel, so larger means nearer; on a tie the pixel already drawn stays.
      const double w = la * a.p.inverseDepth + lb * b.p.inverseDepth + lc * c.p.inverseDepth;
      double& nearest = depth[static_cast<std::size_t>(y) * frame.width + x];
      if (w <= nearest)
        continue;
      // Dividing by w undoes the division by z made at the corners and gives the right
      // perspective. Halfway between a corner at z = 1 with texture x 0 and one at z = 2 with 30,
      // w is 0.75 and the blended value 7.5, so tx is 10 rather than 15.
      const double tx = (la * a.texture.x() + lb * b.texture.x() + lc * c.texture.x()) / w;
      const double ty = (la * a.texture.y() + lb * b.texture.y() + lc * c.texture.y()) / w;
      std::uint8_t rgb[3];
      if (!sample(photo, tx, ty, rgb))
        continue;
      // The depth is stored only after the photo gave a colour, so parts of a triangle outside the
      // photo do not hide what lies behind them.
      nearest = w;
      std::copy(rgb, rgb + 3, frame.at(x, y));
    }
  }
}

/// Least squares of photo = A · (x, y, 1) over the mesh's vertices.
std::array<double, 6> fitAffine(const std::vector<dVector3>& vertices, const std::vector<dVector2>& texture)
{
  // Sums the normal equations: one symmetric matrix for both photo coordinates, with bu as the
  // right side for x and bv for y. The texture needs an entry for each vertex, which the
  // constructor checks first.
  double n[3][3] = {};
  double bu[3] = {}, bv[3] = {};
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const double row[3] = {vertices[i].x(), vertices[i].y(), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        n[r][c] += row[r] * row[c];
      bu[r] += row[r] * texture[i].x();
      bv[r] += row[r] * texture[i].y();
    }
  }
  // Cramer's rule on the 3 × 3 normal equations.
  const auto det = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(n);
  // The determinant vanishes when the vertices' x, y places all lie on one line, or when there are
  // no vertices; no single affine map fits then.
  if (std::abs(d) < 1e-18)
    throw std::invalid_argument("the face labels are degenerate");
  std::array<double, 6> a{};
  for (int k = 0; k < 3; ++k) {
    double mu[3][3], mv[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // Column k is replaced by the right side, which gives unknown k as a ratio of
        // determinants.
        mu[r][c] = c == k ? bu[r] : n[r][c];
        mv[r][c] = c == k ? bv[r] : n[r][c];
      }
    // Entries 0 to 2 give the photo's x and entries 3 to 5 its y, the layout that render's
    // surround uses.
    a[k] = det(mu) / d;
    a[3 + k] = det(mv) / d;
  }
  return a;
}

} // namespace

// The product is pitch times yaw times roll, so a head point is rolled first, then yawed, then
// pitched; another order gives another pose as soon as two angles are nonzero. Angles are in
// degrees. A yaw of 90 alone takes the head's (0, 0, 1) to (1, 0, 0).
Matrix rotation(const HeadPose& pose)
{
  const double p = pose.pitch * kRadiansPerDegree, y = pose.yaw * kRadiansPerDegree,
               r = pose.roll * kRadiansPerDegree;
  const Matrix rx{{{1, 0, 0}, {0, std::cos(p), -std::sin(p)}, {0, std::sin(p), std::cos(p)}}};
  const Matrix ry{{{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}}};
  const Matrix rz{{{std::cos(r), -std::sin(r), 0}, {std::sin(r), std::cos(r), 0}, {0, 0, 1}}};
  return multiply(multiply(rx, ry), rz);
}

FaceRenderer::FaceRenderer(FaceMesh mesh, RgbImage photo, std::vector<dVector2> texture)
    : _mesh(std::move(mesh)), _photo(std::move(photo)), _texture(std::move(texture))
{
  // The checks read the members because the arguments have been moved from. This one must precede
  // the fit, which reads one texture entry per vertex.
  if (_texture.size() != _mesh.vertices.size())
    throw std::invalid_argument("the face labels do not match the mesh's vertices");
  if (_photo.width <= 0 || _photo.height <= 0)
    throw std::invalid_argument("the photo is empty");
  _affine = fitAffine(_mesh.vertices, _texture);
}

// The same mapping as in render, for a single point but without its nearness test, so the point
// must lie in front of the camera. With focal 500 and width 640, a camera point at x = 0.1, z = 1
// lands at 320 - 50 = 270.
dVector2 FaceRenderer::project(const HeadPose& pose, double focal, int width, int height, const dVector3& h)
{
  const Matrix m = rotation(pose);
  const double x = m[0][0] * h.x() + m[0][1] * h.y() + m[0][2] * h.z() + pose.position.x();
  const double y = m[1][0] * h.x() + m[1][1] * h.y() + m[1][2] * h.z() + pose.position.y();
  const double z = m[2][0] * h.x() + m[2][1] * h.y() + m[2][2] * h.z() + pose.position.z();
  // Negative focal lengths: camera x to the image's left, y up.
  return dVector2(width * 0.5 - focal * x / z, height * 0.5 - focal * y / z);
}

void FaceRenderer::render(const HeadPose& pose, double focal, Surround surround, RgbImage& frame) const
{
  const Matrix m = rotation(pose);
  const auto corner = [&](const dVector3& h, const dVector2& texture, Corner& out) {
    const double x = m[0][0] * h.x() + m[0][1] * h.y() + m[0][2] * h.z() + pose.position.x();
    const double y = m[1][0] * h.x() + m[1][1] * h.y() + m[1][2] * h.z() + pose.position.y();
    const double z = m[2][0] * h.x() + m[2][1] * h.y() + m[2][2] * h.z() + pose.position.z();
    // Refusing the corner leaves out its whole triangle, as nothing is clipped at the near limit.
    // It also keeps z = 0 and points behind the camera out of the divisions below.
    if (z < kNearest)
      return false;
    out.p.u = frame.width * 0.5 - focal * x / z;
    out.p.v = frame.height * 0.5 - focal * y / z;
    out.p.inverseDepth = 1.0 / z;
    // Stored over z because drawTriangle blends it linearly and divides by the blended 1/z.
    out.texture = texture * (1.0 / z);
    return true;
  };
  // Zero is the 1/z of something infinitely far, so any accepted triangle beats it. The buffer is
  // new in each call, so a second render into the same frame paints over the first whatever their
  // depths.
  std::vector<double> depth(static_cast<std::size_t>(frame.width) * frame.height, 0.0);

  if (surround == Surround::HairAndShoulders) {
    // The affine fit carries the photo position on beyond the labelled vertices, to places in the
    // head plane that have no label.
    const auto place = [&](double x, double y) {
      return dVector2(_affine[0] * x + _affine[1] * y + _affine[2], _affine[3] * x + _affine[4] * y + _affine[5]);
    };
    const dVector3 h[4] = {{kSurroundLeft, kSurroundBottom, kSurroundDepth},
                           {kSurroundRight, kSurroundBottom, kSurroundDepth},
                           {kSurroundRight, kSurroundTop, kSurroundDepth},
                           {kSurroundLeft, kSurroundTop, kSurroundDepth}};
    Corner c[4];
    bool visible = true;
    for (int i = 0; i < 4; ++i)
      visible = corner(h[i], place(h[i].x(), h[i].y()), c[i]) && visible;
    if (visible) {
      // The rectangle is split along the diagonal from corner 0 to corner 2. It shares the depth
      // buffer with the mesh, so where the pose brings it nearer than the mesh, it covers the
      // mesh.
      drawTriangle(c[0], c[1], c[2], _photo, frame, depth);
      drawTriangle(c[0], c[2], c[3], _photo, frame, depth);
    }
  }

  // One triangle's indices pick both the vertices and their photo positions, which is why the two
  // lists must have the same order.
  for (const auto& t : _mesh.triangles) {
    Corner c[3];
    bool visible = true;
    for (int i = 0; i < 3; ++i)
      visible = corner(_mesh.vertices[t[i]], _texture[t[i]], c[i]) && visible;
    if (visible)
      drawTriangle(c[0], c[1], c[2], _photo, frame, depth);
  }
}

RgbImage plainBackground(int width, int height, std::uint8_t grey)
{
  RgbImage image(width, height);
  std::fill(image.pixels.begin(), image.pixels.end(), grey);
  return image;
}

RgbImage texturedBackground(int width, int height, unsigned seed)
{
  // Two octaves of value noise in colour: broad patches and a finer grain, as a room's wall
  // and furniture give the detector something other than flat grey to look at.
  std::mt19937 random(seed);
  // The generator is seeded by the caller alone, so the same seed and size repeat the same picture
  // with the same standard library.
  std::uniform_real_distribution<double> level(40.0, 215.0);
  RgbImage image(width, height);
  std::vector<double> sum(image.pixels.size(), 0.0);
  // The first number is the count of cells across the width, the second the octave's weight. The
  // weights add up to 1, so the mixture stays within the levels 40 to 215.
  for (const auto& [cells, weight] : {std::pair{6, 0.7}, std::pair{24, 0.3}}) {
    // A row of cells needs one node more than it has cells. Downwards the division truncates,
    // hence the 2: at 640 x 480 six cells across give 4 + 2 = 6 rows, and the lowest pixels, at gy
    // about 4.5, blend rows 4 and 5.
    const int gw = cells + 1, gh = cells * height / width + 2;
    std::vector<double> grid(static_cast<std::size_t>(gw) * gh * 3);
    for (double& g : grid)
      g = level(random);
    const double step = static_cast<double>(width) / cells;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const double gx = (x + 0.5) / step, gy = (y + 0.5) / step;
        // The limit keeps the neighbours x0 + 1 and y0 + 1 inside the grid.
        const int x0 = std::min(static_cast<int>(gx), gw - 2), y0 = std::min(static_cast<int>(gy), gh - 2);
        const double ax = gx - x0, ay = gy - y0;
        for (int c = 0; c < 3; ++c) {
          const auto g = [&](int i, int j) { return grid[(static_cast<std::size_t>(j) * gw + i) * 3 + c]; };
          const double v = (g(x0, y0) * (1 - ax) + g(x0 + 1, y0) * ax) * (1 - ay) +
                           (g(x0, y0 + 1) * (1 - ax) + g(x0 + 1, y0 + 1) * ax) * ay;
          sum[(static_cast<std::size_t>(y) * width + x) * 3 + c] += weight * v;
        }
      }
  }
  // The octaves are summed as doubles and rounded once here, so no rounding error builds up
  // between them.
  for (std::size_t i = 0; i < sum.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>(std::lround(std::clamp(sum[i], 0.0, 255.0)));
  return image;
}

RgbImage reduced(const RgbImage& image, int factor)
{
  // The factor is tested first, so the remainders are never taken by zero. Whole blocks only: a
  // side that does not divide is refused rather than cropped.
  if (factor < 1 || image.width % factor != 0 || image.height % factor != 0)
    throw std::invalid_argument("the reduction must divide the picture's sides");
  RgbImage out(image.width / factor, image.height / factor);
  const int n = factor * factor;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int j = 0; j < factor; ++j)
          for (int i = 0; i < factor; ++i)
            sum += image.at(x * factor + i, y * factor + j)[c];
        // Adding half the block's pixel count rounds to the nearest level instead of down: with
        // factor 2, a sum of 10 gives 12 / 4 = 3.
        out.at(x, y)[c] = static_cast<std::uint8_t>((sum + n / 2) / n);
      }
  return out;
}

FaceMesh readFaceMesh(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
    throw SourceError("cannot read the face mesh " + path);
  ov_ks_fsv2::kelp::PCAMesh pca;
  try {
    in >> pca;
  } catch (const std::exception& e) {
    // Standard exceptions from the mesh reader become a SourceError that names the path, so
    // callers handle one type for an unreadable file.
    throw SourceError("cannot read the face mesh " + path + ": " + e.what());
  }
  FaceMesh mesh;
  mesh.vertices = pca.vertices();
  for (const auto& t : pca.triangles())
    mesh.triangles.push_back({t.a, t.b, t.c});
  // The exact count matters because meshTexture makes a table of this length and the renderer
  // pairs it with the vertices by index.
  if (mesh.vertices.size() != kFaceMeshVertices)
    throw SourceError(path + " has " + std::to_string(mesh.vertices.size()) + " vertices, not " +
                      std::to_string(kFaceMeshVertices));
  return mesh;
}

RgbImage toRgbImage(const QImage& image)
{
  // This format holds three bytes per pixel in the order red, green, blue, which lets the rows be
  // copied as they are.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  RgbImage out(rgb.width(), rgb.height());
  // Copied row by row because QImage pads its lines to four bytes: a row 5 pixels wide has 15
  // bytes of colour in a line of 16.
  for (int y = 0; y < rgb.height(); ++y)
    std::copy_n(rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 3, out.at(0, y));
  return out;
}

std::vector<dVector2> meshTexture(const AnnotationFile& labels, const AnnotatedImage& face)
{
  // Labels may list only some of the mesh's vertices, but the renderer needs a photo position for
  // each, so a partial list is refused.
  if (labels.vertices.size() != kFaceMeshVertices)
    throw SourceError(labels.source + "'s labels list " + std::to_string(labels.vertices.size()) +
                      " mesh vertices; re-rendering needs all " + std::to_string(kFaceMeshVertices));
  if (!face.labelled)
    throw SourceError(labels.source + ": face " + std::to_string(face.id) + " is not labelled");
  std::vector<dVector2> texture(kFaceMeshVertices);
  // Entry v belongs to mesh vertex v, the order that the FaceRenderer constructor expects.
  for (int v = 0; v < kFaceMeshVertices; ++v)
    texture[v] = *labels.vertex(face, v);
  return texture;
}

} // namespace posekit::landmarkdata
