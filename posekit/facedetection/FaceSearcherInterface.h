#pragma once
// The contract through which the tracking library asks for faces: the
// engine's frame-by-frame tracking, the head tracker's auto-initialisation and
// the still-image search of the C interface all hold a searcher behind it.
//
// The public operations are not virtual: each checks its preconditions, keeps
// the frame memory and runs inside its profiling region, then calls the
// protected virtual operation that a searcher version implements. A failed
// check changes nothing and calls nothing.
//
// Frame memory: the least frame number (unsigned, wrapping) and the least up
// time that the next tracked frame may have. An accepted frame leaves its
// number plus 1 and its up time plus 1 microsecond there; clear returns to 0
// and zero time.
//
// The search operations replace the contents of their results and return
// whether there are any. Bound to one thread at a time: callers serialise
// their calls. Not copyable.

#include "posekit/facedetection/FaceSearcherConstraints.h"
#include "posekit/facedetection/FaceSearcherHints.h"
#include "posekit/facedetection/FaceSearcherResultOptions.h"

#include <memory>
#include <vector>

namespace ov::camera {
class VideoFrame;
} // namespace ov::camera

namespace ov::facesearch {

class FaceSearcherAlgorithmSettings;
class FaceSearcherResult;

using FaceSearcherResults = std::vector<std::shared_ptr<FaceSearcherResult>>;
using VideoFramePtr = std::shared_ptr<ov::camera::VideoFrame>;

class FaceSearcherInterface
{
public:
  FaceSearcherInterface(const FaceSearcherInterface&) = delete;
  FaceSearcherInterface& operator=(const FaceSearcherInterface&) = delete;
  virtual ~FaceSearcherInterface();

  /// Searches a short sequence of frames (the still-image search), then remembers the last.
  /// The frame memory is not consulted.
  /// - requires: "!video_frames.empty()"; then every frame given, with lens parameters, with a
  ///   frame number above and an up time after the previous frame's, else
  ///   "ok && \"Preconditions violated\"".
  bool searchFrames(int search_level, const std::vector<VideoFramePtr>& video_frames,
                    FaceSearcherResults& search_results);
  /// Frame memory back to 0 and zero time, then doClear.
  void clear();
  /// Tracks the next frame of a video; the frame is remembered before doTrack.
  /// - requires, in order: "video_frame" (given), "hasLensParameters(*video_frame)" (the chain
  ///   of its source image has lens parameters), "videoFrameNewer(*video_frame)" (its number at
  ///   least the least frame number, its up time not before the least up time).
  bool track(int search_level, const VideoFramePtr& video_frame,
             FaceSearcherResults& search_results);
  /// Searches one frame without tracking; the frame memory is neither read nor written.
  /// - requires, in order: "video_frame", "hasLensParameters(*video_frame)".
  bool search(int search_level, const VideoFramePtr& video_frame,
              FaceSearcherResults& search_results);
  /// Re-finds the given faces in a new frame; the frame memory is neither read nor written.
  /// - requires, in order: "video_frame", "hasLensParameters(*video_frame)",
  ///   "!search_results.empty()" (an implementation reads the first result's search level).
  bool update(const VideoFramePtr& video_frame, FaceSearcherResults& search_results);
  /// Refines the given results.
  /// - requires: "!search_results.empty()".
  bool refine(int search_level, FaceSearcherResults& search_results);
  /// The results the searcher prefers of those it has seen.
  bool findPreferredResults(FaceSearcherResults& search_results);

  /// - requires: "!constraints.c_roll_deg || constraints.c_roll_deg->max -
  ///   constraints.c_roll_deg->min <= 360", then
  ///   "constraints.min_level0_head_position_confidence >= 0.0f &&
  ///   constraints.min_level0_head_position_confidence <= 1.0f".
  void setConstraints(const FaceSearcherConstraints& constraints);
  void setHints(const FaceSearcherHints& hints);
  void setResultOptions(const FaceSearcherResultOptions& result_options);
  void setVersionSpecificSettings(const std::shared_ptr<FaceSearcherAlgorithmSettings>& settings);

  /// The current records. algorithmSettings may be a copy that the caller changes and hands
  /// back through setVersionSpecificSettings.
  virtual FaceSearcherHints hints() const = 0;
  virtual FaceSearcherConstraints constraints() const = 0;
  virtual FaceSearcherResultOptions resultOptions() const = 0;
  virtual std::shared_ptr<FaceSearcherAlgorithmSettings> algorithmSettings() const = 0;

protected:
  /// Frame memory at 0 and zero time.
  FaceSearcherInterface();

  virtual void doSetHints(const FaceSearcherHints& hints) = 0;
  virtual void doSetConstraints(const FaceSearcherConstraints& constraints) = 0;
  virtual void doSetResultOptions(const FaceSearcherResultOptions& result_options) = 0;
  virtual void
  doSetVersionSpecificSettings(const std::shared_ptr<FaceSearcherAlgorithmSettings>& settings) = 0;
  virtual void doClear() = 0;
  virtual bool doSearchFrames(int search_level, const std::vector<VideoFramePtr>& video_frames,
                              FaceSearcherResults& search_results) = 0;
  virtual bool doTrack(int search_level, const VideoFramePtr& video_frame,
                       FaceSearcherResults& search_results) = 0;
  virtual bool doSearch(int search_level, const VideoFramePtr& video_frame,
                        FaceSearcherResults& search_results) = 0;
  virtual bool doRefine(int search_level, FaceSearcherResults& search_results) = 0;
  virtual bool doUpdate(const VideoFramePtr& video_frame, FaceSearcherResults& search_results) = 0;
  virtual bool doFindPreferredResults(FaceSearcherResults& search_results) = 0;

private:
  class Impl;

  bool videoFrameNewer(const ov::camera::VideoFrame& video_frame) const;
  void rememberFrame(const ov::camera::VideoFrame& video_frame);

  std::unique_ptr<Impl> _impl;
};

} // namespace ov::facesearch
