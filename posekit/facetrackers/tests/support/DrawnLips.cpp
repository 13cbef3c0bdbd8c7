/*
 * Makes mouths from a small hand-written shape model and draws them as a dark opening on a
 * textured plane in front of a camera. Coefficients become a 2D shape, a transform fitted to fixed
 * face points carries it to head space, and the inner lip points are projected to a polygon.
 * Pixels outside the polygon show noise looked up where their ray meets the plane. The same
 * reference points serve the transform and the face landmarks, and the same plane depth serves the
 * drawing and the mesh, which keeps them consistent.
 */
#include "DrawnLips.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/headmodel/HeadMesh.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/headmodel/Triangle3Mesh.h"
#include "posekit/image/LensParameters.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceLandmarkIds.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

namespace posekit::test {

using ov::vector::dVector2;
using ov::vector::dVector3;

namespace {

// Size of drawnLipsImage alone; drawLips takes its size from the image it is given and so also
// works on the larger eyebrow pictures.
constexpr int kCols = 320;
constexpr int kRows = 240;
// Head z of the skin plane, shared by drawLips and lipPlaneMesh so that the mesh lies on what is
// drawn.
constexpr double kPlaneZ = -0.03;
constexpr double kCell = 0.004;

/// Value noise on a 4 mm grid of the plane: a hash per grid node, blended bilinearly.
double nodeValue(long i, long j)
{
  // There is no state or random source, so a node has the same value in each frame and the texture
  // stays fixed to the face. Negative indices wrap in the unsigned casts. The remainder 0 to 999
  // is scaled to 0 to 1.
  std::uint32_t h = static_cast<std::uint32_t>(i * 73856093L) ^ static_cast<std::uint32_t>(j * 19349663L);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<double>(h % 1000u) / 999.0;
}

double lipTexture(double x, double y)
{
  const double u = x / kCell;
  const double v = y / kCell;
  // Floor and not a plain cast, so that cells left of zero work: x = -0.001 gives u = -0.25, node
  // -1 and a = 0.75. A cast would give node 0 and a weight of -0.25.
  const double fu = std::floor(u);
  const double fv = std::floor(v);
  const long i = static_cast<long>(fu);
  const long j = static_cast<long>(fv);
  const double a = u - fu;
  const double b = v - fv;
  const double top = nodeValue(i, j) * (1 - a) + nodeValue(i + 1, j) * a;
  const double bottom = nodeValue(i, j + 1) * (1 - a) + nodeValue(i + 1, j + 1) * a;
  // Between 90 and 210, apart from the background 40 and the mouth opening 20.
  return 90.0 + 120.0 * (top * (1 - b) + bottom * b);
}

bool insidePolygon(const std::vector<dVector2>& polygon, double x, double y)
{
  // Counts the edges crossed by a line running from the point towards larger x; an odd number
  // means inside. An edge takes part when its ends lie on different sides of y, which also keeps
  // the division away from zero, and a vertex exactly on y is not counted twice. An empty polygon
  // gives false, as the loop is never entered.
  bool inside = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const dVector2& a = polygon[i];
    const dVector2& b = polygon[j];
    if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0])
      inside = !inside;
  }
  return inside;
}

/// The lip texture of a face whose lower lip and chin move with the jaw: below the corner line
/// of the rest mouth the skin is moved by w · drop, drop being the lower lip middle's
/// displacement from its rest place, so that a plane point shows the rest texture of the point
/// w · drop back. The weight w rises linearly over kJawBlend below the corner line and falls
/// over kJawBlend beside the corners, so that the skin stretches instead of tearing; without a
/// rest mouth nothing moves.
class JawSkin
{
public:
  // With a zero drop the weight has no effect, and texture() equals lipTexture().
  JawSkin() = default;
  JawSkin(const std::vector<dVector3>& h, const HeadModelPack::MouthV2& rest)
  {
    // Point 6 is the middle of the lower lip, 0 and 4 are the mouth corners. The drop compares the
    // drawn mouth with the rest mouth, while the blend region comes from the rest mouth alone and
    // so does not shift as the jaw opens.
    std::vector<dVector3> r;
    rest.translatedHShape(r);
    _drop = dVector2(h[6][0] - r[6][0], h[6][1] - r[6][1]);
    _corner_y = 0.5 * (r[0][1] + r[4][1]);
    _middle_x = 0.5 * (r[0][0] + r[4][0]);
    _half_width = 0.5 * std::fabs(r[0][0] - r[4][0]);
  }

  double texture(double x, double y) const
  {
    // Below means smaller head y: the eyes are at 0.03, the mouth corners at -0.067. For a point 3
    // mm below the corner line and between the corners, w is 0.5; with a drop of (0, -0.004) it
    // shows the texture from 2 mm higher up.
    const double below = std::clamp((_corner_y - y) / kJawBlend, 0.0, 1.0);
    const double beside = std::max(0.0, std::fabs(x - _middle_x) - _half_width);
    const double w = below * std::clamp(1.0 - beside / kJawBlend, 0.0, 1.0);
    return lipTexture(x - w * _drop[0], y - w * _drop[1]);
  }

private:
  static constexpr double kJawBlend = 0.006;
  dVector2 _drop{0.0, 0.0};
  double _corner_y = 0.0;
  double _middle_x = 0.0;
  double _half_width = 0.0;
};

} // namespace

HeadModelPack::MouthV2 syntheticMouth(const std::vector<double>& coefficients)
{
  const auto model = syntheticMouthShapeModel();
  ov::matrix::dMatrix3x3 M;
  HeadModelPack::MouthV2::Surface surface;
  // The transform is fitted to the mean shape and not to the shape asked for, so changing the
  // coefficients deforms the mouth without moving its placement on the head.
  HeadModelPack::MouthV2::computeTransform_pca_2_hxy(model->mean(), lipReferencePoints(), M, surface);
  std::vector<dVector2> shape;
  model->computeShape(coefficients, shape);
  return HeadModelPack::MouthV2(coefficients, shape, M, surface);
}

std::vector<double> generatorReferenceCoefficients()
{
  const auto& v = syntheticMouthShapeModel()->modeValues();
  // Coefficients are scaled by the root of the mode value: with 0.04 and 0.01 this gives -0.11 and
  // 0.03.
  return {-0.55 * std::sqrt(v[0]), 0.0, 0.3 * std::sqrt(v[2]), 0.0};
}

HeadModelPack::MouthV2 generatorMouth(const std::vector<double>& coefficients)
{
  const auto model = syntheticMouthShapeModel();
  // Unlike syntheticMouth, the transform is fitted to this reference shape, so equal coefficients
  // give a differently placed mouth in the two functions.
  std::vector<dVector2> reference;
  model->computeShape(generatorReferenceCoefficients(), reference);
  ov::matrix::dMatrix3x3 M;
  HeadModelPack::MouthV2::Surface surface;
  HeadModelPack::MouthV2::computeTransform_pca_2_hxy(reference, lipReferencePoints(), M, surface);
  std::vector<dVector2> shape;
  model->computeShape(coefficients, shape);
  return HeadModelPack::MouthV2(coefficients, shape, M, surface);
}

QByteArray mouthShapeModelFile(const MouthShapeModel& model)
{
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // A point list is its count followed by x and y pairs. The counts are cast to quint32 because
  // the stream writes a number at the width of its type. For the synthetic model, 14 points take 4
  // + 14 · 16 = 228 bytes.
  auto points = [&out](const std::vector<dVector2>& shape) {
    out << static_cast<quint32>(shape.size());
    for (const dVector2& p : shape)
      out << p[0] << p[1];
  };
  // This order must stay equal to the one written in syntheticMouthShapeModel, as both are meant
  // for the model's stream operator.
  out << quint32{1};
  points(model.mean());
  out << static_cast<quint32>(model.bases().size());
  for (const auto& basis : model.bases())
    points(basis);
  out << static_cast<quint32>(model.modeValues().size());
  for (double v : model.modeValues())
    out << v;
  return bytes;
}

std::shared_ptr<const MouthShapeModel> syntheticMouthShapeModel()
{
  static const std::shared_ptr<const MouthShapeModel> model = [] {
    // Points 0 and 4 are the corners, 1 to 3 and 5 to 7 the outer lip edges, 8 to 10 and 11 to 13
    // the inner ones. JawSkin and drawLips rely on this numbering.
    const std::vector<dVector2> mean{
        {0.3209, 0.0},  {0.16, -0.10}, {0.0, -0.13},  {-0.16, -0.10}, {-0.3209, 0.0},
        {-0.16, 0.14},  {0.0, 0.17},   {0.16, 0.14},  {0.14, -0.02},  {0.0, -0.03},
        {-0.14, -0.02}, {-0.14, 0.03}, {0.0, 0.04},   {0.14, 0.03}};
    std::vector<std::vector<dVector2>> bases(4, std::vector<dVector2>(14, dVector2(0.0, 0.0)));
    // Six points moved by 1/√6 give the mode unit length, since 6 · 1/6 = 1. The other modes are
    // scaled likewise, and no two overlap in the same coordinate, so the four are orthonormal.
    const double r6 = 1.0 / std::sqrt(6.0);
    for (const int i : {5, 6, 7, 11, 12, 13})
      bases[0][i] = dVector2(0.0, r6);
    // The sign is opposite to the first mode, so a positive coefficient opens the mouth in both.
    for (const int i : {1, 2, 3, 8, 9, 10})
      bases[1][i] = dVector2(0.0, -r6);
    bases[2][0] = dVector2(std::sqrt(0.5), 0.0);
    bases[2][4] = dVector2(-std::sqrt(0.5), 0.0);
    bases[3][1] = dVector2(0.5, 0.0);
    bases[3][7] = dVector2(0.5, 0.0);
    bases[3][3] = dVector2(-0.5, 0.0);
    bases[3][5] = dVector2(-0.5, 0.0);
    // Through the stream form, the only way in for mode values.
    QByteArray bytes;
    {
      QDataStream out(&bytes, QIODevice::WriteOnly);
      out << quint32(1) << quint32(mean.size());
      for (const dVector2& p : mean)
        out << p[0] << p[1];
      out << quint32(bases.size());
      for (const auto& basis : bases) {
        out << quint32(basis.size());
        for (const dVector2& p : basis)
          out << p[0] << p[1];
      }
      // The leading 4 is the number of mode values and has to match the four bases above.
      out << quint32(4) << 0.04 << 0.02 << 0.01 << 0.005;
    }
    auto m = std::make_shared<MouthShapeModel>();
    QDataStream in(bytes);
    in >> *m;
    return std::shared_ptr<const MouthShapeModel>(m);
  }();
  return model;
}

const std::vector<dVector3>& lipReferencePoints()
{
  // Four eye corners, then the two mouth corners. The order matters: setLipLandmarks uses the
  // index as the landmark id.
  static const std::vector<dVector3> points{{-0.048, 0.03, 0.0},    {-0.018, 0.03, 0.0},
                                            {0.018, 0.03, 0.0},     {0.048, 0.03, 0.0},
                                            {-0.026, -0.067, -0.02}, {0.026, -0.067, -0.02}};
  return points;
}

double lipPlaneZ()
{
  return kPlaneZ;
}

FaceMeshPack::HeadMesh lipPlaneMesh()
{
  std::ostringstream text;
  // 17 digits let a double survive the trip through text unchanged, so the mesh vertices match the
  // values here exactly.
  text.precision(17);
  text << "ASC.V01.\n4\n";
  for (const dVector2& c : {dVector2(-0.08, -0.02), dVector2(0.08, -0.02), dVector2(0.08, -0.13),
                            dVector2(-0.08, -0.13)})
    text << c[0] << '\n' << c[1] << '\n' << kPlaneZ << '\n';
  // Two triangles, 0-1-2 and 0-2-3, share the diagonal and run the same way round, so their
  // normals agree. The mesh is limited to this rectangle, whereas drawLips treats the plane as
  // endless.
  text << "2\n0\n1\n2\n0\n2\n3\n1\n0\n";
  std::istringstream in(text.str());
  auto mesh = std::make_shared<FaceMeshPack::dTriangle3Mesh>();
  mesh->read(in, FaceMeshPack::dTriangle3Mesh::TextFormat);
  FaceMeshPack::HeadMesh head;
  head.mesh = mesh;
  return head;
}

ov::projgeom::Euclidean3D<double> lipHeadPose(double yaw, const dVector3& shift)
{
  const ov::projgeom::RotationQuaternion<double> q(std::cos(yaw / 2), 0.0, std::sin(yaw / 2), 0.0);
  // The y shift of 0.066 brings the mouth corners, at -0.067 on the head, to -0.001, so the mouth
  // sits near the middle of the picture.
  return ov::projgeom::Euclidean3D<double>(q, dVector3(0.0, 0.066, 0.5) + shift);
}

void drawLips(ov::image::Image<ov::image::GRAY_8U>& image, const ov::projgeom::Euclidean3D<double>& pose,
              const HeadModelPack::MouthV2* mouth, const HeadModelPack::MouthV2* rest)
{
  // Without a mouth the polygon stays empty and the plain texture is drawn; a rest mouth is then
  // ignored.
  std::vector<dVector2> polygon;
  JawSkin jaw;
  if (mouth) {
    std::vector<dVector3> h;
    mouth->translatedHShape(h);
    // The inner lip contour as a closed ring: one corner, the upper inner edge, the other corner,
    // then back along the lower inner edge. Another order would make the outline cross itself.
    for (const int i : {0, 8, 9, 10, 4, 11, 12, 13})
      polygon.push_back(image.p_from_w(pose.transformPoint(h[static_cast<std::size_t>(i)])));
    if (rest)
      jaw = JawSkin(h, *rest);
  }
  const dVector3 origin = pose.inverseTransformPoint(image.transformChain().w_from_c(dVector3(0, 0, 0)));
  for (int y = 0; y < image.rows(); ++y) {
    std::uint8_t* row = image.rowPointer(y);
    for (int x = 0; x < image.cols(); ++x) {
      double value = 40.0;
      const dVector3 d = pose.rotation().rotateInverse(image.w_dir_p(dVector2(x, y)));
      if (std::fabs(d[2]) > 1e-12) {
        // Distance along the ray to the plane. A plane behind the camera gives a value that is not
        // positive, and the pixel keeps the background 40.
        const double s = (kPlaneZ - origin[2]) / d[2];
        if (s > 0)
          value = jaw.texture(origin[0] + s * d[0], origin[1] + s * d[1]);
      }
      // Tested in pixels after the texture, so the opening covers the skin whatever lies beneath
      // it.
      if (!polygon.empty() && insidePolygon(polygon, x, y))
        value = 20.0;
      row[x] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    }
  }
}

std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> drawnLipsImage(const ov::projgeom::Euclidean3D<double>& pose,
                                                                     const HeadModelPack::MouthV2* mouth)
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(kCols, kRows));
  // Set before drawing, because drawLips takes both its rays and its projected points from the
  // image's chain.
  image->setLensParameters(
      ov::image::coords::LensParameters(300, 300, 159.5, 119.5, 0, -0.02, kCols, kRows));
  drawLips(*image, pose, mouth);
  return image;
}

void setLipLandmarks(ov::eod::FaceOutputDataV2& face, const HeadModelPack::MouthV2& mouth)
{
  auto set = [&face](std::int32_t id, const dVector3& p) {
    face.setLandmark({id, static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), 0.0f, 0.0f});
  };
  // A copy, extended by two more points, so that ids 0 to 7 are filled while the shared table
  // stays as it is.
  std::vector<dVector3> core = lipReferencePoints();
  core.push_back({0.0, 0.0, -0.03});
  core.push_back({0.0, -0.03, -0.02});
  for (std::int32_t id = 0; id < 8; ++id)
    set(id, core[static_cast<std::size_t>(id)]);
  std::vector<dVector3> outer;
  mouth.translatedOuterHShape(outer);
  // The id list sets how many points are stored; the outer shape must have at least that many, in
  // the same order.
  const auto& ids = ov::eod::landmarkIds100Group();
  for (std::size_t i = 0; i < ids.size(); ++i)
    set(ids[i], outer[i]);
}

std::shared_ptr<ov::facesearch::FaceSearcherResult> lipSearchResult(const ov::projgeom::Euclidean3D<double>& pose,
                                                                    const HeadModelPack::MouthV2& mouth)
{
  auto result = std::make_shared<ov::facesearch::FaceSearcherResult>();
  result->faceOutputData = std::make_shared<ov::eod::FaceOutputDataV2>();
  setLipLandmarks(*result->faceOutputData, mouth);
  result->headOutputData = std::make_shared<ov::eod::HeadOutputDataV2>();
  ov::facesearch::setHeadPoseOfOutputData(*result->headOutputData, pose);
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  // No rest mouth is passed on here, so the skin stays put while the lips change.
  frame->setSourceImage(drawnLipsImage(pose, &mouth));
  result->videoFrame = frame;
  return result;
}

} // namespace posekit::test
