// The steps of one job of the GPU tracker's worker: rendering into buffer objects the
// device maps, feature extraction, the template source, correlation, RANSAC, motion and
// brightness.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/gpu/AsyncOperation.h"
#include "posekit/gpu/ImageKernel.h"
#include "posekit/gpu/ListKernel.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/NccKernel.h"
#include "posekit/gpu/RansacKernel.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/VectorKernel.h"
#include "posekit/headmodel/BackgroundEstimatorCUDA.h"
#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/RenderTarget.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/TrackingFeatures.h"
#include "posekit/headmodel/TrackingFeaturesCache.h"
#include "posekit/headmodel/TrackingFeaturesExtractorCUDA.h"
#include "posekit/headtracker/RenderedModelTrackerCUDAWorker.h"
#include "posekit/headtracker/detail/CudaWorkerBuffers.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"

#include <cmath>

namespace HeadTrackerPack {

using Worker = RenderedModelTrackerCUDA::WorkerThread;
using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using ov::geom::iRect2D;
using ov::image::coords::ImageTransformChain;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::fVector2;
using ov::vector::iVector2;
namespace ic = ov::image;

namespace {

/// What the job reads of its tracker, taken once at its start.
struct JobContext
{
  std::shared_ptr<RdHeadTrackerSettings> settings;
  std::shared_ptr<RenderedHeadModelPack::TexturedMeshRenderer> mesh_renderer;
  std::shared_ptr<RenderTarget> target;
  // Picks the depth format in extractTrackingFeatures: true means GRAY_16U at 2 bytes per pixel,
  // false GRAY_32F at 4.
  bool short_depth = false;
};

// Points at the context on runJob's stack, so it is set only while a job runs on this thread. The
// steps dereference it unchecked and must be called from within runJob.
thread_local JobContext* t_context = nullptr;

// The source location carries this helper's own line, so the function argument is what tells the
// callers apart in the error.
[[noreturn]] void throwNotAffine(const char* function)
{
  throw ov::exception::TransformException(
      ov::string::String("Only affine tranforms are supported for now"),
      ov::exception::SourceLocation(__LINE__, ov::string::String("renderedmodeltrackercudaworkerthread"),
                                    ov::string::String(function)));
}

} // namespace

// Puts x = M u into the quadratic q0 x² + q1 xy + q2 y², using the upper left 2x2 part of M, and
// turns the new coefficients A, B, C into three covariance terms. With M the identity and q = {-2,
// 0, -4}, A is -2, B is 0, C is -4 and D is -32, which gives {0.5, 0, 0.25}. Fewer than three
// coefficients give no value.
std::optional<std::array<double, 3>> Worker::peakCovariance(const ov::matrix::dMatrix3x3& M,
                                                           const std::vector<double>& q)
{
  if (q.size() < 3)
    return std::nullopt;
  const double m00 = M(0, 0), m01 = M(0, 1), m10 = M(1, 0), m11 = M(1, 1);
  const double A = q[0] * m00 * m00 + q[1] * m00 * m10 + q[2] * m10 * m10;
  const double B = 2.0 * (q[0] * m00 * m01 + q[2] * m10 * m11) + q[1] * (m01 * m10 + m11 * m00);
  const double C = q[0] * m01 * m01 + q[1] * m01 * m11 + q[2] * m11 * m11;
  const double D = B * B - 4.0 * A * C;
  // A negative D means 4AC exceeds B², so A and C are nonzero with the same sign and the divisions
  // below are defined. Saddles, ridges, flat fits and NaN or infinite input end here.
  if (!std::isfinite(D) || !(D < 0.0))
    return std::nullopt;
  return std::array<double, 3>{-1.0 / A, B / (2.0 * A * C), -1.0 / C};
}

// Builds the matrix by probing the pose: the first three columns are the rotated unit axes, the
// last is the image of the origin. It therefore does not depend on how the pose stores its
// rotation.
ov::matrix::dMatrix3x4 Worker::toMatrix3x4(const dEuclidean3D& pose)
{
  ov::matrix::dMatrix3x4 m;
  const dVector3 o = pose.transformPoint(dVector3(0.0, 0.0, 0.0));
  for (int c = 0; c < 3; ++c) {
    const dVector3 axis = pose.rotation().rotate(dVector3(c == 0, c == 1, c == 2));
    for (int r = 0; r < 3; ++r)
      m(r, c) = axis[r];
  }
  for (int r = 0; r < 3; ++r)
    m(r, 3) = o[r];
  return m;
}

// The comparison is exact and expects a normalised matrix: a bottom row of 0 0 2 is refused as
// well as a true perspective one. peakCovariance reads only the 2x2 part, which describes the
// mapping everywhere only when it is affine.
ov::matrix::dMatrix3x3 Worker::affineLensFromPixel(const ImageTransformChain& chain, const char* function)
{
  const ov::matrix::dMatrix3x3 M = chain.l_H_p().forwardHomography();
  if (M(2, 0) != 0.0 || M(2, 1) != 0.0 || M(2, 2) != 1.0)
    throwNotAffine(function);
  return M;
}

// Appends to inliers without clearing it; ransacPose empties the list beforehand. Entries of -1
// and indices beyond the features are skipped.
void Worker::takeInliers(const std::vector<std::int32_t>& list, std::vector<TrackedFeature>& features,
                         std::vector<TrackedFeature>& inliers)
{
  for (const std::int32_t i : list) {
    if (i == -1 || i < 0 || static_cast<std::size_t>(i) >= features.size())
      continue;
    // The flag is set before the copy so that the entry in inliers carries it too.
    features[static_cast<std::size_t>(i)].inlier = true;
    inliers.push_back(features[static_cast<std::size_t>(i)]);
  }
}

// Averages the per-template means. The division by the area is an integer one: with a template
// size of 10, sums of 12850 and 6400 give 128 and 64, hence 96. The template size must not be
// zero.
double Worker::templateBrightness(const std::vector<std::uint32_t>& sums, std::int32_t template_size)
{
  if (sums.empty())
    return 128.0;
  const auto area = static_cast<std::uint32_t>(template_size * template_size);
  double total = 0.0;
  for (const std::uint32_t s : sums)
    total += static_cast<double>(s / area);
  return total / static_cast<double>(sums.size());
}

// Runs the steps in a fixed order: processJob fills the features and queues the search, ransacPose
// waits for it and picks the inliers, computeMotion follows those inliers, and measureBrightness
// reads the template sums the search left behind.
void Worker::runJob(const Job& job)
{
  JobContext context{_tracker.settings(), _tracker.texturedMeshRenderer(),
                     _tracker.renderTarget(job.size), _tracker.usesShortDepth()};
  t_context = &context;
  // Declared after context and so destroyed before it: the pointer is cleared before its target
  // goes away, also when a step throws.
  struct Reset
  {
    ~Reset() { t_context = nullptr; }
  } reset;
  // A missing model or one without candidates is loaded again from the tracker; otherwise only a
  // changed mesh is uploaded. Both happen before the device lock is taken, and extraction relies
  // on the mesh data being current.
  if (!_head_model || _mesh_data->candidate_count == 0)
    setHeadModelNoLock(_tracker.headModel());
  else if (_mesh_changed)
    uploadMesh();

  const ov::cuda::Device::Lock lock(_device);
  const dEuclidean3D c_estimate = ic::coords::worldToCameraPose(job.chain, job.estimate_pose);
  // Scale that turns millimetre settings into pixels at the head's distance; the search size and
  // the RANSAC threshold are both multiplied by it.
  const double s = HeadPoseMinimizer::pixelScale(job.chain, c_estimate.translation()) / 1000.0;
  // Cleared for each job so that a skipped search cannot let ransacPose or measureBrightness use
  // results of an earlier frame.
  _motion_ran = false;
  _search_ran = false;

  processJob(job, s);
  // The threshold scale grows with the pyramid level: level 0 passes s, level 2 passes 4 s. The
  // search size in processJob uses s itself.
  ransacPose(job.chain, static_cast<double>(1 << job.level) * s);
  // After a change of level size the stored image does not match, so that frame gets no motion.
  if (!_current.inliers.empty() && job.size == _previous_size && _previous_image)
    computeMotion(job);
  // Stored only after computeMotion has read the older values, and also when it did not run, so
  // the next job can compare against this frame.
  _previous_image = job.image;
  _previous_chain = job.chain;
  _previous_size = job.size;
  if (!_current.features.empty())
    measureBrightness();
  // Nothing queued may outlive the job: the callback on operation A writes into _current.features.
  _operation_a->wait();
  _operation_b->wait();
}

void Worker::processJob(const Job& job, double scale)
{
  RdHeadTrackerSettings& settings = *t_context->settings;
  // Applied for each job, so a changed setting takes effect with the next one.
  _vector_kernel->setDeterministic(settings.deterministicMode().value());
  if (!_operation_a)
    _operation_a = std::make_shared<ov::cuda::AsyncOperation>(_device);
  if (!_operation_b)
    _operation_b = std::make_shared<ov::cuda::AsyncOperation>(_device);

  RenderTarget& target = *t_context->target;
  // Held until this method returns, so the target's images and update flags change as one step for
  // others that take this mutex.
  ov::thread::Lock target_lock(target.mutex);
  target.pyramid_level = job.level;
  _background->accumulate(job.size, ic::GRAY_8U, *job.image, 0.05);
  target.background_estimate = _background->estimate();

  const TrackingFeaturesExtractionSettings extraction(settings);
  extractTrackingFeatures(job, target, extraction);

  // The template source: the rendering over the background estimate.
  const iRect2D whole(iVector2(0, 0), job.size);
  _image_kernel->copy(job.size, ic::GRAY_32F, *_background->estimate(), whole, job.size, ic::GRAY_8U,
                      *target.template_image, iVector2(0, 0), 0.0, 1.0);
  // The rendered image serves as both source and mask. Its pixels outside the drawn head were
  // cleared to 0, and there the background copied above stays.
  _image_kernel->copyMasked(job.size, ic::GRAY_8U, *target.rendered_image, whole, job.size,
                            ic::GRAY_8U, *target.rendered_image, iVector2(0, 0), job.size,
                            ic::GRAY_8U, *target.template_image, iVector2(0, 0));
  target.background_updated = true;
  target.template_updated = true;

  _ncc->setStream(_operation_a);
  const std::int32_t template_size = settings.templateSize().value();
  // The template size is added so the template can shift inside the window by the configured
  // distance. With 40 mm, a scale of 0.5 and a template of 9 the window is 20 + 9 = 29 pixels
  // wide; fractions are cut off.
  const auto search_size =
      static_cast<std::int32_t>(settings.searchSizeMm().value() * scale + template_size);
  _current.search_size = {search_size, search_size};
  locateFeatures(job, search_size, target, template_size);
}

// Starts a rendering only if the last one cannot be reused. When _new_render is set on return, the
// rendering is still open and the caller must call endRender.
void Worker::renderEstimate(const Job& job, RenderTarget& target)
{
  const bool size_changed = _last_render_size != job.size;
  // A target not bound yet (a new renderer's) holds no rendering to reuse.
  const bool rebind = size_changed || target.unbound || _render_target.get() != &target;
  // Exact equality is enough, because the tracker keeps handing over the same render pose until
  // the head has moved beyond its threshold.
  _new_render = rebind || !(_last_render_pose == job.render_pose);
  _current.rendered = _new_render;
  if (!_new_render)
    return;
  RenderPack::Renderer& renderer = *target.renderer;
  if (rebind) {
    // extractTrackingFeatures already holds this lock, so it has to allow nesting on one thread.
    renderer.lock();
    RenderPack::RendererLockGuard guard(renderer);
    // The old buffers are unregistered while _rendered_id and _depth_id still name them; the lines
    // below overwrite both.
    if (_render_target)
      unregisterBuffers();
    renderer.setFrameBuffer_Colour(target.colour_texture.get());
    renderer.setFrameBuffer_Depth(target.depth_texture.get());
    _rendered_id = renderer.textureId(*target.colour_texture);
    _depth_id = renderer.textureId(*target.depth_texture);
    // OpenGL reserves the name 0, so a zero id means there is no buffer to register.
    DEBUG_CONDITION(_rendered_id != 0);
    DEBUG_CONDITION(_depth_id != 0);
    Runtime::registerGLBuffer(_rendered_id, _device);
    Runtime::registerGLBuffer(_depth_id, _device);
    // Cleared only once both buffers are registered; an exception before this leaves the target
    // marked for binding.
    target.unbound = false;
    // Shared ownership keeps the target and its textures alive while their buffers are registered
    // with the device.
    _render_target = t_context->target;
    ++_bindings;
  }
  RenderedHeadModelPack::TexturedMeshRenderer& mesh_renderer = *t_context->mesh_renderer;
  // The previous index goes in, so the choice can stick to the current model near a switching
  // point.
  _model_index = mesh_renderer.chooseModelWithHysteresis(job.chain, job.render_pose,
                                                         static_cast<unsigned>(_model_index));
  mesh_renderer.beginRender(job.chain, job.render_pose, _model_index);
  // Pose and size are what the next job's reuse test compares against; the extractor is also given
  // this pose as the one the picture was drawn at.
  _last_render_pose = job.render_pose;
  _last_render_size = job.size;
  _current.rendered_pose = job.render_pose;
  // Set only for a new rendering. On reuse it stays the chain the picture was drawn with, and the
  // projection of the features goes through it.
  target.chain = job.chain;
}

// Renders if needed, maps the GL buffers, extracts the features on the device and mirrors them in
// _current.features. Returns null when the render rectangle is empty; otherwise the record is also
// put into the features cache.
std::shared_ptr<TrackingFeatures>
Worker::extractTrackingFeatures(const Job& job, RenderTarget& target,
                                const TrackingFeaturesExtractionSettings& settings)
{
  RenderPack::Renderer& renderer = *target.renderer;
  // Held for the whole method, since rendering, mapping and unmapping all work on the renderer's
  // buffers.
  renderer.lock();
  RenderPack::RendererLockGuard guard(renderer);
  RenderedHeadModelPack::TexturedMeshRenderer& mesh_renderer = *t_context->mesh_renderer;

  renderEstimate(job, target);
  const iRect2D region = mesh_renderer.renderRect();
  if (region.isEmpty()) {
    // A rendering begun by renderEstimate must be closed on this early exit too.
    if (_new_render)
      mesh_renderer.endRender();
    return {};
  }
  auto record = std::make_shared<TrackingFeatures>();
  record->crop = region;
  record->chain = job.chain;
  record->image_size = job.size;
  record->pyramid_level = job.level;
  record->view_index = _model_index;
  record->pose = job.estimate_pose;

  const bool short_depth = t_context->short_depth;
  const ic::ImageCode depth_code = short_depth ? ic::GRAY_16U : ic::GRAY_32F;
  // Must agree with depth_code, as it sets the row length of the mapped block: 320 columns make
  // 640 or 1280 bytes.
  const std::int32_t depth_bytes = short_depth ? 2 : 4;
  const iRect2D whole(iVector2(0, 0), job.size);
  const auto cols = static_cast<std::size_t>(job.size[0]);
  const auto rows = static_cast<std::size_t>(job.size[1]);
  std::size_t bytes = 0;
  ::platform::gpu::CUdeviceptr depth_ptr = 0;
  if (_new_render) {
    target.rendered_updated = true;
    // Drawing has to be finished before the buffers are mapped, because OpenGL must not touch a
    // buffer while CUDA has it mapped.
    mesh_renderer.endRender();
    _image_kernel->setStream(_operation_b);
    ::platform::gpu::CUdeviceptr colour_ptr = 0;
    Runtime::lockGLBuffer(_rendered_id, bytes, colour_ptr, _device, _operation_a->stream());
    Runtime::lockGLBuffer(_depth_id, bytes, depth_ptr, _device, _operation_a->stream());
    // The mapping is queued on A while the copies run on B, so A must finish before the mapped
    // pointers are used.
    _operation_a->wait();
    const MemoryBlock colour(colour_ptr, cols * 3, rows, _device, true);
    // The copy below fills only the render rectangle. Without the clear, an earlier head position
    // would remain and pass the mask in processJob.
    _image_kernel->clear(job.size, ic::GRAY_8U, *target.rendered_image, whole, 0.0, 0.0, 0.0, 0.0);
    _image_kernel->copyChannel(job.size, ic::RGB_24U, 0, colour, region, job.size, ic::GRAY_8U, 0,
                               *target.rendered_image, iVector2(region.x(), region.y()));
    // Wait for the copies before the kernel goes back to stream A, as the extractor reads the
    // rendered image next.
    _operation_b->wait();
    _image_kernel->setStream(_operation_a);
  } else {
    // With a reused picture the grey copy in rendered_image is still valid, so only the depth
    // buffer is mapped.
    Runtime::lockGLBuffer(_depth_id, bytes, depth_ptr, _device, _operation_a->stream());
    _operation_a->wait();
  }
  const MemoryBlock depth(depth_ptr, cols * static_cast<std::size_t>(depth_bytes), rows, _device, true);
  // Kept for the debug view, read after the buffers are unmapped.
  Runtime::copy(*target.depth_copy, depth, std::min(depth.size(), target.depth_copy->size()));
  target.template_updated = true;

  // A negative maximum is raised to 0, since the cast to unsigned would turn it into a huge count.
  reserveFeatureBuffers(static_cast<std::uint32_t>(std::max(settings.maxNumFeatures(), 0)));
  const std::uint32_t n = _extractor->extract(
      job.chain, job.size, region, ic::GRAY_8U, *target.rendered_image, depth_code, depth,
      0.1f, 10.0f, _last_render_pose, job.estimate_pose, settings, _mesh_data->good_indices->block(),
      _mesh_data->rendered->block());
  // This count governs locateFeatures and ransacPose, which take the device arrays to hold that
  // many entries.
  _feature_buffers->count = n;
  target.feature_image = _extractor->resultImage();
  target.feature_updated = true;

  _current.features.clear();
  if (n > 0) {
    auto V = std::make_shared<MemoryBlock>(_device, static_cast<std::size_t>(n) * 16);
    // Gathers the selected vertices, 16 bytes each, into V. They are then moved to the estimated
    // pose and projected; locateFeatures searches around the projected points.
    _list_kernel->mapArray(16, *_extractor->vertexPositions(), n, _mesh_data->good_indices->block(), *V);
    _vector_kernel->transformV4(_operation_b, n, toMatrix3x4(job.estimate_pose), *V);
    _vector_kernel->transformITC_l_proj_w(_operation_b, target.chain, n, *V,
                                          _mesh_data->projected->block());
    // The projected points must be complete before they are copied to the host.
    _operation_b->wait();
    std::vector<std::uint32_t> indices(n);
    std::vector<fVector2> rendered(n), projected(n);
    Runtime::copy(indices.data(), _mesh_data->good_indices->block(), n * 4);
    Runtime::copy(rendered.data(), _mesh_data->rendered->block(), n * 8);
    Runtime::copy(projected.data(), _mesh_data->projected->block(), n * 8);
    const std::vector<ov::vector::fVector3>& vertices = _head_model->mesh()->faceMesh()->vertices();
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t v = indices[i];
      // The indices come from the device's mesh data but address the host mesh, so both must hold
      // the same vertices in the same order.
      DEBUG_CONDITION(v < vertices.size());
      const ov::vector::fVector3& p = vertices[v];
      record->features.push_back({v, dVector3(p.x(), p.y(), p.z()), dVector2(rendered[i].x(), rendered[i].y())});
      // Entry i here matches entry i of the device arrays. The search results, scores, inlier
      // indices and template sums all rely on that order.
      _current.features.emplace_back(static_cast<std::int32_t>(v), projected[i], rendered[i], p);
    }
  }

  record->rendered.resize(region.size());
  Runtime::copy(record->rendered.rowPointer(0), static_cast<std::size_t>(region.cols()),
                static_cast<std::size_t>(record->rendered.stepBytes()), *target.rendered_image,
                target.rendered_image->pitch(),
                Runtime::Position{static_cast<std::size_t>(region.x()), static_cast<std::size_t>(region.y())},
                static_cast<std::size_t>(region.rows()));
  record->mask.resize(region.size());
  ov::image::ops::create::copyImageBase(record->rendered, record->mask);

  // Undoes exactly the mappings made above: the colour buffer was mapped only for a new rendering.
  // Both must be unmapped before OpenGL draws into them again.
  if (_new_render)
    Runtime::unlockGLBuffer(_rendered_id, _device);
  Runtime::unlockGLBuffer(_depth_id, _device);
  _features_cache->insert(record, std::make_shared<TrackingFeaturesExtractionSettings>(settings));
  return record;
}

// Only ever grows the buffers, and growing discards their contents. A request for 0 still
// allocates one entry; a score takes 4 bytes, a position 8.
void Worker::reserveFeatureBuffers(std::uint32_t n)
{
  if (_feature_buffers->scores && _feature_buffers->capacity >= n)
    return;
  const std::size_t count = std::max<std::uint32_t>(n, 1);
  _feature_buffers->scores = std::make_shared<MemoryBlock>(_device, count * 4);
  _feature_buffers->positions = std::make_shared<MemoryBlock>(_device, count * 8);
  _feature_buffers->capacity = static_cast<std::uint32_t>(count);
}

// Queues the correlation on operation A and returns without waiting. Located positions appear in
// _current.features only after A completes, which ransacPose waits for.
void Worker::locateFeatures(const Job& job, std::int32_t search_size, RenderTarget& target,
                            std::int32_t template_size)
{
  const std::uint32_t n = _feature_buffers->count;
  const auto minimum = t_context->settings->minTrackFeatures().value();
  // Too few features, or a host list that does not match the device count, leave _search_ran
  // false, and the later steps then skip their work.
  if (n == 0 || static_cast<std::int64_t>(n) < minimum || _current.features.size() != n)
    return;
  auto results = std::make_shared<std::vector<ov::cuda::NccData>>(n);
  if (!_tpl_sums || _tpl_sums->size() < n * 4)
    _tpl_sums = std::make_shared<MemoryBlock>(_device, static_cast<std::size_t>(n) * 4);
  _ncc->setScores(_feature_buffers->scores);
  _ncc->setPositions(_feature_buffers->positions);
  _ncc->setTemplateSums(_tpl_sums);
  _ncc->ncc2(_operation_a, job.size, ic::GRAY_8U, *job.image, job.size, ic::GRAY_8U,
             *target.template_image, n, nullptr, _mesh_data->projected->block(),
             iVector2(search_size, search_size), _mesh_data->rendered->block(),
             iVector2(template_size, template_size), results, true);
  _search_ran = true;
  // Turns the correlation peaks into located features when operation A completes.
  const ImageTransformChain chain = job.chain;
  // A plain pointer into _current: the list must not be cleared or refilled until operation A has
  // completed. The results vector, in contrast, is kept alive by the callback's own reference.
  std::vector<TrackedFeature>* features = &_current.features;
  _operation_a->addCallback([chain, results, features](ov::cuda::AsyncOperation&) {
    const ov::matrix::dMatrix3x3 M =
        affineLensFromPixel(chain, "`anonymous-namespace'::FeatureLocationProcessor::operator ()");
    for (std::size_t i = 0; i < results->size() && i < features->size(); ++i) {
      const ov::cuda::NccData& r = (*results)[i];
      TrackedFeature& f = (*features)[i];
      if (r.status != 0) {
        f.clearLocation();
        continue;
      }
      const dVector2 l = chain.l_from_p(r.peak);
      f.located = fVector2(static_cast<float>(l.x()), static_cast<float>(l.y()));
      f.location_score = r.score;
      // A peak without a usable covariance counts as not located, even if its score was good.
      if (const auto covariance = peakCovariance(M, r.coefficients))
        f.location_covariance = *covariance;
      else
        f.clearLocation();
    }
  });
}

// ransacPose hands a single homography to the kernel, so a chain of two or more 2D transforms
// could not be represented.
void Worker::requireAtMostOne2DTransform(const ImageTransformChain& transform)
{
  DEBUG_PRECONDITION(transform.chainedTransform2D().transforms().size() < 2);
}

void Worker::ransacPose(const ImageTransformChain& chain, double scale)
{
  requireAtMostOne2DTransform(chain);
  // Cleared before the early returns, so a frame without a result shows no inliers of the last
  // one.
  _current.inliers.clear();
  // The callback that writes location_score has to finish before the scores are read below.
  _operation_a->wait();
  const std::uint32_t n = _feature_buffers->count;
  if (n == 0 || !_search_ran)
    return;
  // Features the search did not locate take no part: their device scores are cleared.
  std::vector<float> scores(n);
  for (std::uint32_t i = 0; i < n && i < _current.features.size(); ++i)
    scores[i] = _current.features[i].location_score;
  Runtime::copy(*_feature_buffers->scores, scores.data(), n * sizeof(float));
  RdHeadTrackerSettings& settings = *t_context->settings;
  _ransac->setSamples(settings.maxRansacSamples().value());
  _ransac->setCorrelationThreshold(settings.correlationThreshold().value());
  // Millimetres become pixels here: 5 mm at level 2 with s = 0.5 gives 5 * 4 * 0.5 = 10.
  _ransac->setDistanceThreshold(static_cast<float>(settings.ransacThresholdMm().value() * scale));
  ov::matrix::dMatrix3x3 H;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      H(i, j) = i == j ? 1.0 : 0.0;
  const auto& list = chain.chainedTransform2D().transforms();
  // Without a 2D transform H stays the identity.
  if (list.size() == 1)
    if (const auto* h = dynamic_cast<const ic::coords::HomographyTransform*>(&list[0]))
      H = h->forwardHomography();
  const int c = _ransac->update(chain.u_K_c(), H, n, _mesh_data->good_indices->block(),
                                *_extractor->vertexPositions(), *_feature_buffers->scores,
                                *_feature_buffers->positions);
  if (c <= 0)
    return;
  std::vector<std::int32_t> inliers(static_cast<std::size_t>(c));
  Runtime::copy(inliers.data(), *_ransac->inlierList(), inliers.size() * 4);
  takeInliers(inliers, _current.features, _current.inliers);
}

// Finds each inlier again by correlating the current image with the previous one. Needs a previous
// image of the job's size and inliers already chosen by ransacPose.
void Worker::computeMotion(const Job& job)
{
  const ov::matrix::dMatrix3x3 M = affineLensFromPixel(
      job.chain, "HeadTrackerPack::RenderedModelTrackerCUDA::WorkerThread::computeMotion");
  std::vector<TrackedFeature>& inliers = _current.inliers;
  auto results = std::make_shared<std::vector<ov::cuda::NccData>>(inliers.size());
  std::vector<dVector2> previous(inliers.size());
  for (std::size_t i = 0; i < inliers.size(); ++i) {
    const TrackedFeature& f = inliers[i];
    (*results)[i].search_centre = job.chain.p_from_l(dVector2(f.located.x(), f.located.y()));
    // The model point at the render pose, seen through the previous chain, is the template centre
    // and the start point of the motion; the search starts at the feature's current location.
    const dVector3 P = job.render_pose.transformPoint(dVector3(f.position.x(), f.position.y(), f.position.z()));
    previous[i] = _previous_chain.l_from_w(P);
    (*results)[i].template_centre = _previous_chain.p_from_l(previous[i]);
  }
  // Detaches the device outputs; the results of this search are read from the host vector only.
  _motion_ncc->setScores(nullptr);
  _motion_ncc->setPositions(nullptr);
  _motion_ncc->setTemplateSums(nullptr);
  _motion_ncc->ncc2(job.size, ic::GRAY_8U, *job.image, iVector2(16, 16), _previous_size, ic::GRAY_8U,
                    *_previous_image, iVector2(9, 9), results, true);
  for (std::size_t i = 0; i < inliers.size(); ++i) {
    TrackedFeature& f = inliers[i];
    const ov::cuda::NccData& r = (*results)[i];
    // Reset first, so a failed match or a missing covariance leaves a score of 0.
    f.motion_score = 0.0f;
    if (r.status != 0)
      continue;
    const auto covariance = peakCovariance(M, r.coefficients);
    if (!covariance)
      continue;
    const dVector2 moved = job.chain.l_from_p(r.peak);
    f.moved = fVector2(static_cast<float>(moved.x()), static_cast<float>(moved.y()));
    f.motion = fVector2(static_cast<float>(moved.x() - previous[i].x()),
                        static_cast<float>(moved.y() - previous[i].y()));
    f.motion_covariance = *covariance;
    f.motion_score = r.score;
  }
  _motion_ran = true;
}

// Reads the template sums the search wrote to the device. Without a search they would belong to an
// earlier frame, so _current.brightness is left as it is.
void Worker::measureBrightness()
{
  if (!_search_ran)
    return;
  const std::size_t n = _current.features.size();
  DEBUG_CONDITION(_tpl_sums->size() >= _current.features.size() * sizeof(std::uint32_t));
  std::vector<std::uint32_t> sums(n);
  Runtime::copy(sums.data(), *_tpl_sums, n * 4);
  _current.brightness = templateBrightness(sums, t_context->settings->templateSize().value());
}

} // namespace HeadTrackerPack
