/*
 * Turns the current head model and head pose into one frame's face record. Each call first checks
 * the cached model data against the model, then writes the mesh's landmarks, then lays the first
 * view's measured ones over them, and last tries the optional texture. The landmarks are therefore
 * complete even when no texture results. The texture comes from an affine map, fitted between the
 * reference points' places in the texture and in the frame, through which the frame is warped.
 */
#include "posekit/headtracker/FaceOutputDataGeneratorV2.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/Image.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/PlanarEstimation.h"
#include "posekit/numerics/SpatialEstimation.h"
#include "posekit/outputdata/FaceLandmarkIds.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/ImageOutputData.h"

#include <algorithm>
#include <cmath>

namespace HeadTrackerPack {

namespace {

using ov::vector::dVector2;
using ov::projgeom::computeSimilarity3D;
using ov::vector::dVector3;

constexpr double kDegreesPerRadian = 57.29577951308232;
// The texture covers this many metres on each side.
constexpr double kTextureExtent = 0.24;
// The head tracker's texture type of a face texture record.
constexpr std::int32_t kTextureType = 0;
constexpr std::int32_t kFirstTextureLandmark = 800;
constexpr std::size_t kTextureLandmarks = 24;
// A first view with no more landmarks than the core ones has measured nothing else.
constexpr std::size_t kCoreLandmarkCount = 8;

// The measured landmarks a first view may replace: the lips, then the eyebrows.
const std::vector<std::int32_t>& measuredLandmarkIds()
{
  // Built on the first call and shared afterwards; v is a copy, so the group's own list is not
  // extended.
  static const std::vector<std::int32_t> ids = [] {
    std::vector<std::int32_t> v = ov::eod::landmarkIds100And200Groups();
    for (const auto* group : {&ov::eod::landmarkIds400Group(), &ov::eod::landmarkIds300Group()})
      v.insert(v.end(), group->begin(), group->end());
    return v;
  }();
  return ids;
}

// Pairs a head-frame point with its projected texture coordinates. The projection runs in double,
// and only the finished values are narrowed to the record's floats.
ov::eod::FaceLandmark faceLandmark(std::int32_t id, const dVector3& h_point,
                                   const HeadModelPack::FaceTextureProjection& projection)
{
  dVector2 t;
  projection.project(h_point, t);
  return {id,
          static_cast<float>(h_point[0]),
          static_cast<float>(h_point[1]),
          static_cast<float>(h_point[2]),
          static_cast<float>(t[0]),
          static_cast<float>(t[1])};
}

// Whether the camera-from-head rotation turns the face far enough towards the camera for
// a texture: the Euler angles about z, x and y, x from −15° to 30°, |y| below 10°.
bool facesCamera(const ov::projgeom::dEuclidean3D& c_RT_h)
{
  // The order z, x, y puts the turn about z in angles[0], which is not tested: a head tilted
  // sideways within the image may still give a texture. A turn of 0.6 rad about x is 34.4° and is
  // refused, while −0.2 rad, −11.5°, passes.
  const dVector3 angles = c_RT_h.rotation().toEulerAngles(ov::geom::ZXY);
  const double about_x = angles[1] * kDegreesPerRadian;
  const double about_y = angles[2] * kDegreesPerRadian;
  return about_x >= -15.0 && about_x <= 30.0 && std::abs(about_y) < 10.0;
}

} // namespace

FaceOutputDataGeneratorV2::FaceOutputDataGeneratorV2()
    : _texture_scale(_projection.width() * 256.0 / kTextureExtent,
                     -_projection.height() * 256.0 / kTextureExtent),
      _texture_offset(128.0, 96.0)
{
}

const std::vector<std::int32_t>& FaceOutputDataGeneratorV2::landmarkIds()
{
  static const std::vector<std::int32_t> ids = [] {
    std::vector<std::int32_t> v;
    for (const auto* group :
         {&ov::eod::landmarkIdsCore(), &ov::eod::landmarkIds100And200Groups(),
          &ov::eod::landmarkIds300Group(), &ov::eod::landmarkIds400Group(),
          &ov::eod::landmarkIds500Group(), &ov::eod::landmarkIds600Group(),
          &ov::eod::landmarkIds700Group()})
      v.insert(v.end(), group->begin(), group->end());
    // std::unique drops only neighbouring duplicates, hence the sort first: 3, 7, 3 becomes 3, 3,
    // 7 and then 3, 7. The resulting order also matters later, because the cached mesh points are
    // matched to these ids by index.
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }();
  return ids;
}

// Detects a changed model by comparing reference points by value, not by the model's address. On a
// change it empties the landmark caches, which setFaceOutputData refills when it finds them empty,
// and fits the map from the first view's head frame to the model's.
void FaceOutputDataGeneratorV2::updateModelCaches(
    const RenderedHeadModelPack::HeadModelV1& head_model)
{
  const std::vector<dVector3>& h_opt_points = head_model.referencePoints();
  const std::vector<dVector3> h_raw_points =
      head_model.numViews() > 0 ? head_model.view(0)->hReferencePoints() : std::vector<dVector3>();
  // Exact comparison: one differing coordinate, or a first view that has just appeared, is enough
  // to renew the caches.
  if (h_opt_points == _h_opt_points && h_raw_points == _h_raw_points)
    return;

  _landmark_points.clear();
  _raw_landmarks.clear();
  // A model without views has no measured landmarks to carry over.
  _h_opt_sRt_h_raw = ov::projgeom::Similarity3D();
  if (!h_raw_points.empty())
    DEBUG_CONDITION(computeSimilarity3D(h_raw_points, h_opt_points, _h_opt_sRt_h_raw));
  // Taken only now, so that a failed fit is tried again at the next frame.
  _h_opt_points = h_opt_points;
  _h_raw_points = h_raw_points;
}

void FaceOutputDataGeneratorV2::setFaceOutputData(const ov::camera::VideoFrame& frame,
                                                  const RenderedHeadModelPack::HeadModelV1& head_model,
                                                  const ov::eod::HeadOutputDataV2& head,
                                                  ov::eod::FaceOutputDataV2& face, bool texture_wanted)
{
  // Has to come first, since the steps below take a non-empty cache as belonging to this model.
  updateModelCaches(head_model);

  const std::shared_ptr<const ov::image::ImageBase> source = frame.sourceImage().sourceImage();
  DEBUG_PRECONDITION(source != nullptr);
  // The head record's pose is relative to the world; the source image's transform chain turns it
  // into the camera-from-head pose that the facing test and the texture need.
  const ov::projgeom::dEuclidean3D c_RT_h = ov::image::coords::worldToCameraPose(
      source->transformChain(), ov::facesearch::headPoseFromOutputData(head));

  if (_landmark_points.empty())
    _landmark_points = head_model.mesh()->hLandmarks(landmarkIds());
  // Written before the measured landmarks, so that those can replace points with the same id. An
  // id the first view lacks keeps its mesh point.
  addLandmarks(landmarkIds(), _landmark_points, face);

  if (head_model.numViews() > 0) {
    const auto& raw_landmarks = head_model.view(0)->landmarks();
    if (raw_landmarks.size() > kCoreLandmarkCount) {
      if (_raw_landmarks.empty()) {
        for (const std::int32_t id : measuredLandmarkIds()) {
          const auto found = raw_landmarks.find(id);
          if (found != raw_landmarks.end())
            _raw_landmarks.emplace(id, found->second.h_point);
        }
      }
      // The cache holds points in the first view's own head frame. They are carried over before
      // projection, so that the point and its texture coordinates agree.
      for (const auto& [id, h_raw] : _raw_landmarks)
        face.setLandmark(faceLandmark(id, _h_opt_sRt_h_raw.transformPoint(h_raw), _projection));
    }
  }

  // Tested before the RGB image is requested, so that frames without a texture do not pay for it.
  if (!texture_wanted || !head.trackState() || !facesCamera(c_RT_h))
    return;
  // The format must stay RGB_24U, because extractTexture casts to that image type without
  // checking.
  const std::shared_ptr<const ov::image::ImageBase> rgb =
      frame.sourceImage().image(ov::image::RGB_24U, ov::vector::iVector2(0, 0));
  if (std::shared_ptr<ov::eod::FaceTextureOutputData> texture = extractTexture(*rgb, head_model, c_RT_h))
    face.setFaceTextureOutputData(texture);
}

std::shared_ptr<ov::eod::FaceTextureOutputData>
FaceOutputDataGeneratorV2::extractTexture(const ov::image::ImageBase& image,
                                          const RenderedHeadModelPack::HeadModelV1& head_model,
                                          const ov::projgeom::dEuclidean3D& c_RT_h) const
{
  // Uses the chain of the image that is warped, so that the fitted pixel positions refer to that
  // same image.
  const auto& chain = image.transformChain();
  std::vector<dVector2> t_points;
  std::vector<dVector2> p_points;
  // Gives each reference point two positions at the same index: its pixel in the frame as seen at
  // this pose, and its pixel in the texture. The second is independent of the pose, which is why
  // the face keeps its place in the texture while the head moves.
  for (const dVector3& P : head_model.referencePoints()) {
    p_points.push_back(chain.p_from_c(c_RT_h.transformPoint(P)));
    dVector2 c;
    _projection.project(P, c);
    t_points.emplace_back(_texture_scale[0] * c[0] + _texture_offset[0],
                          _texture_scale[1] * c[1] + _texture_offset[1]);
  }
  // Warping with anything but the fitted map would show some other part of the frame as
  // the face: no texture then.
  ov::matrix::dMatrix A;
  // Fitted from texture to frame, the direction in which the warp looks up the source position of
  // a texture pixel. An affine map is only an approximation of the perspective view of a head that
  // is not flat.
  if (!ov::projgeom::computeAffine2D(t_points, p_points, A))
    return nullptr;
  ov::matrix::dMatrix3x3 p_A_t;
  for (unsigned r = 0; r < 2; ++r)
    for (unsigned c = 0; c < 3; ++c)
      p_A_t(r, c) = A(r, c);
  p_A_t(2, 0) = 0.0;
  p_A_t(2, 1) = 0.0;
  p_A_t(2, 2) = 1.0;
  // A zero determinant means the whole texture would be read from a single line or point of the
  // frame. For example, rows (1, 2) and (2, 4) give 1 · 4 − 2 · 2 = 0.
  if (p_A_t(0, 0) * p_A_t(1, 1) - p_A_t(0, 1) * p_A_t(1, 0) == 0.0)
    return nullptr;

  const auto& src = static_cast<const ov::image::Image<ov::image::RGB_24U>&>(image);
  ov::image::Image<ov::image::RGB_24U> warped(ov::vector::iVector2(_texture_cols, _texture_rows));
  ov::image::ops::geom::warpAffine(src, p_A_t, warped, ov::image::ops::INTERPOLATION_LINEAR);

  auto image_record = std::make_shared<ov::eod::ImageOutputData>();
  // The row step is passed along with the size, as rows may be padded beyond 256 · 3 = 768 bytes.
  image_record->setImage(static_cast<std::uint32_t>(_texture_cols),
                         static_cast<std::uint32_t>(_texture_rows),
                         static_cast<std::uint32_t>(warped.stepBytes()), warped.rowPointer(0),
                         ov::image::RGB_24U);
  auto texture = std::make_shared<ov::eod::FaceTextureOutputData>();
  // Stored with the image so that a reader can turn a landmark's texture coordinates into pixels:
  // offset + scale · coordinate.
  texture->setTextureProjection(static_cast<float>(_texture_offset[0]),
                                static_cast<float>(_texture_offset[1]),
                                static_cast<float>(_texture_scale[0]),
                                static_cast<float>(_texture_scale[1]));
  texture->setTexture(kTextureType, image_record);

  const std::vector<ov::vector::fVector3>& vertices = head_model.mesh()->faceFrameMesh()->vertices();
  // Guards the indexing below, which reads the first 24 vertices without a further check.
  DEBUG_CONDITION(vertices.size() >= kTextureLandmarks);
  for (std::size_t i = 0; i < kTextureLandmarks; ++i) {
    const dVector3 X(vertices[i][0], vertices[i][1], vertices[i][2]);
    // Vertex i gets id 800 + i, so the last one, i = 23, gets 823. Its texture coordinates are the
    // projection's, not pixels.
    texture->setLandmark(
        faceLandmark(kFirstTextureLandmark + static_cast<std::int32_t>(i), X, _projection));
  }
  return texture;
}

void FaceOutputDataGeneratorV2::addLandmarks(const std::vector<std::int32_t>& ids,
                                             const std::vector<dVector3>& h_points,
                                             ov::eod::FaceOutputDataV2& face) const
{
  // Ids and points are matched by index alone, so lists of unequal length would read past the end
  // or drop points.
  DEBUG_PRECONDITION(ids.size() == h_points.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    face.setLandmark(faceLandmark(ids[i], h_points[i], _projection));
}

} // namespace HeadTrackerPack
