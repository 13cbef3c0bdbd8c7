#pragma once
// EyeTrackerPack::EyeClosureProcessor: measures how far each eye of the
// tracked viewer is closed. It runs in the head tracking pipe after the head
// tracker and works on frames in which the head tracker is tracking: it
// projects the four eye-corner landmarks (0, 1 of eye 0, the right eye; 2, 3
// of eye 1) through the head pose into camera 0's image, lets the classifier
// judge each eye on the level-1 gray image, lets the calibrator adapt the raw
// openness to the viewer, and writes closure, confidence and calibration
// status into the frame's eye-closure record (id 12, inside the eye record,
// id 15, of the face set). Once calibrated it moves the eyelid landmarks 601,
// 602 (eye 0) and 701, 702 (eye 1) of the frame's face record to match.
//
// Without its three eye models (none are shipped) the processor is disabled:
// it logs one warning when it is built, stays in the pipe and passes every
// frame on unchanged, whatever "Active" says. A failure of the image
// operations during a frame is logged once per distinct text and that eye is
// not judged, so the pipe's thread goes on.
//
// Threading: the base's process takes the processor's recursive mutex for
// the whole frame; "Active" becoming true resets the calibrator under the same
// lock, on the thread that set it. The settings are shared and lock
// themselves. The pipe is not owned and must outlive the processor.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ov::eod {
class FaceOutputDataV2;
}

namespace EyeTrackerPack {

class EyeClosureCalibrator;
class EyeClosureClassifierV2;
struct EyeClosureProcessorSettings;
struct EyeJudgement;

class EyeClosureProcessor : public VideoPipePack::VideoProcessor
{
public:
  /// Frame rates below this are not a camera's; the calibrator then counts at 30 Hz.
  static constexpr double kFallbackFrameRate = 30.0;
  /// The face landmarks it reads: the corners of both eyes, and the lids it publishes.
  static constexpr std::array<std::int32_t, 4> kEyeCornerIds{0, 1, 2, 3};
  static constexpr std::array<std::int32_t, 4> kEyeLidIds{601, 602, 701, 702};

  /// Named "Eye Closure Processor"; the calibrator counts at camera 0's current frame rate.
  explicit EyeClosureProcessor(VideoPipePack::VideoPipeInterface& pipe);
  ~EyeClosureProcessor() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  std::shared_ptr<EyeClosureProcessorSettings> settings() const { return _settings; }
  /// False when the eye models could not be loaded: every frame passes unchanged.
  bool enabledByModels() const noexcept { return _classifier != nullptr; }
  /// The calibrator (for inspection under the lock).
  const EyeClosureCalibrator& calibrator() const noexcept { return *_calibrator; }
  /// The last complete set of the four eye corners (head coordinates, metres), or none.
  const std::vector<ov::vector::dVector3>& eyeCorners() const noexcept { return _eyeCorners; }

  /// The base's process; a processor without its models hands every item back untouched,
  /// without marking it.
  Item process(const Item& item) override;
  /// The work on one frame; the frame itself is handed back.
  /// - requires: "esod" (the engine state record, when the frame has engine output data).
  Item processVideoData(const Item& item) override;

  /// Under the lock: true resets the calibrator, false does nothing.
  void onActiveChanged(bool active);

private:
  void publishEyeClosure(const std::array<bool, 2>& taken,
                         const std::array<EyeJudgement, 2>& judgement, const Item& item,
                         const std::shared_ptr<ov::eod::FaceOutputDataV2>& face);
  void updateEyelidLandmarks(const ov::vector::dVector2& openness,
                             const std::shared_ptr<ov::eod::FaceOutputDataV2>& face);
  /// Logs the text as a warning the first time it comes.
  void warnOnce(const std::string& text);

  ov::thread::Mutex _mutex;
  std::shared_ptr<EyeClosureProcessorSettings> _settings;
  std::unique_ptr<EyeClosureClassifierV2> _classifier;
  std::unique_ptr<EyeClosureCalibrator> _calibrator;
  ov::pattern::signalslot::Slot<void(bool)> _activeChangedSlot;
  std::vector<ov::vector::dVector3> _eyeCorners;
  std::set<std::string> _warned;
};

} // namespace EyeTrackerPack
