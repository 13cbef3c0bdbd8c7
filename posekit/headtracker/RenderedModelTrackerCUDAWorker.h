#pragma once
// HeadTrackerPack::RenderedModelTrackerCUDA::WorkerThread: the GPU tracker's job thread,
// "Rendered Model Tracker (CUDA) - Worker Thread". The tracker hands it one job a frame
// (trigger) and waits for the result (joinJob). A job draws the head model at the render
// pose into buffer objects the device maps, picks the features on the rendering, pastes
// the rendering over the background estimate as template source, locates the features
// in the frame by correlation, keeps those that agree with one rigid pose by RANSAC,
// follows the inliers from the previous frame and measures the templates' brightness.
//
// Job protocol: every trigger numbers its job. A job copies its input under the worker
// mutex, computes holding only the job mutex (which serialises jobs, mesh uploads, head
// model changes, forgetting the previous frame and cleanUp) and publishes its result
// under the worker mutex. joinJob waits for the latest job at most 1000 ms (without
// limit under a debugger) and returns a copy of the result; after a time-out it returns
// the previous result with empty feature and inlier lists, and the late job's result is
// dropped when it comes. A job that throws ends the wait at once and then the thread
// (after cleanUp); its join, whether it comes before or after the thread has ended, gives
// the previous result with empty lists. Later trigger calls, and joins with no job left to
// join, fail their precondition "_running".
//
// Threading: trigger and joinJob are the tracker's frame thread's; setHeadModel runs on
// the thread that sets the tracker's model; the job steps run on the worker thread with
// the device locked. The tracker changes what a job reads (its head model and textured
// mesh renderer, its renderer, the renderer's device) only through withoutJob, so that the
// renderer and the textured mesh renderer are used by one thread at a time: a job, late
// ones included, or the thread changing them. The lock order is at the mutexes below.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/foundation/WaitCondition.h"
#include "posekit/gpu/Device.h"
#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/headtracker/RenderedModelTrackerCUDA.h"
#include "posekit/headtracker/WorkerThread.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Matrix.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ov::cuda {
class AsyncOperation;
class ImageKernel;
class ListKernel;
class MemoryBlock;
class NccKernel;
class RansacKernel;
class VectorKernel;
} // namespace ov::cuda
namespace RenderPack {
class RenderObject;
}

namespace HeadTrackerPack {

class BackgroundEstimatorCUDA;
class TrackingFeaturesCache;
class TrackingFeaturesExtractorCUDA;
struct TrackingFeatures;
struct TrackingFeaturesExtractionSettings;

class RenderedModelTrackerCUDA::WorkerThread : public HeadTrackerPack::WorkerThread
{
public:
  /// What one job hands back.
  struct Results
  {
    /// The job drew the model afresh, at rendered_pose.
    bool rendered = false;
    ov::projgeom::dEuclidean3D rendered_pose;
    std::vector<TrackedFeature> features;
    std::vector<TrackedFeature> inliers;
    double brightness = 128.0;
    std::pair<std::int32_t, std::int32_t> search_size{0, 0};
  };

  /// Makes the kernels, the extractor and the background estimator on the device and
  /// connects to the tracker's head model signal; does not start the thread.
  WorkerThread(RenderedModelTrackerCUDA& tracker, const ov::cuda::DevicePtr& device);
  /// Stops and joins the thread, then releases the device memory.
  ~WorkerThread() override;

  /// Numbers and stores the job and wakes the thread.
  /// - requires (fatal): "_running".
  void trigger(std::int32_t pyramid_level, const ov::image::coords::ImageTransformChain& chain,
               const ov::vector::iVector2& size, const std::shared_ptr<ov::cuda::MemoryBlock>& image,
               const ov::projgeom::dEuclidean3D& render_pose,
               const ov::projgeom::dEuclidean3D& estimate_pose);
  /// A copy of the latest job's result (see the job protocol).
  /// - requires (fatal): "_running", or a job triggered while it ran that no join has
  ///   taken yet (its thread may end between the trigger and the join).
  Results joinJob();

  /// Gives the model to the features cache and the extractor and uploads its face mesh,
  /// following the mesh's changes (uploaded again by the next job); waits for a running job.
  void setHeadModel(std::shared_ptr<const RenderedHeadModelPack::HeadModelV1> head_model);
  /// Runs `change` holding the job mutex: it waits for a running job, late ones included,
  /// and the next job starts after it. `change` may take the locks that come after the job
  /// mutex, in the order given at the mutexes.
  void withoutJob(const std::function<void()>& change);
  /// The next job computes no motion: the previous frame is forgotten.
  void forgetPreviousFrame();
  bool isRunning() const;

  /// Runs at the start of every job, holding the job mutex: a test seam that holds a job
  /// back or makes it fail.
  void setJobHook(std::function<void()> hook);
  /// Runs on the calling thread when withoutJob starts to wait for the job mutex: a test
  /// seam that lets a held job go on once a change is waiting for it.
  void setExclusionHook(std::function<void()> hook);
  /// The longest wait of joinJob without a debugger, 1000 ms unless a test changes it.
  void setJoinTimeout(int milliseconds);
  /// Whether every triggered job has finished.
  bool isIdle() const;
  /// The number of mesh uploads so far.
  int meshUploads() const noexcept { return _mesh_uploads.load(); }
  /// The number of times the render target was bound.
  int renderTargetBindings() const noexcept { return _bindings.load(); }
  /// Whether the last job computed the motion of its inliers.
  bool lastJobComputedMotion() const noexcept { return _motion_ran.load(); }

  // ---- The job's steps, public for their tests.
  /// The covariance triple of a correlation peak's quadratic carried into lens-image
  /// coordinates by the linear part of M, or none when it is no extremum (D >= 0 or not
  /// finite).
  static std::optional<std::array<double, 3>> peakCovariance(const ov::matrix::dMatrix3x3& M,
                                                            const std::vector<double>& coefficients);
  /// [R | t] of the pose.
  static ov::matrix::dMatrix3x4 toMatrix3x4(const ov::projgeom::dEuclidean3D& pose);
  /// The pixel-to-lens homography's matrix when affine.
  /// - throws TransformException 1203 "Only affine tranforms are supported for now".
  static ov::matrix::dMatrix3x3 affineLensFromPixel(const ov::image::coords::ImageTransformChain& chain,
                                                    const char* function);
  /// The RANSAC step's precondition on the job chain.
  /// - requires (fatal): "transform.chainedTransform2D().transforms().size() < 2".
  static void requireAtMostOne2DTransform(const ov::image::coords::ImageTransformChain& transform);
  /// Marks the features named by the inlier list (entries of -1 skipped) and copies them
  /// into `inliers`.
  static void takeInliers(const std::vector<std::int32_t>& list, std::vector<TrackedFeature>& features,
                          std::vector<TrackedFeature>& inliers);
  /// The mean of the sums divided by templateSize², in integers.
  static double templateBrightness(const std::vector<std::uint32_t>& sums, std::int32_t template_size);

protected:
  void work() override;
  void cleanUp() override;

private:
  struct Job
  {
    ov::projgeom::dEuclidean3D render_pose;
    ov::projgeom::dEuclidean3D estimate_pose;
    ov::image::coords::ImageTransformChain chain;
    std::int32_t level = 0;
    ov::vector::iVector2 size{0, 0};
    std::shared_ptr<ov::cuda::MemoryBlock> image;
    std::uint64_t number = 0;
  };
  struct MeshData;
  struct FeatureBuffers;

  void runJob(const Job& job);
  void setHeadModelNoLock(const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model);
  void onMeshChanged(const RenderPack::RenderObject* object, bool modified);
  void uploadMesh();
  void processJob(const Job& job, double scale);
  void renderEstimate(const Job& job, RenderTarget& target);
  std::shared_ptr<TrackingFeatures> extractTrackingFeatures(const Job& job, RenderTarget& target,
                                                            const TrackingFeaturesExtractionSettings& settings);
  void reserveFeatureBuffers(std::uint32_t n);
  void locateFeatures(const Job& job, std::int32_t search_size, RenderTarget& target,
                      std::int32_t template_size);
  void ransacPose(const ov::image::coords::ImageTransformChain& chain, double scale);
  void computeMotion(const Job& job);
  void measureBrightness();
  void unregisterBuffers();

  RenderedModelTrackerCUDA& _tracker;
  ov::cuda::DevicePtr _device;

  // Lock order, outermost first, for the tracker and its worker:
  //   1. the job mutex (_job_mutex): a whole job, withoutJob, cleanUp;
  //   2. the tracker's head model signal, sent inside withoutJob (the slot, setHeadModel,
  //      takes the job mutex again, which a recursive mutex allows);
  //   3. the tracker's lock (the base's recursive _mutex);
  //   4. the device lock (ov::cuda::Device::Lock);
  //   5. a render target's mutex;
  //   6. the renderer's context lock (Renderer::lock); a job holds it from before
  //      beginRender to the end of the buffer reads, so the textured mesh renderer's own
  //      locks, which only the job and withoutJob's changes take, nest inside it;
  //   7. the worker mutex (_mutex), which is held around no other lock.
  // A lock is taken only while locks above it are held: a job reads the tracker before it
  // locks the device, and the GPU layer's OpenGL interop (which locks the device) runs
  // with the device locked before the renderer. joinJob waits holding none of them.

  // The worker mutex: the job input, the numbers, the published result, _running.
  mutable ov::thread::Mutex _mutex;
  ov::thread::WaitCondition _job_done_condition;
  bool _running = true;
  Job _job;
  std::uint64_t _triggered = 0;
  std::uint64_t _finished = 0;
  std::uint64_t _abandoned = 0;
  std::uint64_t _joined = 0;
  std::uint64_t _failed = 0;
  Results _results;
  std::function<void()> _job_hook;
  std::function<void()> _exclusion_hook;
  int _join_timeout_ms = 1000;

  // The job mutex: everything below.
  mutable ov::thread::Mutex _job_mutex;
  Results _current;
  std::unique_ptr<FeatureBuffers> _feature_buffers;
  std::unique_ptr<MeshData> _mesh_data;
  std::unique_ptr<ov::cuda::NccKernel> _ncc;
  std::unique_ptr<ov::cuda::NccKernel> _motion_ncc;
  std::unique_ptr<ov::cuda::ImageKernel> _image_kernel;
  std::unique_ptr<ov::cuda::VectorKernel> _vector_kernel;
  std::unique_ptr<ov::cuda::ListKernel> _list_kernel;
  std::unique_ptr<ov::cuda::RansacKernel> _ransac;
  std::shared_ptr<ov::cuda::AsyncOperation> _operation_a;
  std::shared_ptr<ov::cuda::AsyncOperation> _operation_b;
  std::shared_ptr<RenderTarget> _render_target;
  ov::vector::iVector2 _previous_size{0, 0};
  std::shared_ptr<ov::cuda::MemoryBlock> _previous_image;
  ov::image::coords::ImageTransformChain _previous_chain;
  ov::vector::iVector2 _last_render_size{0, 0};
  ov::projgeom::dEuclidean3D _last_render_pose;
  std::shared_ptr<ov::cuda::MemoryBlock> _tpl_sums;
  bool _search_ran = false;
  std::unique_ptr<TrackingFeaturesExtractorCUDA> _extractor;
  std::unique_ptr<BackgroundEstimatorCUDA> _background;
  bool _new_render = false;
  std::int32_t _model_index = 0;
  unsigned _rendered_id = 0;
  unsigned _depth_id = 0;
  std::unique_ptr<TrackingFeaturesCache> _features_cache;
  std::shared_ptr<const RenderedHeadModelPack::HeadModelV1> _head_model;
  std::atomic<int> _mesh_uploads{0};
  std::atomic<int> _bindings{0};
  std::atomic<bool> _motion_ran{false};
  std::atomic<bool> _mesh_changed{false};
  std::unique_ptr<ov::pattern::signalslot::Slot<void(const RenderPack::RenderObject*, bool)>> _mesh_slot;
  ov::pattern::signalslot::Slot<void(std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>)> _model_slot;
};

} // namespace HeadTrackerPack
