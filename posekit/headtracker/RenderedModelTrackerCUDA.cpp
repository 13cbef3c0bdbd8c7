/*
 * Tracks a rendered head model with the image work done on a CUDA device by a worker thread. track
 * uploads and scales the frame, decides whether the last rendering is still close enough, triggers
 * a job, waits for its results and publishes them for the accessors. What belongs to one device
 * sits in InternalDetail, which setCudaDevice replaces as a whole. The tracker's lock is given up
 * while a job is waited for, because the job may itself ask the tracker; changes of the renderer
 * or the head model go through withoutJob.
 */
#include "posekit/headtracker/RenderedModelTrackerCUDA.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Lock.h"
#include "posekit/gpu/ImageKernel.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/RenderTarget.h"
#include "posekit/headtracker/RenderedModelTrackerCUDAWorker.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/RectangleHomography.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/rendering/Renderer_OpenGL_1_5.h"
#include "posekit/rendering/Renderer_OpenGL_nVidia.h"
#include "posekit/rendering/Texture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace HeadTrackerPack {

using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using ov::geom::iRect2D;
using ov::image::coords::ImageTransformChain;
using ov::projgeom::dEuclidean3D;
using ov::vector::iVector2;
namespace ic = ov::image;

namespace {

std::shared_ptr<RenderPack::Renderer> defaultRenderer(bool old_driver)
{
  // Drivers below version 3000 get the OpenGL 1.5 renderer, which also means 16-bit instead of
  // float depth in renderTarget.
  if (old_driver)
    return std::make_shared<RenderPack::Renderer_OpenGL_1_5>();
  return std::make_shared<RenderPack::Renderer_OpenGL_nVidia>();
}

RenderedModelTrackerCUDA::RendererFactory& rendererFactory()
{
  // Empty until setRendererFactory fills it; while it is empty the constructor falls back on
  // defaultRenderer.
  static RenderedModelTrackerCUDA::RendererFactory factory;
  return factory;
}

/// The renderer's binding to a device: the GPU-vendor renderer's; the 1.5 one has none.
void bindRenderer(RenderPack::Renderer* renderer, const ov::cuda::DevicePtr& device)
{
  if (auto* vendor = dynamic_cast<RenderPack::Renderer_OpenGL_nVidia*>(renderer))
    vendor->setDevice(device);
}

std::shared_ptr<MemoryBlock> pitchedBlock(const ov::cuda::DevicePtr& device, std::int32_t row_bytes,
                                          std::int32_t rows)
{
  return std::make_shared<MemoryBlock>(device, static_cast<std::size_t>(std::max(row_bytes, 1)),
                                       static_cast<std::size_t>(std::max(rows, 1)), 4u);
}

} // namespace

// Holds the state tied to one device. It is shared, so that a track call in progress can keep its
// part alive while setCudaDevice installs another; a fresh one starts with no frame, features or
// render targets.
struct RenderedModelTrackerCUDA::InternalDetail
{
  InternalDetail(RenderedModelTrackerCUDA& owner, const ov::cuda::DevicePtr& device)
      : _owner(&owner), _device(device), _old_driver(ov::cuda::getDriverVersion() < 3000),
        _worker(std::make_unique<WorkerThread>(owner, device)),
        _image_kernel(std::make_unique<ov::cuda::ImageKernel>(device))
  {
    DEBUG_PRECONDITION(ov::cuda::Runtime::isSupported());
  }

  ~InternalDetail()
  {
    _cache.clear();
    _worker.reset();
    // The blocks are released by hand while the device is locked, since the members' own
    // destruction comes after this body, when the lock is gone.
    const ov::cuda::Device::Lock lock(_device);
    // The staging block may wrap the pinned memory, so it goes before that memory is freed.
    _staging.reset();
    if (_pinned_staging != nullptr)
      Runtime::freePinned(_pinned_staging, _device.get());
    _level_image.reset();
    _last_level_image.reset();
    _previous_level_image.reset();
    _image_kernel.reset();
  }

  RenderedModelTrackerCUDA* _owner;
  ov::cuda::DevicePtr _device;
  bool _old_driver;
  std::unique_ptr<WorkerThread> _worker;
  // True in each new InternalDetail, so that the first track call after a device change starts the
  // new worker. reset leaves it alone, as the worker is already running then.
  bool _first_frame = true;
  std::shared_ptr<CameraPack::VideoFrame> _frame;
  std::shared_ptr<MemoryBlock> _level_image;
  iVector2 _level_size{0, 0};
  ImageTransformChain _level_chain;

  std::int32_t _last_pyramid_level = 0;
  std::shared_ptr<CameraPack::VideoFrame> _last_frame;
  std::shared_ptr<MemoryBlock> _last_level_image;
  std::shared_ptr<MemoryBlock> _previous_level_image;
  iVector2 _last_size{0, 0};
  iVector2 _previous_size{0, 0};
  ImageTransformChain _last_chain;
  ImageTransformChain _previous_chain;
  std::vector<TrackingFeature> _tracking_features;
  std::vector<TrackingFeature> _inlier_features;
  std::pair<std::int32_t, std::int32_t> _search_window_size{0, 0};
  iVector2 _rendered_size{0, 0};
  // The pose that track measures head movement against. After the first frame it changes only when
  // a job reports a rendering, while the requested pose below is stored for each frame.
  dEuclidean3D _render_pose;
  dEuclidean3D _requested_render_pose;

  // Keyed by columns and rows, so levels of equal size share a target and a new image size adds
  // one.
  std::map<std::pair<std::int32_t, std::int32_t>, std::shared_ptr<RenderTarget>> _cache;
  std::unique_ptr<ov::cuda::ImageKernel> _image_kernel;
  double _brightness = 128.0;
  void* _pinned_staging = nullptr;
  std::size_t _pinned_bytes = 0;
  std::shared_ptr<MemoryBlock> _staging;
};

void RenderedModelTrackerCUDA::setRendererFactory(RendererFactory factory)
{
  rendererFactory() = std::move(factory);
}

RenderedModelTrackerCUDA::RenderedModelTrackerCUDA(std::shared_ptr<RdHeadTrackerSettings> settings)
    : RenderedHeadModelTracker(std::move(settings))
{
  OV_PRECONDITION(ov::cuda::Runtime::isSupported());
  const bool old_driver = ov::cuda::getDriverVersion() <= 2999;
  const RendererFactory& factory = rendererFactory();
  std::shared_ptr<RenderPack::Renderer> renderer = factory ? factory(old_driver) : defaultRenderer(old_driver);
  renderer->setAutoRegistration(true);

  // A small colour target makes the renderer create its context, current under its lock
  // while the runtime is initialised with OpenGL interop.
  auto image = std::make_shared<ic::Image<ic::RGB_24U>>(iVector2(64, 64));
  // The renderer is given a plain pointer to this local texture, so the frame buffer is cleared
  // again below before the texture goes out of scope.
  auto texture = std::make_shared<RenderPack::ImageTexture>(image);
  renderer->setFrameBuffer_Colour(texture.get());
  {
    renderer->lock();
    RenderPack::RendererLockGuard guard(*renderer);
    // This init is paired with one release: in the handler below if the rest of the construction
    // throws, since the destructor does not run for an unfinished object, else in the destructor.
    Runtime::init(true);
  }
  // The renderer's lock is given back before the device is locked: the device comes first
  // (RenderedModelTrackerCUDAWorker.h has the order).
  try {
    {
      renderer->lock();
      RenderPack::RendererLockGuard guard(*renderer);
      renderer->setFrameBuffer_Colour(nullptr);
    }
    // at throws when the device list is empty, and the handler below then releases the runtime.
    const ov::cuda::DevicePtr device = Runtime::devices().at(0);
    bindRenderer(renderer.get(), device);
    _detail = std::make_shared<InternalDetail>(*this, device);
    setRenderer(renderer);
  } catch (...) {
    _detail.reset();
    Runtime::release();
    throw;
  }
}

RenderedModelTrackerCUDA::~RenderedModelTrackerCUDA()
{
  // The worker ends first: a late job still draws with the renderer and asks the tracker.
  std::unique_ptr<WorkerThread> worker;
  {
    // The worker is moved out under the lock but ended after it, so that a job still running can
    // take the lock and finish.
    ov::thread::Lock lock(_mutex);
    if (_detail)
      worker = std::move(_detail->_worker);
  }
  worker.reset();
  try {
    RenderedHeadModelTracker::setRenderer(nullptr);
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
  // The device memory goes before the runtime is released.
  _detail.reset();
  Runtime::release();
}

// Runs change while the worker has no job. The device part is fetched under the lock, but the wait
// happens without it, as a running job may need the lock to finish; change therefore takes the
// lock itself where it needs it. Without a worker, change runs at once.
void RenderedModelTrackerCUDA::withoutJob(const std::function<void()>& change)
{
  std::shared_ptr<InternalDetail> held;
  {
    ov::thread::Lock lock(_mutex);
    held = _detail;
  }
  if (held && held->_worker)
    held->_worker->withoutJob(change);
  else
    change();
}

void RenderedModelTrackerCUDA::setCudaDevice(const ov::cuda::DevicePtr& device)
{
  // Made outside the lock: the worker connects to the head model signal, whose lock comes
  // before the tracker's.
  auto fresh = std::make_shared<InternalDetail>(*this, device);
  std::shared_ptr<InternalDetail> old;
  {
    // A track call that is waiting for its job keeps the old part through its own pointer and
    // notices the exchange when it takes the lock again.
    ov::thread::Lock lock(_mutex);
    old = std::move(_detail);
    _detail = fresh;
  }
  // The old worker ends outside the lock: a running job may still ask the tracker.
  old.reset();
  fresh->_worker->withoutJob([&] {
    ov::thread::Lock lock(_mutex);
    bindRenderer(_renderer.get(), device);
  });
}

ov::cuda::DevicePtr RenderedModelTrackerCUDA::cudaDevice() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_device;
}

void RenderedModelTrackerCUDA::setRenderer(const std::shared_ptr<RenderPack::Renderer>& renderer)
{
  if (renderer && !renderer->isAccelerated())
    throw std::runtime_error("RenderedModelTrackerCUDA requires a renderer that supports buffer objects!");
  withoutJob([&] {
    ov::thread::Lock lock(_mutex);
    // Compared before the base takes the new renderer, when both can still be told apart. Setting
    // the same renderer again keeps the render targets.
    const bool changed = renderer != _renderer;
    RenderedHeadModelTracker::setRenderer(renderer);
    // The render targets hold the renderer's textures: a new renderer needs new ones.
    if (changed && _detail)
      _detail->_cache.clear();
  });
}

bool RenderedModelTrackerCUDA::usesShortDepth() const
{
  ov::thread::Lock lock(_mutex);
  // The same test picks the depth format in renderTarget, so both must change together: 32-bit
  // floats for the vendor's renderer, 16-bit integers for another one.
  return dynamic_cast<RenderPack::Renderer_OpenGL_nVidia*>(_renderer.get()) == nullptr;
}

void RenderedModelTrackerCUDA::reset()
{
  std::shared_ptr<InternalDetail> held;
  {
    ov::thread::Lock lock(_mutex);
    RenderedHeadModelTracker::reset();
    // With the size at zero, lastLevelSize reports no image until the next frame is tracked.
    _detail->_last_size = iVector2(0, 0);
    held = _detail;
  }
  // Without the lock: the worker waits for a running job, which may ask the tracker.
  held->_worker->forgetPreviousFrame();
}

void RenderedModelTrackerCUDA::setHeadModel(
    const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model)
{
  // The textured mesh renderer changes with the model: never under a job's feet.
  withoutJob([&] {
    // The base takes the model first and the signal then tells its listeners, both while no job
    // runs.
    RenderedHeadModelTracker::setHeadModel(head_model);
    _head_model_signal.send(head_model);
  });
}

std::shared_ptr<RenderTarget> RenderedModelTrackerCUDA::renderTarget(const iVector2& size)
{
  ov::thread::Lock lock(_mutex);
  InternalDetail& d = *_detail;
  // The map entry is created empty here and filled at the very end, so an exception on the way
  // leaves it null and the next call tries again.
  std::shared_ptr<RenderTarget>& entry = d._cache[{size[0], size[1]}];
  if (entry)
    return entry;
  auto target = std::make_shared<RenderTarget>();
  target->renderer = _renderer;
  target->cols = size[0];
  target->rows = size[1];
  const bool short_depth = dynamic_cast<RenderPack::Renderer_OpenGL_nVidia*>(_renderer.get()) == nullptr;
  target->colour_texture = std::make_shared<RenderPack::TextureBuffer>(ic::RGB_24U, size);
  target->depth_texture =
      std::make_shared<RenderPack::TextureBuffer>(short_depth ? ic::GRAY_16U : ic::GRAY_32F, size);
  const ov::cuda::Device::Lock device_lock(d._device);
  // A row of the depth copy needs 2 bytes a pixel for short depth and 4 for float: at 640 by 480
  // that is 1280 or 2560 bytes a row.
  target->depth_copy = pitchedBlock(d._device, size[0] * (short_depth ? 2 : 4), size[1]);
  target->rendered_image = pitchedBlock(d._device, size[0], size[1]);
  target->template_image = pitchedBlock(d._device, size[0], size[1]);
  entry = target;
  return entry;
}

// Brings the full-size grey image to the device and scales it to _level_size, which track must
// have set before. Where the device can map host memory, the staging block wraps page-locked host
// memory; otherwise it is device memory that the rows are copied to.
void RenderedModelTrackerCUDA::makeLevelImage(InternalDetail& d, const ic::ImageBase& image)
{
  const ov::cuda::Device::Lock lock(d._device);
  const iVector2 size = image.size();
  const auto width = static_cast<std::size_t>(size[0]);
  const auto rows = static_cast<std::size_t>(size[1]);
  const auto stride = static_cast<std::size_t>(image.stepBytes());
  const bool map_host = d._device->canMapHostMemory();
  // The staging memory is compared with what it would be allocated as, so that padded
  // rows do not make every frame allocate anew.
  const std::size_t staging_bytes = map_host ? stride * rows : width * rows;
  if (!d._staging || d._staging->size() < staging_bytes ||
      (map_host ? d._pinned_bytes != staging_bytes : d._staging->width() != width || d._staging->rows != rows)) {
    d._staging.reset();
    if (d._pinned_staging != nullptr) {
      Runtime::freePinned(d._pinned_staging, d._device.get());
      d._pinned_staging = nullptr;
      d._pinned_bytes = 0;
    }
    if (map_host) {
      d._pinned_staging = Runtime::allocPinned(staging_bytes, false, d._device.get());
      d._pinned_bytes = staging_bytes;
      d._staging = std::make_shared<MemoryBlock>(d._device, d._pinned_staging, stride, rows);
    } else {
      d._staging = std::make_shared<MemoryBlock>(d._device, width, rows, 4u);
    }
  }
  if (map_host)
    std::memcpy(d._pinned_staging, image.rowPointer(0), staging_bytes);
  else
    Runtime::copy(*d._staging, d._staging->pitch(), image.rowPointer(0), width, stride, rows);

  // Each frame gets a new block, because the one before is still held as _last_level_image and may
  // have been handed out by lastLevelImage; writing into it would change an image still in use.
  d._level_image = pitchedBlock(d._device, d._level_size[0], d._level_size[1]);
  d._image_kernel->scale(size, ic::GRAY_8U, *d._staging, iRect2D(iVector2(0, 0), size), d._level_size,
                         ic::GRAY_8U, *d._level_image, iRect2D(iVector2(0, 0), d._level_size), 1.0f);
}

void RenderedModelTrackerCUDA::track(const std::shared_ptr<CameraPack::VideoFrame>& frame,
                                     const dEuclidean3D& previous_pose,
                                     const dEuclidean3D& predicted_pose)
{
  DEBUG_PRECONDITION(frame);
  // Kept for the job's length: setCudaDevice may replace the device part meanwhile.
  std::shared_ptr<InternalDetail> held;
  WorkerThread* worker = nullptr;
  std::int32_t level = 0;
  {
    ov::thread::Lock lock(_mutex);
    held = _detail;
    InternalDetail& d = *held;
    const bool first = d._first_frame;
    if (first) {
      d._last_pyramid_level = 0;
      d._last_size = iVector2(0, 0);
      d._last_chain = d._level_chain;
      d._first_frame = false;
    }
    const ic::ImagePyramid& pyramid = frame->sourceImage();
    level = computePyramidLevel(pyramid, predicted_pose,
                                first ? std::nullopt : std::optional<int>(d._last_pyramid_level));
    const ic::ConstImagePtr<ic::GRAY_8U> image = pyramid.grayImageAtLevel(0);
    // The shift halves the size once per level and cuts off remainders: 642 by 480 at level 2
    // gives 160 by 120.
    d._level_size = iVector2(image->cols() >> level, image->rows() >> level);
    d._frame = frame;
    d._level_chain = image->transformChain();
    // The device scales between pixel centres.
    if (d._level_size != image->size())
      d._level_chain.appendTransform(
          ic::coords::HomographyTransform(ic::coords::computePixelCentreHomography(
              iRect2D(iVector2(0, 0), image->size()), d._level_size[0], d._level_size[1])),
          true);
    makeLevelImage(d, *image);
    renderTarget(d._level_size);

    dEuclidean3D render_pose;
    if (first) {
      // Nothing has been rendered yet, so the predicted pose is taken without a comparison. The
      // worker must be started before the trigger below.
      d._render_pose = dampVerticalRotation(predicted_pose);
      d._worker->start();
      render_pose = d._render_pose;
    } else {
      // The last rendering is good enough while the head has moved little. Movement is the root
      // mean square distance of up to eight reference points between the rendered and the previous
      // pose: two points moved by 3 and 4 give sqrt((9 + 16) / 2), about 3.54, so a threshold of 4
      // keeps the old pose and one of 3 asks for a new one.
      const double threshold = _settings->discreteRenderingThreshold().value();
      double sum = 0.0;
      std::size_t n = 0;
      if (_head_model) {
        const auto& points = _head_model->referencePoints();
        for (std::size_t i = 0; i < points.size() && i < 8; ++i) {
          const auto a = d._render_pose.transformPoint(points[i]);
          const auto b = previous_pose.transformPoint(points[i]);
          sum += (a - b).squaredLength();
          ++n;
        }
      }
      // Without a head model or points the movement counts as 0, so a threshold of 0 or more keeps
      // the old pose.
      const double rms = n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
      render_pose = threshold >= rms ? d._render_pose : dampVerticalRotation(previous_pose);
    }
    d._requested_render_pose = render_pose;
    d._worker->trigger(level, d._level_chain, d._level_size, d._level_image, render_pose, predicted_pose);
    // The plain pointer outlives the lock because held keeps the device part, and with it the
    // worker, alive.
    worker = d._worker.get();
  }

  // Waiting with the lock held could block both threads for good, as the job may need it.
  const WorkerThread::Results results = worker->joinJob();

  ov::thread::Lock lock(_mutex);
  if (held != _detail)
    return; // the device part was replaced meanwhile
  InternalDetail& d = *held;
  d._tracking_features = results.features;
  d._inlier_features = results.inliers;
  // The last values move to the previous ones before this frame's values replace them; the other
  // order would lose the earlier frame.
  d._previous_chain = d._last_chain;
  d._previous_size = d._last_size;
  d._previous_level_image = d._last_level_image;
  d._last_chain = d._level_chain;
  d._last_frame = d._frame;
  d._last_size = d._level_size;
  d._last_level_image = d._level_image;
  d._brightness = results.brightness;
  // A job that drew nothing leaves _render_pose alone, so small movements add up against the pose
  // really rendered until they pass the threshold.
  if (results.rendered) {
    d._rendered_size = d._last_size;
    d._render_pose = results.rendered_pose;
  }
  d._search_window_size = results.search_size;
  d._last_pyramid_level = level;
}

HeadModelTracker::DebugImages RenderedModelTrackerCUDA::debugImages() const
{
  ov::thread::Lock lock(_mutex);
  const InternalDetail& d = *_detail;
  DebugImages images;
  const auto it = d._cache.find({d._last_size[0], d._last_size[1]});
  // With no target for the last size the four names still appear, all sharing one image of that
  // size, so that callers can look them up.
  if (it == d._cache.end()) {
    auto empty = std::make_shared<ic::Image<ic::GRAY_8U>>(d._last_size);
    for (const char* name : {"Rendered Image", "Edge Image", "Depth Buffer", "Background Estimate"})
      images[name] = empty;
    return images;
  }
  RenderTarget& t = *it->second;
  // The device first, then the target, as the worker's jobs take them.
  const ov::cuda::Device::Lock device_lock(d._device);
  ov::thread::Lock target_lock(t.mutex);
  const iVector2 size(t.cols, t.rows);
  // Copies a device block to a host image, resized when needed, and gives it the last frame's
  // chain. The row length in bytes is passed apart from the strides, since either side may pad its
  // rows.
  const auto readBack = [&](ic::ImageBase& host, const MemoryBlock& block, std::size_t row_bytes) {
    if (host.size() != size)
      host.resize(size);
    host.setImageTransformChain(d._last_chain);
    Runtime::copy(host.rowPointer(0), row_bytes, static_cast<std::size_t>(host.stepBytes()), block,
                  block.pitch(), static_cast<std::size_t>(size[1]));
  };
  const bool short_depth = t.depth_texture && t.depth_texture->format() == ic::GRAY_16U;
  // A block is read back when its flag says that it has changed; clearing the flag lets repeated
  // calls between frames reuse the host image.
  if (t.rendered_updated && t.rendered_image) {
    readBack(t.rendered, *t.rendered_image, static_cast<std::size_t>(size[0]));
    t.rendered_updated = false;
  }
  if (t.feature_updated && t.feature_image) {
    readBack(t.feature_mask, *t.feature_image, static_cast<std::size_t>(size[0]));
    t.feature_updated = false;
  }
  if (t.template_updated && t.depth_copy) {
    if (short_depth)
      readBack(t.template_depth, *t.depth_copy, static_cast<std::size_t>(size[0]) * 2);
    else
      readBack(t.template_values, *t.depth_copy, static_cast<std::size_t>(size[0]) * 4);
    t.template_updated = false;
  }
  if (t.background_updated && t.background_estimate) {
    readBack(t.feature_values, *t.background_estimate, static_cast<std::size_t>(size[0]) * 4);
    t.background_updated = false;
  }
  images["Rendered Image"] = std::make_shared<ic::Image<ic::GRAY_8U>>(t.rendered);
  images["Edge Image"] = std::make_shared<ic::Image<ic::GRAY_8U>>(t.feature_mask);

  auto depth = std::make_shared<ic::Image<ic::GRAY_8U>>(size);
  auto background = std::make_shared<ic::Image<ic::GRAY_8U>>(size);
  for (std::int32_t y = 0; y < size[1]; ++y) {
    std::uint8_t* out = depth->rowPointer(y);
    // A host image that has not been read back at this size fails the size check, and its rows are
    // filled with black instead.
    if (short_depth && t.template_depth.size() == size) {
      const auto* in = reinterpret_cast<const std::uint16_t*>(t.template_depth.rowPointer(y));
      // The upper byte of the 16-bit depth is shown: 32768 becomes 128 and 65535 becomes 255.
      for (std::int32_t x = 0; x < size[0]; ++x)
        out[x] = static_cast<std::uint8_t>(in[x] >> 8);
    } else if (!short_depth && t.template_values.size() == size) {
      const auto* in = reinterpret_cast<const float*>(t.template_values.rowPointer(y));
      for (std::int32_t x = 0; x < size[0]; ++x)
        out[x] = static_cast<std::uint8_t>(std::clamp(in[x], 0.0f, 1.0f) * 255.0f);
    } else {
      std::fill_n(out, size[0], std::uint8_t{0});
    }
    std::uint8_t* b = background->rowPointer(y);
    if (t.feature_values.size() == size) {
      const auto* in = reinterpret_cast<const float*>(t.feature_values.rowPointer(y));
      // Values are rounded and then clamped to the grey range: 99.6 becomes 100 and 300 becomes
      // 255.
      for (std::int32_t x = 0; x < size[0]; ++x)
        b[x] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(in[x]), 0.0f, 255.0f));
    } else {
      std::fill_n(b, size[0], std::uint8_t{0});
    }
  }
  depth->setImageTransformChain(d._last_chain);
  background->setImageTransformChain(d._last_chain);
  images["Depth Buffer"] = depth;
  images["Background Estimate"] = background;
  return images;
}

ImageTransformChain RenderedModelTrackerCUDA::transformChain() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_last_chain;
}

std::pair<std::int32_t, std::int32_t> RenderedModelTrackerCUDA::searchWindowSize() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_search_window_size;
}

std::vector<TrackingFeature> RenderedModelTrackerCUDA::trackingFeatures() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_tracking_features;
}

std::size_t RenderedModelTrackerCUDA::numTrackingFeatures() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_tracking_features.size();
}

std::vector<TrackingFeature> RenderedModelTrackerCUDA::inlierFeatures() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_inlier_features;
}

std::size_t RenderedModelTrackerCUDA::numInlierFeatures() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_inlier_features.size();
}

double RenderedModelTrackerCUDA::brightness() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_brightness;
}

std::int32_t RenderedModelTrackerCUDA::lastPyramidLevel() const
{
  // Also 0 before the first frame, so the value alone does not tell whether a frame has been
  // tracked.
  ov::thread::Lock lock(_mutex);
  return _detail->_last_pyramid_level;
}

iVector2 RenderedModelTrackerCUDA::lastLevelSize() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_last_size;
}

std::shared_ptr<MemoryBlock> RenderedModelTrackerCUDA::lastLevelImage() const
{
  // The caller shares the block; track puts a new one in place for the next frame instead of
  // writing over it.
  ov::thread::Lock lock(_mutex);
  return _detail->_last_level_image;
}

dEuclidean3D RenderedModelTrackerCUDA::renderPose() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_render_pose;
}

dEuclidean3D RenderedModelTrackerCUDA::lastRequestedRenderPose() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_requested_render_pose;
}

std::size_t RenderedModelTrackerCUDA::renderTargetCount() const
{
  ov::thread::Lock lock(_mutex);
  return _detail->_cache.size();
}

RenderedModelTrackerCUDA::WorkerThread& RenderedModelTrackerCUDA::worker()
{
  // The lock covers just the lookup: the reference is good until setCudaDevice or the destructor
  // ends this worker.
  ov::thread::Lock lock(_mutex);
  return *_detail->_worker;
}

} // namespace HeadTrackerPack
