/*
 * Runs head-tracking jobs on a worker thread and hands their results to the thread that triggers
 * them. A triggered job is stored with a rising number, copied by the worker, computed into a
 * private result and published; the join sleeps on a condition until that number is finished or
 * the thread is over. Two mutexes split the state: one guards the short exchanges of input,
 * numbers and results, the other is held for a whole job, so model changes and teardown wait for
 * the job to end. Mesh changes only raise a flag, which needs neither mutex.
 */
#include "posekit/headtracker/RenderedModelTrackerCUDAWorker.h"

#include "platform/debugoutput/DebugOutput.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/NamedExceptions.h"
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
#include "posekit/headmodel/RenderTarget.h"
#include "posekit/headmodel/TrackingFeaturesCache.h"
#include "posekit/headmodel/TrackingFeaturesExtractorCUDA.h"
#include "posekit/headtracker/detail/CudaWorkerBuffers.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/TriMesh.h"

namespace HeadTrackerPack {

using Worker = RenderedModelTrackerCUDA::WorkerThread;

Worker::WorkerThread(RenderedModelTrackerCUDA& tracker, const ov::cuda::DevicePtr& device)
    : HeadTrackerPack::WorkerThread(ov::string::String("Rendered Model Tracker (CUDA) - Worker Thread")),
      _tracker(tracker), _device(device), _model_slot(this, &Worker::setHeadModel)
{
  ov::cuda::Device::Lock lock(_device);
  _feature_buffers = std::make_unique<FeatureBuffers>();
  _mesh_data = std::make_unique<MeshData>();
  _ncc = std::make_unique<ov::cuda::NccKernel>(_device);
  _motion_ncc = std::make_unique<ov::cuda::NccKernel>(_device);
  _image_kernel = std::make_unique<ov::cuda::ImageKernel>(_device);
  _vector_kernel = std::make_unique<ov::cuda::VectorKernel>(_device);
  _list_kernel = std::make_unique<ov::cuda::ListKernel>(_device);
  _ransac = std::make_unique<ov::cuda::RansacKernel>(_device);
  _extractor = std::make_unique<TrackingFeaturesExtractorCUDA>(_device);
  _background = std::make_unique<BackgroundEstimatorCUDA>(_device);
  _features_cache = std::make_unique<TrackingFeaturesCache>(1);
  lock.unlock();
  // Outside the device lock: the signal's lock comes before it.
  _tracker.headModelSignal().connect(_model_slot, ov::pattern::signalslot::policy::DirectConnection());
}

// The thread is stopped and joined first, so no job is using the members released afterwards.
Worker::~WorkerThread()
{
  stop();
  join();
  {
    ov::thread::Lock lock(_mutex);
    _running = false;
  }
  _job_done_condition.notifyAll();
  try {
    ov::thread::Lock job_lock(_job_mutex);
    _mesh_slot.reset();
    // A completed cleanUp has already dropped the target, so this is skipped. If cleanUp threw
    // before that, the target is still set and the unregistering is tried again here.
    if (_render_target)
      unregisterBuffers();
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
  // The device blocks go with the device's lock held.
  const ov::cuda::Device::Lock lock(_device);
  _operation_a.reset();
  _operation_b.reset();
  _feature_buffers.reset();
  _mesh_data.reset();
  _tpl_sums.reset();
  _previous_image.reset();
}

// There is one job slot, not a queue: a second trigger before the worker copies the first
// overwrites it. If jobs 4 and 5 arrive that way, only 5 runs, and finishing 5 also counts 4 as
// finished.
void Worker::trigger(std::int32_t pyramid_level, const ov::image::coords::ImageTransformChain& chain,
                     const ov::vector::iVector2& size, const std::shared_ptr<ov::cuda::MemoryBlock>& image,
                     const ov::projgeom::dEuclidean3D& render_pose,
                     const ov::projgeom::dEuclidean3D& estimate_pose)
{
  {
    ov::thread::Lock lock(_mutex);
    DEBUG_PRECONDITION(_running);
    _job.render_pose = render_pose;
    _job.estimate_pose = estimate_pose;
    _job.chain = chain;
    _job.size = size;
    _job.level = pyramid_level;
    _job.image = image;
    // Numbers start at 1, so 0 in the other counters means that no job has got there yet.
    _job.number = ++_triggered;
  }
  notifyJob();
}

Worker::Results Worker::joinJob()
{
  ov::thread::Lock lock(_mutex);
  // Taken once, so a trigger that arrives during the wait does not lengthen it.
  const std::uint64_t latest = _triggered;
  // A job that failed ends the thread, possibly before its frame thread comes to join it.
  if (!_running && latest <= _joined)
    Debug::Private::raiseContractFailure("Precondition failure: ", "_running", DEBUG_CODE_LOCATION);
  // Recorded before the wait. If job 7 ends the thread, its first join passes the test above
  // because 7 > 6, and a second one fails it because 7 <= 7.
  _joined = latest;
  // The second test ends the wait when the thread is over and the job will never be finished.
  const auto done = [&] { return _finished >= latest || !_running; };
  bool late = false;
  if (::platform::debugoutput::isDebuggerAttached())
    _job_done_condition.wait(lock, done);
  else
    late = !_job_done_condition.timedWait(lock, _join_timeout_ms, done);
  if (late)
    _abandoned = latest; // its result is dropped when it comes
  // A failed job also counts as finished, so _failed is tested too: with job 7 failed, 7 < 7 is
  // false. The last test rejects a wait that ended only because the thread did.
  if (!late && _failed < latest && _finished >= latest)
    return _results;
  // Late or failed: the previous result, with no features.
  Results results = _results;
  results.features.clear();
  results.inliers.clear();
  return results;
}

bool Worker::isRunning() const
{
  ov::thread::Lock lock(_mutex);
  return _running;
}

void Worker::setJoinTimeout(int milliseconds)
{
  ov::thread::Lock lock(_mutex);
  _join_timeout_ms = milliseconds;
}

// Failed jobs count as finished here, and a job whose join timed out keeps this false until it
// really ends.
bool Worker::isIdle() const
{
  ov::thread::Lock lock(_mutex);
  return _finished >= _triggered;
}

void Worker::setJobHook(std::function<void()> hook)
{
  ov::thread::Lock lock(_mutex);
  _job_hook = std::move(hook);
}

void Worker::setExclusionHook(std::function<void()> hook)
{
  ov::thread::Lock lock(_mutex);
  _exclusion_hook = std::move(hook);
}

void Worker::withoutJob(const std::function<void()>& change)
{
  std::function<void()> hook;
  {
    ov::thread::Lock lock(_mutex);
    hook = _exclusion_hook;
  }
  // Called on a copy with no mutex held, so the hook may itself call methods that lock the worker
  // mutex.
  if (hook)
    hook();
  ov::thread::Lock job_lock(_job_mutex);
  change();
}

void Worker::work()
{
  Job job;
  std::function<void()> hook;
  {
    ov::thread::Lock lock(_mutex);
    DEBUG_PRECONDITION(_running == true);
    job = _job;
    hook = _job_hook;
  }
  try {
    // The worker mutex is released by now, because the job mutex must be taken before it, never
    // inside it.
    ov::thread::Lock job_lock(_job_mutex);
    if (hook)
      hook();
    runJob(job);
    ov::thread::Lock lock(_mutex);
    // After a join gave up on job 7, _abandoned is 7: job 7 is not published, job 8 is.
    if (job.number > _abandoned)
      _results = _current;
    _finished = std::max(_finished, job.number);
  } catch (...) {
    {
      // Unwinding has already released the job mutex. Raising both numbers wakes the join and
      // tells it that the result is not usable.
      ov::thread::Lock lock(_mutex);
      _finished = std::max(_finished, job.number);
      _failed = std::max(_failed, job.number);
    }
    _job_done_condition.notifyAll();
    throw;
  }
  _job_done_condition.notifyAll();
}

void Worker::cleanUp()
{
  {
    ov::thread::Lock job_lock(_job_mutex);
    try {
      _device->synchronize();
      if (_render_target)
        unregisterBuffers();
      _render_target.reset();
    } catch (...) {
      // The normal ending below is skipped on a throw, so the flag and the wake-up are repeated
      // here; otherwise a join without a time limit could wait for ever.
      ov::thread::Lock lock(_mutex);
      _running = false;
      _job_done_condition.notifyAll();
      throw;
    }
    ov::thread::Lock lock(_mutex);
    _running = false;
  }
  stop();
  _job_done_condition.notifyAll();
}

// Callers hold the job mutex and have checked that the render target exists, since the renderer is
// reached through it. An id of 0 means nothing is registered.
void Worker::unregisterBuffers()
{
  if (_rendered_id == 0 && _depth_id == 0)
    return;
  // The device before the renderer, as in a job.
  const ov::cuda::Device::Lock device_lock(_device);
  RenderPack::Renderer& renderer = *_render_target->renderer;
  renderer.lock();
  RenderPack::RendererLockGuard guard(renderer);
  if (_rendered_id != 0)
    ov::cuda::Runtime::unregisterGLBuffer(_rendered_id, _device);
  if (_depth_id != 0)
    ov::cuda::Runtime::unregisterGLBuffer(_depth_id, _device);
  // Zeroed only after both calls succeeded, so a repeated call returns early.
  _rendered_id = 0;
  _depth_id = 0;
}

void Worker::forgetPreviousFrame()
{
  ov::thread::Lock job_lock(_job_mutex);
  _previous_size = ov::vector::iVector2(0, 0);
  _previous_image.reset();
}

void Worker::setHeadModel(std::shared_ptr<const RenderedHeadModelPack::HeadModelV1> head_model)
{
  ov::thread::Lock job_lock(_job_mutex);
  setHeadModelNoLock(head_model);
}

void Worker::setHeadModelNoLock(const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model)
{
  // A null model still replaces the old one and drops the old mesh's slot, but uploads and
  // connects nothing.
  _head_model = head_model;
  _features_cache->setHeadModel(head_model);
  // A new slot is connected to nothing: the old mesh's signal lets go.
  _mesh_slot = std::make_unique<ov::pattern::signalslot::Slot<void(const RenderPack::RenderObject*, bool)>>(
      this, &Worker::onMeshChanged);
  if (!head_model)
    return;
  uploadMesh();
  head_model->mesh()->faceMesh()->modifiedChanged.connect(
      *_mesh_slot, ov::pattern::signalslot::policy::DirectConnection());
}

// The mesh may change on any thread, some of which hold locks a job needs: the next job
// (or model change) uploads it.
void Worker::onMeshChanged(const RenderPack::RenderObject*, bool modified)
{
  // Runs directly on the thread that changes the mesh, so it only sets an atomic flag and takes no
  // lock.
  if (modified)
    _mesh_changed = true;
}

void Worker::uploadMesh()
{
  if (!_head_model)
    return;
  const ov::cuda::Device::Lock lock(_device);
  // Cleared before the mesh is read: a change arriving during the upload sets it again and is not
  // lost.
  _mesh_changed = false;
  _extractor->setHeadModel(_head_model);
  // The counts come from the extractor, so it must have been given the model first.
  _mesh_data->resize(_device, _extractor->candidateCount(), _extractor->vertexCount());
  ++_mesh_uploads;
}

} // namespace HeadTrackerPack
