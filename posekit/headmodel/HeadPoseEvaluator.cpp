/*
 * Turns one guessed head pose into a refined pose and an inlier count. evaluateHeadPoseHypothesis
 * drives the work: it fits the level range and cache to the frame size, picks a level, renders
 * there and gives the depth image to findVisibleVertices, whose result selectFeatures thins out
 * and matchFeatures locates in the frame. The steps hand data on through _visible, _features and
 * the level's cache item, which stay readable until a later call overwrites them. A renderer and a
 * head model have to be set first, because the depth comes from the rendering and the candidates
 * from the model.
 */
#include "posekit/headmodel/HeadPoseEvaluator.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/RansacHeadPoseEstimatorV2.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/legacy/VideoLegacySupport.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/proto/ProtoFilter.h"
#include "posekit/image/proto/ProtoMorph.h"
#include "posekit/image/proto/ProtoStats.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/NccMatch.h"
#include "posekit/numerics/CameraMatrix.h"
#include "posekit/rendering/TriMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace HeadTrackerPack {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::fVector3;
using ov::vector::iVector2;

HeadPoseEvaluator::HeadPoseEvaluator(std::shared_ptr<SearchStateV2Settings> settings)
    : _settings(std::move(settings)),
      _mesh_renderer(std::make_shared<RenderedHeadModelPack::TexturedMeshRenderer>()),
      _workspace(ops::stats::makeNccWorkspace())
{
  // Works on the default image size and has to run before the resize, which takes its count from
  // the levels.
  computeLevels();
  _cache.resize(_last_level - _first_level + 1);
}

HeadPoseEvaluator::~HeadPoseEvaluator() = default;

void HeadPoseEvaluator::setRenderer(const std::shared_ptr<RenderPack::Renderer>& renderer)
{
  _mesh_renderer->setRenderer(renderer);
}

void HeadPoseEvaluator::setHeadModel(
    const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model)
{
  _head_model = head_model;
  _mesh_renderer->setHeadModel(head_model);
  // The candidates are indices into this model's face vertices, so they are rebuilt with each
  // model; findVisibleVertices looks them up with at(), which throws for an index past the end.
  _candidates = HeadTrackerPack::candidateVertices(
      head_model->mesh()->faceMesh()->vertices().size(),
                                  RenderPack::HeadModelMesh::trackingVertexIds());
}

void HeadPoseEvaluator::setSettings(const std::shared_ptr<SearchStateV2Settings>& settings)
{
  _settings = settings;
}

// Halves the image size while both sides exceed 200, adding a level each time. For 640 × 480 it
// passes 320 × 240 and stops at 160 × 120, so the last level is 2; an image with a side of 200 or
// less has level 0 alone. The current level falls back to 0, which stays valid for any size.
void HeadPoseEvaluator::computeLevels()
{
  std::int32_t w = _image_width, h = _image_height;
  _first_level = _last_level = 0;
  while (w > 200 && h > 200) {
    ++_last_level;
    w /= 2;
    h /= 2;
  }
  _current_level = 0;
}

void HeadPoseEvaluator::adaptTo(const iVector2& image_size)
{
  if (image_size.x() == _image_width && image_size.y() == _image_height)
    return;
  _image_width = image_size.x();
  _image_height = image_size.y();
  computeLevels();
  // Items that survive the resize keep images of the former size, which is why the evaluation
  // compares the Laplacian's size with the rendering's before reusing it.
  _cache.resize(_last_level - _first_level + 1);
}

HeadPoseEvaluator::CacheItem& HeadPoseEvaluator::cacheItem(unsigned pyramid_level)
{
  DEBUG_PRECONDITION(pyramid_level >= _first_level && pyramid_level <= _last_level);
  return _cache[pyramid_level - _first_level];
}

const HeadPoseEvaluator::CacheItem& HeadPoseEvaluator::cacheItem(unsigned pyramid_level) const
{
  DEBUG_PRECONDITION(pyramid_level >= _first_level && pyramid_level <= _last_level);
  return _cache[pyramid_level - _first_level];
}

const HeadPoseEvaluator::CacheItem& HeadPoseEvaluator::cacheItem() const
{
  return cacheItem(_current_level);
}

// Uses the level range of the size last given to adaptTo, not that of the pyramid passed in, so an
// evaluation adapts first. A face box of 200 × 150 gives 100 × 75 at level 1 and 50 × 37 at level
// 2, so level 2 is chosen.
unsigned HeadPoseEvaluator::choosePyramidLevel(const ImagePyramid& pyramid, const dEuclidean3D& pose)
{
  DEBUG_PRECONDITION(_mesh_renderer);
  const iRect2D face = _mesh_renderer->faceBoundingRect(pyramid.sourceImage()->transformChain(), pose);
  for (unsigned l = _first_level; l <= _last_level; ++l)
    if ((face.cols() >> l) < 60 && (face.rows() >> l) < 60)
      return l;
  return _last_level;
}

void HeadPoseEvaluator::findVisibleVertices(
    const std::vector<fVector3>& vertices, const std::vector<std::uint32_t>& candidates,
    const Image<GRAY_32F>& depth, const dEuclidean3D& hypothesis, std::int32_t template_size,
    const RenderedHeadModelPack::TexturedMeshRenderer& mesh_renderer,
    std::vector<VisibleVertex>& visible)
{
  visible.clear();
  // The margin leaves room for half a template or half of a six-pixel window, whichever is larger,
  // plus three pixels. A template size of 10 gives 5 + 3 = 8, so a 160-pixel-wide image accepts
  // truncated columns 8 to 151.
  const std::int32_t m = std::max(template_size / 2, 6 / 2) + 3;
  const iRect2D valid(m, m, depth.cols() - 2 * m, depth.rows() - 2 * m);
  const coords::ImageTransformChain& chain = depth.transformChain();
  // The hypothesis maps head to world; combined with the chain's camera pose it takes vertices
  // straight to camera coordinates, where z can be compared with the rendered depth.
  const dEuclidean3D c_RT_h = coords::worldToCameraPose(chain, hypothesis);
  for (const std::uint32_t index : candidates) {
    const fVector3& v = vertices.at(index);
    const dVector3 h(v.x(), v.y(), v.z());
    const dVector3 c = c_RT_h.transformPoint(h);
    const dVector2 p = chain.p_from_c(c);
    const double tx = std::trunc(p.x()), ty = std::trunc(p.y());
    // Written as a negated acceptance test so that a NaN projection, for which each comparison is
    // false, is skipped and never converted to an integer below.
    if (!(tx >= valid.x() && tx < valid.x() + valid.cols() && ty >= valid.y() &&
          ty < valid.y() + valid.rows()))
      continue;
    // Rounding can land one pixel beyond the range tested by truncation, as 151.7 passes as 151
    // but reads column 152; the margin keeps that read inside the image.
    const auto dx = static_cast<std::int32_t>(std::nearbyint(p.x()));
    const auto dy = static_cast<std::int32_t>(std::nearbyint(p.y()));
    const float d = reinterpret_cast<const float*>(depth.rowPointer(dy))[dx];
    const double z = mesh_renderer.linearDepth(d);
    // A vertex hidden behind a nearer part of the head has a camera depth larger than the rendered
    // surface at its pixel, so it fails this comparison.
    if (std::fabs(c.z() - z) < 0.005)
      visible.push_back({index, static_cast<float>(p.x()), static_cast<float>(p.y())});
  }
}

std::vector<TrackingFeature> HeadPoseEvaluator::selectFeatures(
    const std::vector<VisibleVertex>& visible, const Image<GRAY_8U>& laplacian, float threshold,
    std::int32_t max_num_features, std::int32_t min_separation, std::int32_t max_separation,
    const std::vector<fVector3>& vertices)
{
  struct Scored
  {
    float score;
    // Position in visible, not the mesh vertex index.
    std::size_t index;
  };
  std::vector<Scored> scored;
  scored.reserve(visible.size());
  for (std::size_t i = 0; i < visible.size(); ++i)
    scored.push_back({static_cast<float>(windowMaximum(laplacian, visible[i].x, visible[i].y)), i});
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    // Breaking ties by index makes the order total, so std::sort, which is not stable, still gives
    // the same result for the same input.
    return a.score != b.score ? a.score > b.score : a.index > b.index;
  });
  std::vector<FeatureCandidate> ordered;
  ordered.reserve(scored.size());
  for (const Scored& s : scored)
    ordered.push_back(visible[s.index]);

  std::vector<TrackingFeature> features =
      pickFeatures(ordered, laplacian, threshold, max_num_features, static_cast<float>(min_separation),
                   static_cast<float>(max_separation), vertices);
  // The search in the frame starts where the hypothesis puts the feature, so both positions begin
  // equal.
  for (TrackingFeature& f : features)
    f.projected = f.rendered;
  // Rows are compared after rounding, so features on the same pixel row run left to right: (50,
  // 10.4) and (20, 9.6) both round to row 10, and the one at column 20 comes first. Rounding never
  // reverses two y values, which keeps the ordering consistent.
  std::stable_sort(features.begin(), features.end(), [](const TrackingFeature& a, const TrackingFeature& b) {
    const float ra = std::nearbyint(a.projected.y()), rb = std::nearbyint(b.projected.y());
    return ra != rb ? a.projected.y() < b.projected.y() : a.projected.x() < b.projected.x();
  });
  return features;
}

// Cuts a template around f.rendered in the rendering and searches for it around f.projected in the
// level image. Both images must belong to the same level, since the two positions are used in
// pixels without rescaling.
void HeadPoseEvaluator::matchFeatures(const Image<GRAY_8U>& level_image, const Image<GRAY_8U>& rendered)
{
  const std::int32_t search = _settings->searchSize().value();
  const std::int32_t tpl = _settings->templateSize().value();
  const coords::ImageTransformChain& chain = level_image.transformChain();
  for (TrackingFeature& f : _features) {
    ops::stats::NccMatchResult result;
    const int status = ops::stats::nccMatch(
        level_image, iVector2(search, search), rendered, iVector2(tpl, tpl),
        dVector2(f.projected.x(), f.projected.y()), dVector2(f.rendered.x(), f.rendered.y()), result,
        false, _workspace);
    // A failed match keeps its place in the list but loses its location, so _features retains its
    // length and order.
    if (status != 0) {
      f.clearLocation();
      continue;
    }
    // The matcher answers in level pixels; the chain converts the position before it is stored, so
    // located is not directly comparable with projected or rendered.
    const dVector2 l = chain.l_from_p(result.position);
    f.located = ov::vector::fVector2(static_cast<float>(l.x()), static_cast<float>(l.y()));
    f.location_score = result.score;
  }
}

bool HeadPoseEvaluator::evaluateHeadPoseHypothesis(const ImagePyramid& pyramid,
                                                   const dEuclidean3D& hypothesis,
                                                   dEuclidean3D& refined, unsigned& inliers)
{
  DEBUG_PRECONDITION(_mesh_renderer);
  DEBUG_PRECONDITION(_head_model);
  // Has to come before the level is chosen and the cache item fetched: it may change the level
  // range and reallocate the cache, which would leave the item reference dangling.
  adaptTo(pyramid.sourceImageSize());
  const unsigned level = choosePyramidLevel(pyramid, hypothesis);
  _current_level = level;
  const ConstImagePtr<GRAY_8U> level_image = pyramid.grayImageAtLevel(static_cast<int>(level));
  CacheItem& item = cacheItem(level);
  const coords::ImageTransformChain& chain = level_image->transformChain();

  const int view = _mesh_renderer->chooseModel(chain, hypothesis);
  _mesh_renderer->render(*level_image, hypothesis, view, item.rendered, item.mask, item.depth);
  const std::vector<fVector3>& vertices = _head_model->mesh()->faceMesh()->vertices();
  findVisibleVertices(vertices, _candidates, item.depth, hypothesis,
                      _settings->templateSize().value(), *_mesh_renderer, _visible);

  const iRect2D inner(1, 1, item.mask.cols() - 2, item.mask.rows() - 2);
  // Shrinks the mask by a pixel so that the statistics below leave out the strong Laplacian
  // response along the face's outline, where the rendering changes abruptly.
  ops::morph::proto::erode3x3(item.mask, inner);
  // The filter writes the inner rectangle only, so a newly sized image is zeroed once and its
  // one-pixel border then stays 0.
  if (item.laplacian.size() != item.rendered.size()) {
    item.laplacian.resize(item.rendered.size());
    ops::create::set<GRAY_8U>(0, item.laplacian);
  }
  item.laplacian.setImageTransformChain(chain);
  ops::filter::proto::filterLaplace(item.rendered, inner, ops::proto::MaskSize::mskSize3x3(),
                                    item.laplacian, inner);
  const auto [mean, deviation] =
      ops::stats::proto::meanStdDev(item.laplacian, inner, item.mask, inner);
  _laplacian_mean = mean;
  _laplacian_deviation = deviation;

  // The threshold adapts to the contrast of the rendered face: with a mean of 12, a deviation of
  // 20 and an edge setting of 0.5 it is 0.5 · 20 + 12 = 22.
  const float threshold =
      static_cast<float>(_settings->edgeThreshold().value() * _laplacian_deviation + _laplacian_mean);
  _features = selectFeatures(_visible, item.laplacian, threshold, _settings->maxNumFeatures().value(),
                             _settings->minFeatureSeparation().value(),
                             _settings->maxFeatureSeparation().value(), vertices);
  matchFeatures(*level_image, item.rendered);

  const float ransac_threshold = _settings->ransacThreshold().value();
  const float correlation_threshold = _settings->correlationThreshold().value();
  RansacHeadPoseEstimatorV2 estimator(correlation_threshold, ransac_threshold);
  // Cleared before the estimation so that a failed one reports no support.
  inliers = 0;
  const ov::projgeom::CameraMatrix camera = VideoLegacySupport::u_P_w(chain);
  if (!estimator.estimate(camera, _features))
    return false;
  refined = estimator.pose();
  estimator.markInliers(_features, 0.0f);
  inliers = static_cast<unsigned>(
      std::count_if(_features.begin(), _features.end(), [](const TrackingFeature& f) { return f.inlier; }));
  return true;
}

} // namespace HeadTrackerPack
