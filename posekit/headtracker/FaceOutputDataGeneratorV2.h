#pragma once
// HeadTrackerPack::FaceOutputDataGeneratorV2: fills a frame's face record from the
// tracker's textured head model. Every landmark of the 38 output ids gets its head-frame
// point and its face texture coordinate; once the model's first view holds more than the
// eight core landmarks, its measured mouth, eyebrow and lip points replace the mesh's,
// carried into the model's head frame by the similarity of the two sets of reference
// points. When asked, and when the head faces the camera, the frame is warped into a
// 256 × 256 RGB face texture laid out by the frontal texture projection, with the first
// 24 vertices of the face frame mesh as its own landmarks 800 to 823.
//
// Texture pixels: t = scale ⊙ c + offset, c the projection's texture coordinates, scale
// (width · 256 / 0.24, −height · 256 / 0.24) of the projection = (426.666…, −426.666…) and
// offset (128, 96): the head-frame point (X, Y) lands on column 128 − 1066.67 X and row
// 96 − 1066.67 Y, so the texture covers 0.24 m on each side.
//
// Caches: the landmark points of the mesh, the measured landmarks of the first view and
// the similarity between them are kept while the model's reference points and its first
// view's reference points stay the same; a newly built model renews them.
//
// Threading: bound to its owner's thread (the head tracker's frame step); no lock.

#include "posekit/headmodel/FaceTextureProjection.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Similarity3D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ov::camera {
class VideoFrame;
}
namespace ov::eod {
class FaceOutputDataV2;
class FaceTextureOutputData;
class HeadOutputDataV2;
} // namespace ov::eod
namespace ov::image {
class ImageBase;
}
namespace RenderedHeadModelPack {
class HeadModelV1;
}

namespace HeadTrackerPack {

class FaceOutputDataGeneratorV2
{
public:
  FaceOutputDataGeneratorV2();

  /// The 38 landmark ids of the output records, sorted (built once per process).
  static const std::vector<std::int32_t>& landmarkIds();

  /// Writes the landmarks of head_model into face and, when texture_wanted, the head is
  /// tracked and it turns between −15° and 30° about the camera's x axis and less than 10°
  /// either way about its y axis (Euler angles z, x, y of the camera-from-head rotation),
  /// the face texture as its sub-record. A texture whose affine fit to the frame fails is
  /// left out.
  /// - requires: a frame with a source image; the first view of the model (when it has
  ///   one) with the landmarks 0 to 7;
  /// - throws "Condition failure: computeSimilarity3D(h_raw_points, h_opt_points,
  ///   _h_opt_sRt_h_raw)" when the two sets of reference points admit no similarity; the
  ///   caches then stay as they were.
  void setFaceOutputData(const ov::camera::VideoFrame& frame,
                         const RenderedHeadModelPack::HeadModelV1& head_model,
                         const ov::eod::HeadOutputDataV2& head, ov::eod::FaceOutputDataV2& face,
                         bool texture_wanted);

  /// One landmark per id: the head-frame point and its texture coordinates.
  /// - requires: "ids.size() == h_points.size()"; ids the face record accepts.
  void addLandmarks(const std::vector<std::int32_t>& ids,
                    const std::vector<ov::vector::dVector3>& h_points,
                    ov::eod::FaceOutputDataV2& face) const;

  int textureCols() const noexcept { return _texture_cols; }
  int textureRows() const noexcept { return _texture_rows; }
  const ov::vector::dVector2& textureScale() const noexcept { return _texture_scale; }
  const ov::vector::dVector2& textureOffset() const noexcept { return _texture_offset; }
  /// The map of the current model's first view into its head frame.
  const ov::projgeom::Similarity3D& rawToModel() const noexcept { return _h_opt_sRt_h_raw; }

private:
  void updateModelCaches(const RenderedHeadModelPack::HeadModelV1& head_model);
  /// The texture record of the frame seen at camera-from-head pose c_RT_h; null when the
  /// affine fit of the texture to the frame fails.
  std::shared_ptr<ov::eod::FaceTextureOutputData>
  extractTexture(const ov::image::ImageBase& image,
                 const RenderedHeadModelPack::HeadModelV1& head_model,
                 const ov::projgeom::dEuclidean3D& c_RT_h) const;

  HeadModelPack::FaceTextureAffineProjection _projection;
  int _texture_cols = 256;
  int _texture_rows = 256;
  ov::vector::dVector2 _texture_scale;
  ov::vector::dVector2 _texture_offset;
  std::vector<ov::vector::dVector3> _h_opt_points;
  std::vector<ov::vector::dVector3> _h_raw_points;
  std::vector<ov::vector::dVector3> _landmark_points;
  std::map<std::int32_t, ov::vector::dVector3> _raw_landmarks;
  ov::projgeom::Similarity3D _h_opt_sRt_h_raw;
};

} // namespace HeadTrackerPack
