#pragma once
// HeadTrackerPack::AutoInitState: the state that finds a face, builds a
// textured head model of it and hands over to the search (id 2,
// "AUTO_INIT"). The slow steps run on the processor's two workers (face
// search, model build); on its frames the state measures brightness, polls
// the workers, passes each its request and acts on their outcomes:
//
//   search running            -> nothing more this frame
//   search ready or failed    -> a search on this frame
//   face found, builder ready -> a model of one view from the face, set on the
//                                processor, and its build requested
//   build failed              -> warning, both workers reset: start over
//   build done                -> the fitted parameters adopted, the face's
//                                drawing copied to camera 0, both workers
//                                reset, next state SEARCH, completion marked
//                                and signalled
//
// With "Block on worker thread" each request is waited for in the frame that
// makes it, so all of this may fall in one frame. Every result holds a
// HeadTrackerData of state 2; the frame that makes the model also the face.
//
// Threading: as every state (HeadTrackerState.h).

#include "posekit/headtracker/HeadTrackerState.h"

namespace HeadTrackerPack {

class AutoInitState : public HeadTrackerState
{
public:
  explicit AutoInitState(HeadTrackerV4* owner);
  ~AutoInitState() override;

  const std::string& name() const override;
  int id() const override { return 2; }
  void setSettings(const std::shared_ptr<HeadTrackerV4Settings>&) override {}
  /// Resets the face search (waiting for a running step); the builder keeps its outcome.
  void enterState(const Result& data) override;

  /// Sent once for every completed auto-initialisation.
  ov::pattern::signalslot::Signal<void()>& autoInitCompleteSignal() { return _complete_signal; }

protected:
  Result doProcessVideoData(int& nextId) override;

private:
  ov::pattern::signalslot::Signal<void()> _complete_signal;
};

} // namespace HeadTrackerPack
