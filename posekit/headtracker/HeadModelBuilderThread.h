#pragma once
// HeadTrackerPack::HeadModelBuilderThread: the request worker that builds the
// textured head model. A request hands it a head model with captured views;
// the step fits the views' poses and the head's shape to them
// (computeOptimalHeadModelParameters) and, with the save flag on, saves the
// model. The requester adopts the fitted parameters once it sees "Success".
// A model without views fails ("Empty input").
//
// Saving: each model is saved into a folder of its own,
//   <per-user data folder>/Orvane/<application name>/HeadModelV1/<date and time>/headmodel.txt
// made when the model is first saved; a model built again (with more views)
// is saved over its first save. A folder of that date and time that exists
// already (another model saved within the same second) gets "_2", "_3", ...
// A save that fails (a folder that cannot be made, the writer's error) is
// logged as a warning and counted; the build still succeeds, since the model
// is good.
//
// Thread name "HeadModelBuilderThread", state parameter
// "HeadModelBuilderThreadState".
//
// Threading: as every request worker (RequestWorkerThread.h). The step works
// on the requester's model object while holding the worker's lock; the
// requester must not change the model while the state is "In Progress". The
// save flag and the failure count are atomic.

#include "posekit/headtracker/RequestWorkerThread.h"

#include "posekit/foundation/String.h"

#include <atomic>
#include <memory>

namespace RenderedHeadModelPack {
class HeadModelV1;
}

namespace HeadTrackerPack {

class HeadModelBuilderThread : public RequestWorkerThread
{
public:
  struct Input
  {
    std::shared_ptr<RenderedHeadModelPack::HeadModelV1> head_model;
  };

  explicit HeadModelBuilderThread(Thread::Priority priority = Thread::NORMAL);
  ~HeadModelBuilderThread() override;

  /// Requests a build of the model (the model itself, not a copy).
  /// - requires: "head_model".
  void requestBuildHeadModel(const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model);

  /// Whether each built model is saved; false at construction.
  void setSaveHeadModel(bool save) { _save.store(save); }
  bool saveHeadModelEnabled() const { return _save.load(); }

  /// The file the last saved model went to (empty before the first save);
  /// under the worker's lock.
  ov::string::String headModelFile();
  /// How many saves have failed.
  int saveFailureCount() const { return _save_failures.load(); }

protected:
  bool hasInput() const override { return _input != nullptr; }
  void clearInput() override { _input.reset(); }
  bool work() override;

private:
  /// Saves the input's model (see above); on the worker's thread.
  void saveHeadModel();
  /// Makes the model's folder; logs and counts a folder that cannot be made.
  bool makeFolder(const QString& folder);

  std::atomic<bool> _save{false};
  std::atomic<int> _save_failures{0};
  ov::string::String _head_model_file;
  // The model last saved: compared by identity only.
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> _head_model;
  std::unique_ptr<Input> _input;
};

} // namespace HeadTrackerPack
