#pragma once
// HeadTrackerPack::RenderedModelTrackerCUDA: the rendered-model tracker that runs on a
// CUDA device. Per frame it uploads the camera image, scales it on the device to the
// pyramid level that suits the head's size, decides whether the head model must be drawn
// again (the previous pose further than the discrete rendering threshold from the last
// render pose), and hands one job to its worker thread (RenderedModelTrackerCUDAWorker.h),
// which renders the model into buffer objects the device reads, picks the features,
// locates them by correlation, keeps the RANSAC inliers, follows them from the previous
// frame and measures their brightness. The tracker waits for the job and keeps its
// results for the frame-to-frame tracker, which reads them as it reads the CPU tracker's.
//
// The renderer follows the driver: from version 3000 on the GPU-vendor renderer (depth
// as floats), below it the OpenGL 1.5 one (depth as 16-bit integers). Everything bound to
// the device (worker, level images, the per-size render targets, staging memory) is
// replaced as a whole by setCudaDevice; the next frame is then a first frame again.
//
// Threading: every operation holds the base's recursive lock, except that track releases
// it while it waits for the job, so readers are not blocked for a job's length. The head
// model signal reaches the worker on the thread that sets the model. A change of the head
// model, the renderer or the device waits for a running job (late ones included) and keeps
// the next from starting, so the renderer and the textured mesh renderer are used by one
// thread at a time; the destructor ends the worker before it takes the renderer away. The
// order of the tracker's lock, the device lock and the renderer's context lock is the one
// at the worker's mutexes (RenderedModelTrackerCUDAWorker.h).

#include "posekit/foundation/Signal.h"
#include "posekit/gpu/Device.h"
#include "posekit/headmodel/RenderedHeadModelTracker.h"
#include "posekit/numerics/Vector.h"

#include <functional>
#include <memory>

namespace ov::cuda {
class MemoryBlock;
}

namespace HeadTrackerPack {

struct RenderTarget;

class RenderedModelTrackerCUDA : public RenderedHeadModelTracker
{
public:
  class WorkerThread;
  using HeadModelSignal =
      ov::pattern::signalslot::Signal<void(std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>)>;
  /// Makes the tracker's renderer: the OpenGL 1.5 one for an old driver, else the
  /// GPU-vendor one.
  using RendererFactory = std::function<std::shared_ptr<RenderPack::Renderer>(bool old_driver)>;

  /// Replaces the renderer factory of later constructions (an empty one restores the
  /// default); a test seam.
  static void setRendererFactory(RendererFactory factory);

  /// Makes the renderer, initialises the runtime with OpenGL interop on the renderer's
  /// context, and builds the device part on the first device.
  /// - throws PreconditionException "Precondition failed: ov::cuda::Runtime::isSupported()"
  ///   without CUDA; std::out_of_range without a device.
  explicit RenderedModelTrackerCUDA(std::shared_ptr<RdHeadTrackerSettings> settings);
  /// Takes the renderer away, ends the worker, frees the device memory, releases the runtime.
  ~RenderedModelTrackerCUDA() override;

  /// Builds a new device part for the device, drops the old one (its worker ends and its
  /// memory goes), and moves the renderer to the device.
  void setCudaDevice(const ov::cuda::DevicePtr& device);
  ov::cuda::DevicePtr cudaDevice() const;

  bool usesGpu() const override { return true; }
  /// The next job computes no motion against an older image; the level hysteresis and the
  /// render pose stay.
  void reset() override;
  void track(const std::shared_ptr<CameraPack::VideoFrame>& frame,
             const ov::projgeom::dEuclidean3D& previous_pose,
             const ov::projgeom::dEuclidean3D& predicted_pose) override;
  /// The base's, then the head model signal with the model, both while no job runs.
  void setHeadModel(
      const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model) override;

  /// "Rendered Image", "Edge Image", "Depth Buffer" and "Background Estimate" of the last
  /// frame's size; before a frame all four name one empty image.
  DebugImages debugImages() const override;
  ov::image::coords::ImageTransformChain transformChain() const override;
  std::pair<std::int32_t, std::int32_t> searchWindowSize() const override;
  std::vector<TrackingFeature> trackingFeatures() const override;
  std::size_t numTrackingFeatures() const override;
  std::vector<TrackingFeature> inlierFeatures() const override;
  std::size_t numInlierFeatures() const override;
  /// The mean grey value of the located features' templates; 128 before any.
  double brightness() const override;
  /// Waits for a running job; another renderer than the current one drops the render
  /// targets (they hold its textures), so the next frame binds new ones.
  /// - throws std::runtime_error "RenderedModelTrackerCUDA requires a renderer that
  ///   supports buffer objects!" for a renderer without them (isAccelerated false); nothing
  ///   is installed then.
  void setRenderer(const std::shared_ptr<RenderPack::Renderer>& renderer) override;

  // ---- For the worker thread.
  /// The render target of the size, made on first request and kept.
  std::shared_ptr<RenderTarget> renderTarget(const ov::vector::iVector2& size);
  HeadModelSignal& headModelSignal() noexcept { return _head_model_signal; }
  /// Whether the depth is read as 16-bit integers (the OpenGL 1.5 renderer).
  bool usesShortDepth() const;

  // ---- State, for tests.
  std::int32_t lastPyramidLevel() const;
  ov::vector::iVector2 lastLevelSize() const;
  std::shared_ptr<ov::cuda::MemoryBlock> lastLevelImage() const;
  ov::projgeom::dEuclidean3D renderPose() const;
  /// The pose the last job was asked to render at.
  ov::projgeom::dEuclidean3D lastRequestedRenderPose() const;
  std::size_t renderTargetCount() const;
  WorkerThread& worker();

private:
  struct InternalDetail;

  void makeLevelImage(InternalDetail& d, const ov::image::ImageBase& image);
  /// Runs change with no job running (see WorkerThread::withoutJob); directly without a worker.
  void withoutJob(const std::function<void()>& change);

  HeadModelSignal _head_model_signal;
  std::shared_ptr<InternalDetail> _detail;
};

} // namespace HeadTrackerPack
