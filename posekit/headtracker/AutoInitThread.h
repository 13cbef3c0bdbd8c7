#pragma once
// HeadTrackerPack::AutoInitThread: the request worker that finds the face
// during auto-initialisation. Each request is one step of the face search
// (AutoInit) on one frame; a step that finds the face succeeds and keeps the
// face and a drawing of it, a step that finds none fails (nothing logged).
// The searcher's multi-frame history lives from one request to the next
// until `reset`.
//
// Thread name "AutoInitThread", state parameter "AutoInit State".
//
// Threading: as every request worker (RequestWorkerThread.h). The AutoInit is
// used only under the worker's lock: by the step on the worker's thread, and
// by `reset`, `setSettings` and the accessors on the owner's thread, which
// therefore wait for a running step. The owner may hold the worker's lock
// (lock()/unlock()) to reach the AutoInit itself.

#include "posekit/headtracker/RequestWorkerThread.h"

#include "posekit/foundation/String.h"

#include <memory>

namespace ov::camera {
class VideoFrame;
}
namespace ov::facesearch {
class FaceSearcherResult;
}
namespace videoLib {
class OverlayData;
}

namespace HeadTrackerPack {

class AutoInit;
class AutoInitSettings;

class AutoInitThread : public RequestWorkerThread
{
public:
  struct Input
  {
    std::shared_ptr<ov::camera::VideoFrame> video_frame;
  };
  struct Output
  {
    Output();
    ~Output();
    /// Empty until a face is found.
    std::shared_ptr<ov::facesearch::FaceSearcherResult> face;
    /// The drawing of the found face.
    std::shared_ptr<videoLib::OverlayData> overlay;
  };

  /// A worker whose AutoInit searches with the coefficient set.
  /// - throws: what the face searcher's construction throws.
  AutoInitThread(Thread::Priority priority, const ov::string::String& coefficient_set);
  ~AutoInitThread() override;

  /// Requests a search step on the frame; the previous output is dropped.
  void requestSearch(const std::shared_ptr<ov::camera::VideoFrame>& video_frame);

  /// Under the worker's lock, hands the settings to the AutoInit.
  /// - requires: "settings".
  void setSettings(const std::shared_ptr<AutoInitSettings>& settings);

  /// The last output's face, under the worker's lock.
  /// - requires: "_output" (a request has started since the last reset).
  std::shared_ptr<ov::facesearch::FaceSearcherResult> face();
  /// A copy of the last output's drawing, under the worker's lock.
  /// - requires: "_output".
  videoLib::OverlayData overlay();

  /// The face search; use it under the worker's lock.
  AutoInit& autoInit() noexcept { return *_auto_init; }

protected:
  bool hasInput() const override { return _input != nullptr; }
  void clearInput() override { _input.reset(); }
  void clearOutput() override { _output.reset(); }
  /// Clears the face searcher.
  void resetWork() override;
  bool work() override;

private:
  std::shared_ptr<AutoInit> _auto_init;
  std::unique_ptr<Input> _input;
  std::unique_ptr<Output> _output;
};

} // namespace HeadTrackerPack
