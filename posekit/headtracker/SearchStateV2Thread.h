#pragma once
// HeadTrackerPack::SearchStateV2Thread: the request worker of the pose
// search. Each request tests one head pose hypothesis with the searcher on
// one frame; a request that carries a head model other than the searcher's
// first starts the pose matrix afresh from the model's capture pose.
// Tracked poses are queued from any thread and entered into the pose matrix
// by the worker between requests and before the next hypothesis.
//
// Thread name "SearchStateV2Thread", state parameter "SearchStateV2ThreadState".
//
// Threading: as every request worker (RequestWorkerThread.h). The pose queue
// has its own lock, so that queuing a pose never waits for a search; the
// worker takes it only to take the queue, while it holds its own, and reset
// takes the worker's lock and then the queue's.

#include "posekit/foundation/Mutex.h"
#include "posekit/headtracker/RequestWorkerThread.h"
#include "posekit/numerics/Euclidean3D.h"

#include <memory>
#include <vector>

namespace CameraPack {
class VideoFrame;
}
namespace ov::image {
class ImageBase;
}
namespace RenderedHeadModelPack {
class HeadModelV1;
}

namespace HeadTrackerPack {

class PoseLimits;
class SearcherV2;
class SearchStateV2Settings;

class SearchStateV2Thread : public RequestWorkerThread
{
public:
  explicit SearchStateV2Thread(Thread::Priority priority = Thread::NORMAL);
  ~SearchStateV2Thread() override;

  /// One hypothesis on the frame; head_model empty when the model did not change.
  void requestSearch(const std::shared_ptr<CameraPack::VideoFrame>& frame, double frame_rate,
                     const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model);
  /// Queues a tracked pose; takes the queue's lock only.
  void addTrackedPose(const ov::projgeom::dEuclidean3D& pose);

  void setReferencePose(const ov::projgeom::dEuclidean3D& pose);
  void setPoseLimits(const PoseLimits& limits);
  void setSettings(const std::shared_ptr<SearchStateV2Settings>& settings);
  std::shared_ptr<SearchStateV2Settings> settings();

  /// - requires: "_output".
  ov::projgeom::dEuclidean3D w_RT_h();
  /// Empty unless the search's debugMode is on.
  /// - requires: "_output".
  std::shared_ptr<ov::image::ImageBase> renderedImage();

  /// The searcher; use it under the worker's lock.
  SearcherV2& searcher() noexcept { return *_searcher; }
  /// Queued poses not yet entered.
  std::size_t queuedPoses();

protected:
  bool hasInput() const override { return _input != nullptr; }
  void clearInput() override { _input.reset(); }
  void clearOutput() override { _output.reset(); }
  /// Empties the pose queue (under the worker's lock, then the queue's).
  void resetWork() override;
  bool work() override;
  bool hasWorkBetweenRequests() override;
  void workBetweenRequests() override;

private:
  struct Input
  {
    std::shared_ptr<CameraPack::VideoFrame> frame;
    double frame_rate = 0.0;
    std::shared_ptr<RenderedHeadModelPack::HeadModelV1> head_model;
  };
  struct Output
  {
    ov::projgeom::dEuclidean3D w_RT_h;
    std::shared_ptr<ov::image::ImageBase> rendered_image;
  };

  std::unique_ptr<SearcherV2> _searcher;
  ov::thread::Mutex _queue_mutex;
  std::vector<ov::projgeom::dEuclidean3D> _queue;
  std::unique_ptr<Input> _input;
  std::unique_ptr<Output> _output;
};

} // namespace HeadTrackerPack
