#pragma once
// HeadTrackerPack::AutoInit: the face search of auto-initialisation. It owns
// the face searcher and the settings that steer it, turns the settings into
// the searcher's constraints, hints, result options and version-specific
// settings, switches between the infrared and the visible-light coefficient
// sets, runs one search step per frame and draws what it found.
//
// A coefficient set is the bundle-list text the version-2 face searcher is
// built from ("facesearchv2_level0=...;facesearchv2_level1=..."). The searcher
// keeps its multi-frame search history from one step to the next until
// `reset`; a change of coefficient set replaces it, and with it its history.
//
// Threading: bound to one thread at a time; its owner (AutoInitThread) uses it
// only under its own lock. The settings are shared with the processor's
// settings tree and read parameter by parameter under their own locks, so a
// change made meanwhile takes effect at the next step. Not copyable.

#include "posekit/foundation/String.h"

#include <memory>

namespace ov::camera {
class VideoFrame;
}
namespace ov::facesearch {
class FaceSearcherInterface;
class FaceSearcherResult;
} // namespace ov::facesearch
namespace videoLib {
class OverlayData;
}

namespace HeadTrackerPack {

class AutoInitSettings;

class AutoInit
{
public:
  /// A version-2 face searcher built from the coefficient set, and settings of
  /// their own (defaults) whose "IR coefficients" and "VIS coefficients" are
  /// both the coefficient set.
  /// - throws: what the face searcher's construction throws.
  explicit AutoInit(const ov::string::String& coefficient_set);
  ~AutoInit();
  AutoInit(const AutoInit&) = delete;
  AutoInit& operator=(const AutoInit&) = delete;

  /// Replaces the settings; the next search applies them when their
  /// `settingsChanged` is set (as it is on a new settings object).
  /// - requires: "settings".
  void setSettings(const std::shared_ptr<AutoInitSettings>& settings);
  const std::shared_ptr<AutoInitSettings>& settings() const noexcept { return _settings; }

  /// Clears the searcher: it forgets what it learnt over past frames.
  void reset();

  /// One search step on the frame: applies changed settings, tracks the frame
  /// at the settings' search level and, when the searcher has a preferred
  /// face, stores it in `face` and draws it into `overlay` (when given), in
  /// yellow in the lens-image coordinates of the face's source image: a cross
  /// (size 10) at the head, the closed outline of the face's front through
  /// the head-frame points (±0.05, 0.05, 0) and (±0.05, -0.1, 0), the text
  /// "z = " with the head's depth (six decimals) 15 below its first corner,
  /// and a cross (size 3) per landmark.
  /// Returns whether a face was found; `face` is untouched otherwise.
  /// - throws: what the searcher throws (its preconditions on the frame
  ///   included).
  bool search(const std::shared_ptr<ov::camera::VideoFrame>& video_frame,
              std::shared_ptr<ov::facesearch::FaceSearcherResult>& face,
              videoLib::OverlayData* overlay);

  /// Hands the settings to the searcher. With "Infrared light" the set of "IR
  /// coefficients" applies, else that of "VIS coefficients"; a set other than
  /// the current one builds a new searcher (logged), which takes over the old
  /// one's constraints, options, hints and version-specific settings before
  /// the settings are applied to it.
  void setFSSettings();

  /// Replaces the searcher (its coefficient set stays the current one).
  /// - requires: "face_searcher".
  void setFaceSearcher(const std::shared_ptr<ov::facesearch::FaceSearcherInterface>& face_searcher);
  const std::shared_ptr<ov::facesearch::FaceSearcherInterface>& faceSearcher() const noexcept
  {
    return _face_searcher;
  }
  /// The coefficient set the searcher was built with.
  const ov::string::String& coefficientSet() const noexcept { return _coefficient_set; }

private:
  std::shared_ptr<ov::facesearch::FaceSearcherInterface> _face_searcher;
  std::shared_ptr<AutoInitSettings> _settings;
  ov::string::String _coefficient_set;
};

/// Logs, at the debugging level (3), why the searcher's last step gave auto-initialisation no
/// face: one line "Auto-initialisation refused face N: <reason>; <figures>" per face (the
/// version-2 searcher's account, SearchAccount.h; a face every step kept waits for the result
/// filter, reason "filter"), or "Auto-initialisation refused the frame: no face; ..." when
/// the level-0 detector found none. Nothing for other searchers.
void logRefusals(const ov::facesearch::FaceSearcherInterface& searcher);

} // namespace HeadTrackerPack
