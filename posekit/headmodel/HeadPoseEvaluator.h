#pragma once
// HeadTrackerPack::HeadPoseEvaluator: tests one head pose hypothesis of the pose search
// against a frame. It renders the textured head model at the hypothesis, at the finest
// pyramid level where the face is under 60 pixels both ways; picks well-spread,
// high-contrast face vertices that the rendering shows as features; finds each in the
// level image by normalised cross-correlation of a template cut from the rendering; and
// estimates the pose from the matches with the version-2 RANSAC estimator. The score is the
// number of inliers.
//
// The images of the last rendering at each level stay in a level cache. Every setting is
// read when it is used.
//
// Not thread-safe: one search thread uses it. The mesh renderer takes its own locks and
// the renderer's around each rendering.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/headmodel/TrackingFeaturePicking.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace RenderPack {
class Renderer;
}
namespace RenderedHeadModelPack {
class HeadModelV1;
class TexturedMeshRenderer;
} // namespace RenderedHeadModelPack
namespace ov::image {
class ImagePyramid;
}
namespace ov::image::ops::stats {
struct NccWorkspace;
}

namespace HeadTrackerPack {

class SearchStateV2Settings;

class HeadPoseEvaluator
{
public:
  /// The last rendering at one level, every image of the level's size and chain.
  struct CacheItem
  {
    /// Colour channel 0: the textured face, the evenly coloured head, 0 elsewhere.
    ov::image::Image<ov::image::GRAY_8U> rendered;
    /// 3 × 3 Laplacian of rendered, inside a one-pixel border.
    ov::image::Image<ov::image::GRAY_8U> laplacian;
    /// Depth-buffer values, 0 to 1.
    ov::image::Image<ov::image::GRAY_32F> depth;
    /// Non-zero on the textured face; eroded once with a 3 × 3 element.
    ov::image::Image<ov::image::GRAY_8U> mask;
  };
  /// A visible face vertex: its index and where it projects in the level image.
  using VisibleVertex = FeatureCandidate;

  /// Levels for a 640 × 480 source (0 to 2) with three empty cache items, a mesh renderer
  /// without a renderer, and no head model.
  explicit HeadPoseEvaluator(std::shared_ptr<SearchStateV2Settings> settings);
  virtual ~HeadPoseEvaluator();
  HeadPoseEvaluator(const HeadPoseEvaluator&) = delete;
  HeadPoseEvaluator& operator=(const HeadPoseEvaluator&) = delete;

  /// Hands the renderer to the mesh renderer.
  virtual void setRenderer(const std::shared_ptr<RenderPack::Renderer>& renderer);

  /// Gives the model to the mesh renderer (which builds the view textures) and takes the
  /// face mesh's vertices, less the head model mesh's excluded ones, as candidates.
  void setHeadModel(const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model);
  const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& headModel() const noexcept
  {
    return _head_model;
  }
  void setSettings(const std::shared_ptr<SearchStateV2Settings>& settings);
  const std::shared_ptr<SearchStateV2Settings>& settings() const noexcept { return _settings; }

  /// Renders, selects, matches and estimates (poses head to world). True, with the refined
  /// pose and the inlier count written, when the estimation succeeds; false otherwise, the
  /// refined pose untouched and the count 0 once the estimation ran.
  /// - requires (fatal): "_head_model" (a model set).
  bool evaluateHeadPoseHypothesis(const ov::image::ImagePyramid& pyramid,
                                  const ov::projgeom::dEuclidean3D& hypothesis,
                                  ov::projgeom::dEuclidean3D& refined, unsigned& inliers);

  /// The first level at which the face's bounding box at the pose is under 60 source
  /// pixels both ways once shifted right by the level; the last level when there is none.
  unsigned choosePyramidLevel(const ov::image::ImagePyramid& pyramid,
                              const ov::projgeom::dEuclidean3D& pose);

  /// - requires (fatal): "pyramid_level >= _first_level && pyramid_level <= _last_level".
  CacheItem& cacheItem(unsigned pyramid_level);
  const CacheItem& cacheItem(unsigned pyramid_level) const;
  /// The item of the current level.
  const CacheItem& cacheItem() const;

  // ---- The steps of an evaluation, on their own inputs.

  /// The candidates (in their order) whose projection at the hypothesis, truncated, lies in
  /// the depth image less a margin of max(template_size / 2, 3) + 3 pixels (right and
  /// bottom edges outside), and whose camera depth is within 0.005 of the rendered depth
  /// at the nearest pixel.
  static void findVisibleVertices(const std::vector<ov::vector::fVector3>& vertices,
                                  const std::vector<std::uint32_t>& candidates,
                                  const ov::image::Image<ov::image::GRAY_32F>& depth,
                                  const ov::projgeom::dEuclidean3D& hypothesis,
                                  std::int32_t template_size,
                                  const RenderedHeadModelPack::TexturedMeshRenderer& mesh_renderer,
                                  std::vector<VisibleVertex>& visible);
  /// Visits the visible vertices by their Laplacian score (6 × 6 window maximum), highest
  /// first and on equal scores the higher index first, drops those below threshold, and
  /// takes them in passes of separation max_separation, max_separation − 1, … down to
  /// min_separation (strictly farther than it from every feature taken) until
  /// max_num_features. The features, ordered by rounded row and then column, have their
  /// projection as image and template position.
  static std::vector<TrackingFeature>
  selectFeatures(const std::vector<VisibleVertex>& visible,
                 const ov::image::Image<ov::image::GRAY_8U>& laplacian, float threshold,
                 std::int32_t max_num_features, std::int32_t min_separation,
                 std::int32_t max_separation, const std::vector<ov::vector::fVector3>& vertices);

  // ---- State, for the searcher and the tests.
  unsigned firstLevel() const noexcept { return _first_level; }
  unsigned lastLevel() const noexcept { return _last_level; }
  unsigned currentLevel() const noexcept { return _current_level; }
  std::size_t cacheSize() const noexcept { return _cache.size(); }
  const std::vector<std::uint32_t>& candidateVertices() const noexcept { return _candidates; }
  const std::vector<VisibleVertex>& visibleVertices() const noexcept { return _visible; }
  const std::vector<TrackingFeature>& features() const noexcept { return _features; }
  double laplacianMean() const noexcept { return _laplacian_mean; }
  double laplacianDeviation() const noexcept { return _laplacian_deviation; }

private:
  void computeLevels();
  void adaptTo(const ov::vector::iVector2& image_size);
  void matchFeatures(const ov::image::Image<ov::image::GRAY_8U>& level_image,
                     const ov::image::Image<ov::image::GRAY_8U>& rendered);

  std::int32_t _image_width = 640;
  std::int32_t _image_height = 480;
  unsigned _first_level = 0;
  unsigned _last_level = 0;
  unsigned _current_level = 0;
  std::shared_ptr<SearchStateV2Settings> _settings;
  std::vector<CacheItem> _cache;
  std::shared_ptr<RenderedHeadModelPack::TexturedMeshRenderer> _mesh_renderer;
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> _head_model;
  std::vector<std::uint32_t> _candidates;
  double _laplacian_mean = 0.0;
  double _laplacian_deviation = 0.0;
  std::shared_ptr<ov::image::ops::stats::NccWorkspace> _workspace;
  std::vector<VisibleVertex> _visible;
  std::vector<TrackingFeature> _features;
};

} // namespace HeadTrackerPack
