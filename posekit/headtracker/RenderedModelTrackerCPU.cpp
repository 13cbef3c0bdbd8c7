/*
 * Tracks a rendered head model in a video frame on the CPU. track picks the pyramid level and the
 * model view and hands both to work, which takes features from the cache or from a fresh
 * rendering, locates them in the level image and fits a pose that separates inliers from the rest.
 * The results stay in members that the accessors read under the same lock, and the frame, level
 * and view of one call steer the next one.
 */
#include "posekit/headtracker/RenderedModelTrackerCPU.h"

#include "platform/openmp/OpenMpRuntime.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/headmodel/BackgroundEstimator.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"
#include "posekit/headmodel/RansacHeadPoseEstimatorV3.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/TrackingFeaturesCache.h"
#include "posekit/headmodel/TrackingFeaturesExtractor.h"
#include "posekit/headmodel/TrackingFeaturesLocator.h"
#include "posekit/headmodel/TrackingThreadCounts.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/legacy/VideoLegacySupport.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/numerics/CameraMatrix.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"

#include <algorithm>
#include <cmath>

// One profiled region for the work, one inside it for each of its steps.
#define CPU_TRACKER_WORK_REGION(region, step)                                                      \
  OV_PROFILE_CODE_REGION(region, "zezarededuzuzi!renderedmodeltrackercpu!RenderedModelTrackerCPU::work!" step)

namespace HeadTrackerPack {

using namespace ov::image;
using ov::projgeom::dEuclidean3D;
using ov::vector::iVector2;

namespace {

/// Widens the setting to [0, processors], gives it the count's value and ties the slot to it.
void tieThreadCount(Property::ParamInt& parameter, const ov_ks_fsv2::OpenMpThreadCount& count,
                    ov::pattern::signalslot::Slot<void()>& slot)
{
  // The upper bound takes in the count already requested, so that setValue can keep it: with 8
  // processors and a requested count of 12 the range becomes 0 to 12. The slot is connected last,
  // so adopting the count does not call it.
  parameter.setRange(0, std::max(::platform::openmp::numProcessors(), count.requested()), false);
  parameter.setValue(count.requested());
  parameter.valueChanged().connect(slot, ov::pattern::signalslot::policy::DirectConnection());
}

void copyInto(const Property::ParamInt& parameter, ov_ks_fsv2::OpenMpThreadCount& count)
{
  // A negative value leaves the process-wide count as it was; 0 is passed on like any other count.
  const int value = parameter.value();
  if (value >= 0)
    count.setRequested(value);
}

} // namespace

RenderedModelTrackerCPU::RenderedModelTrackerCPU(std::shared_ptr<RdHeadTrackerSettings> settings)
    : RenderedHeadModelTracker(std::move(settings)),
      _features_cache(std::make_unique<TrackingFeaturesCache>(1)),
      _features_extractor(std::make_unique<TrackingFeaturesExtractor>()),
      _features_locator(std::make_unique<TrackingFeaturesLocator>()),
      _background_estimator(std::make_unique<BackgroundEstimator>()),
      _omp_feature_locations_slot(this, &RenderedModelTrackerCPU::onOmpFeatureLocations),
      _omp_features_motion_slot(this, &RenderedModelTrackerCPU::onOmpFeaturesMotion),
      _omp_candidate_vertices_slot(this, &RenderedModelTrackerCPU::onOmpCandidateVertices),
      _omp_ransac_minimise_slot(this, &RenderedModelTrackerCPU::onOmpRansacMinimise)
{
  auto renderer = std::make_shared<RenderPack::Renderer_OpenGL_1_1>();
  renderer->setAutoRegistration(true);
  setRenderer(renderer);

  RdHeadTrackerSettings& s = *_settings;
  tieThreadCount(s.ompThreadsFeatureLocations(), omp_threads_feature_locations,
                 _omp_feature_locations_slot);
  tieThreadCount(s.ompThreadsFeaturesMotion(), omp_threads_features_motion,
                 _omp_features_motion_slot);
  tieThreadCount(s.ompThreadsCandidateVertices(), omp_threads_find_candidate_vertices,
                 _omp_candidate_vertices_slot);
  tieThreadCount(s.ompThreadsRansacMinimise(), omp_threads_ransac_minimise,
                 _omp_ransac_minimise_slot);
}

// The slots disconnect themselves as the members go, before the estimators and the base.
RenderedModelTrackerCPU::~RenderedModelTrackerCPU() = default;

void RenderedModelTrackerCPU::onOmpFeatureLocations()
{
  copyInto(_settings->ompThreadsFeatureLocations(), omp_threads_feature_locations);
}
void RenderedModelTrackerCPU::onOmpFeaturesMotion()
{
  copyInto(_settings->ompThreadsFeaturesMotion(), omp_threads_features_motion);
}
void RenderedModelTrackerCPU::onOmpCandidateVertices()
{
  copyInto(_settings->ompThreadsCandidateVertices(), omp_threads_find_candidate_vertices);
}
void RenderedModelTrackerCPU::onOmpRansacMinimise()
{
  copyInto(_settings->ompThreadsRansacMinimise(), omp_threads_ransac_minimise);
}

void RenderedModelTrackerCPU::reset()
{
  ov::thread::Lock lock(_mutex);
  RenderedHeadModelTracker::reset();
  // Without a last frame the next track call measures no feature motion, and without a last level
  // it chooses the pyramid level with no earlier choice to go by.
  _last_frame.reset();
  _tracking_features.clear();
  _inlier_features.clear();
  _last_pyramid_level.reset();
  _ransac_pose.reset();
  _predicted_camera_pose.reset();
  _model_index = 0;
  *_background_estimator = BackgroundEstimator();
  _search_window_size = {0, 0};
}

void RenderedModelTrackerCPU::setHeadModel(
    const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model)
{
  ov::thread::Lock lock(_mutex);
  RenderedHeadModelTracker::setHeadModel(head_model);
  // Features and background were measured on the old model, and the view index refers to its
  // views, so none of them may outlive it. The last frame and level stay, so transformChain keeps
  // answering.
  _tracking_features.clear();
  _inlier_features.clear();
  *_background_estimator = BackgroundEstimator();
  _model_index = 0;
  _features_cache->setHeadModel(head_model);
  _features_extractor->setHeadModel(head_model);
}

void RenderedModelTrackerCPU::track(const std::shared_ptr<CameraPack::VideoFrame>& frame,
                                    const dEuclidean3D& previous_pose,
                                    const dEuclidean3D& predicted_pose)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(frame);
  const ImagePyramid& pyramid = frame->sourceImage();
  // The level follows from the predicted pose, where the head is expected in this frame, while the
  // view follows from the previous pose, near which the model is rendered.
  const std::int32_t level = computePyramidLevel(pyramid, predicted_pose, _last_pyramid_level);
  const ConstImagePtr<GRAY_8U> level_image = pyramid.grayImageAtLevel(level);
  std::shared_ptr<CacheItem>& item = _cache[level];
  if (!item)
    item = std::make_shared<CacheItem>();
  int view = _textured_mesh_renderer->chooseModelWithHysteresis(
      level_image->transformChain(), previous_pose, static_cast<unsigned>(_model_index));

  work(level, *level_image, *item, previous_pose, predicted_pose, view);

  // These are replaced after work has run, because work still reads _last_frame as the frame
  // before this one; set earlier, the motion step would compare the frame with itself.
  _last_pyramid_level = level;
  _model_index = view;
  _last_frame = frame;
}

void RenderedModelTrackerCPU::work(std::int32_t level,
                                   const Image<GRAY_8U>& level_image, CacheItem& item,
                                   const dEuclidean3D& previous_pose,
                                   const dEuclidean3D& predicted_pose, int& view)
{
  CPU_TRACKER_WORK_REGION(profiled, "");
  RdHeadTrackerSettings& s = *_settings;
  const coords::ImageTransformChain& chain = level_image.transformChain();

  // The render pose, and both poses in the camera coordinates of the level image.
  const dEuclidean3D render_pose = dampVerticalRotation(previous_pose);
  const dEuclidean3D c_render_pose = coords::worldToCameraPose(chain, render_pose);
  _predicted_camera_pose = coords::worldToCameraPose(chain, predicted_pose);

  auto extraction = std::make_shared<TrackingFeaturesExtractionSettings>(s);

  CPU_TRACKER_WORK_REGION(cached_step, "extract_cached_features");
  const std::int32_t cache_size = s.maxTrackingFeaturesCacheSize().value();
  if (cache_size != _features_cache->maxSize())
    _features_cache->setMaxSize(cache_size);
  // The lookup takes what the features depend on: extraction settings, level and render pose. A
  // hit saves both the rendering and the extraction and leaves item.depth untouched.
  std::shared_ptr<const TrackingFeatures> features = _features_cache->trackingFeatures(
      *extraction, level, c_render_pose, item.rendered, item.mask);
  cached_step.end();

  // p is the number of level-image pixels per millimetre at the head's distance: a pixel scale of
  // 1500 gives 1.5. The extraction, the search window and the inlier threshold use it.
  const double p = HeadPoseMinimizer::pixelScale(chain, c_render_pose.translation()) / 1000.0;

  if (features) {
    // Cached features belong to the view they were extracted from, which may differ from the one
    // track chose. Writing it back through the reference keeps _model_index in step.
    view = features->view_index;
  } else {
    CPU_TRACKER_WORK_REGION(render_step, "render_image");
    _textured_mesh_renderer->render(level_image, render_pose, view, item.rendered, item.mask,
                                    item.depth);
    render_step.end();
    CPU_TRACKER_WORK_REGION(extract_step, "extract_features");
    std::shared_ptr<TrackingFeatures> extracted = _features_extractor->extract(
        level, p, item.rendered, item.depth, c_render_pose, view, *_textured_mesh_renderer,
        *extraction, item.mask);
    if (extracted) {
      _features_cache->insert(extracted, extraction);
      features = extracted;
    }
  }
  if (!features) {
    // Emptying the inliers makes brightness return its default instead of averaging squares left
    // from an earlier frame.
    _inlier_features.clear();
    return;
  }

  CPU_TRACKER_WORK_REGION(background_step, "compute_background");
  _background_estimator->renderBackground(level, *_predicted_camera_pose, level_image,
                                          features->crop, features->pose, item.mask,
                                          item.rendered);
  background_step.end();

  CPU_TRACKER_WORK_REGION(locations_step, "compute_feature_locations");
  const std::int32_t tpl = s.templateSize().value();
  // The window is the search distance in pixels plus one template, with the fraction cut off. With
  // 30 mm, p = 1.5 and an 11 pixel template it measures 45 + 11 = 56 pixels a side.
  const auto w = static_cast<std::int32_t>(s.searchSizeMm().value() * p + tpl);
  _search_window_size = {w, w};
  _features_locator->computeFeatureLocations(item.rendered, level_image, level, features,
                                             iVector2(tpl, tpl), iVector2(w, w),
                                             *_predicted_camera_pose, _tracking_features);
  locations_step.end();

  CPU_TRACKER_WORK_REGION(ransac_step, "ransac_pose");
  RansacHeadPoseEstimatorV3::Settings ransac;
  ransac.correlationThreshold = s.correlationThreshold().value();
  // The threshold is scaled to level pixels and then by 2^level to those of the full-size image: 2
  // mm at p = 1.5 on level 2 gives 2 * 1.5 * 4 = 12 pixels.
  ransac.inlierThreshold = s.ransacThresholdMm().value() * p * std::ldexp(1.0, level);
  ransac.maxSamples = s.maxRansacSamples().value();
  ransac.adaptive = s.adaptiveRansac().value();
  ransac.confidence = s.ransacConfidenceThreshold().value();
  RansacHeadPoseEstimatorV3 estimator(ransac);
  const bool found = estimator.estimate(VideoLegacySupport::u_P_w(chain), _tracking_features);
  if (found) {
    estimator.markInliers(_tracking_features, 0.0);
    _ransac_pose = estimator.pose();
  } else {
    // A failed estimate must not leave the pose of an earlier frame behind for ransacPose.
    _ransac_pose.reset();
  }
  ransac_step.end();

  if (found && _last_frame) {
    CPU_TRACKER_WORK_REGION(motion_step, "compute_motion");
    // The last frame is read at the present level, even if it was tracked at another one, so that
    // both images have the same scale. Its pose goes through its own transform chain, as the two
    // frames' chains need not agree.
    const ConstImagePtr<GRAY_8U> last_image = _last_frame->sourceImage().grayImageAtLevel(level);
    const dEuclidean3D c_previous =
        coords::worldToCameraPose(last_image->transformChain(), previous_pose);
    _features_locator->computeFeaturesMotion(c_previous, level_image, *last_image,
                                             iVector2(16, 16), iVector2(9, 9), _tracking_features);
  }

  // The inliers are copied after the motion step, so that the copies include its results. When no
  // pose was found the list stays empty, whatever the flags say.
  _inlier_features.clear();
  if (found)
    std::copy_if(_tracking_features.begin(), _tracking_features.end(),
                 std::back_inserter(_inlier_features),
                 [](const TrackingFeature& f) { return f.inlier; });
}

HeadModelTracker::DebugImages RenderedModelTrackerCPU::debugImages() const
{
  ov::thread::Lock lock(_mutex);
  DebugImages images;
  if (!_last_pyramid_level)
    return images;
  const auto it = _cache.find(*_last_pyramid_level);
  if (it == _cache.end())
    return images;
  const CacheItem& item = *it->second;
  images["Rendered Image"] = std::make_shared<Image<GRAY_8U>>(item.rendered);
  auto depth = std::make_shared<Image<GRAY_8U>>(item.rendered.size());
  // With differing sizes, reading the depth by the rendered image's coordinates could run past its
  // rows, so it is skipped. Values are clamped to 0 to 1 and the fraction is cut off: 0.5 becomes
  // 127.
  if (item.depth.size() == item.rendered.size()) {
    for (std::int32_t y = 0; y < depth->rows(); ++y) {
      const auto* d = reinterpret_cast<const float*>(item.depth.rowPointer(y));
      std::uint8_t* out = depth->rowPointer(y);
      for (std::int32_t x = 0; x < depth->cols(); ++x)
        out[x] = static_cast<std::uint8_t>(std::clamp(d[x], 0.0f, 1.0f) * 255.0f);
    }
  }
  images["Depth Buffer"] = depth;
  // The returned pointer shares ownership of the whole background item, so the item lives as long
  // as the caller holds the image.
  if (const auto background = _background_estimator->item(*_last_pyramid_level))
    images["Background Estimate"] =
        std::shared_ptr<ImageBase>(background, const_cast<Image<GRAY_8U>*>(&background->background));
  return images;
}

coords::ImageTransformChain RenderedModelTrackerCPU::transformChain() const
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(_last_frame);
  DEBUG_PRECONDITION(_last_pyramid_level);
  return _last_frame->sourceImage().grayImageAtLevel(*_last_pyramid_level)->transformChain();
}

std::pair<std::int32_t, std::int32_t> RenderedModelTrackerCPU::searchWindowSize() const
{
  ov::thread::Lock lock(_mutex);
  return _search_window_size;
}

std::vector<TrackingFeature> RenderedModelTrackerCPU::trackingFeatures() const
{
  ov::thread::Lock lock(_mutex);
  return _tracking_features;
}

std::size_t RenderedModelTrackerCPU::numTrackingFeatures() const
{
  ov::thread::Lock lock(_mutex);
  return _tracking_features.size();
}

std::vector<TrackingFeature> RenderedModelTrackerCPU::inlierFeatures() const
{
  ov::thread::Lock lock(_mutex);
  return _inlier_features;
}

std::size_t RenderedModelTrackerCPU::numInlierFeatures() const
{
  ov::thread::Lock lock(_mutex);
  return _inlier_features.size();
}

std::optional<dEuclidean3D> RenderedModelTrackerCPU::ransacPose() const
{
  ov::thread::Lock lock(_mutex);
  return _ransac_pose;
}

std::optional<std::int32_t> RenderedModelTrackerCPU::lastPyramidLevel() const
{
  ov::thread::Lock lock(_mutex);
  return _last_pyramid_level;
}

double RenderedModelTrackerCPU::brightness() const
{
  ov::thread::Lock lock(_mutex);
  if (!_last_frame || _inlier_features.empty())
    return 128.0;
  DEBUG_CONDITION(_last_pyramid_level);
  const auto cache_item = _cache.find(*_last_pyramid_level);
  DEBUG_CONDITION(cache_item!=_cache.end());

  const ConstImagePtr<GRAY_8U> image = _last_frame->sourceImage().grayImageAtLevel(*_last_pyramid_level);
  // The level's mask image serves as scratch space, so its former content is lost although the
  // method is const; the lock keeps track from using it meanwhile.
  Image<GRAY_8U>& mask = cache_item->second->mask;
  mask.resize(image->size());
  for (std::int32_t y = 0; y < mask.rows(); ++y)
    std::fill_n(mask.rowPointer(y), mask.cols(), std::uint8_t{0});
  const std::int32_t tpl = _settings->templateSize().value();
  const coords::ImageTransformChain& chain = image->transformChain();
  // Each inlier's template square is painted into the mask and the marked pixels are averaged
  // afterwards, so pixels shared by overlapping squares count once: two 11 pixel squares one
  // column apart give 132 pixels, not 242.
  for (const TrackingFeature& f : _inlier_features) {
    const ov::vector::dVector2 c = chain.p_from_l(ov::vector::dVector2(f.located.x(), f.located.y()));
    // With an 11 pixel template and a centre at 20 the square covers 15 to 25. The loop limits cut
    // off what lies beyond the image border.
    const auto x0 = static_cast<std::int32_t>(std::lround(c.x())) - tpl / 2;
    const auto y0 = static_cast<std::int32_t>(std::lround(c.y())) - tpl / 2;
    for (std::int32_t y = std::max(y0, 0); y < std::min(y0 + tpl, mask.rows()); ++y)
      for (std::int32_t x = std::max(x0, 0); x < std::min(x0 + tpl, mask.cols()); ++x)
        mask.rowPointer(y)[x] = 255;
  }
  double sum = 0.0;
  std::size_t n = 0;
  for (std::int32_t y = 0; y < mask.rows(); ++y) {
    const std::uint8_t* m = mask.rowPointer(y);
    const std::uint8_t* g = image->rowPointer(y);
    for (std::int32_t x = 0; x < mask.cols(); ++x)
      if (m[x] == 255) {
        sum += g[x];
        ++n;
      }
  }
  // No pixel is marked when the squares all lie outside the image; the default then avoids a
  // division by zero.
  return n == 0 ? 128.0 : sum / static_cast<double>(n);
}

} // namespace HeadTrackerPack
