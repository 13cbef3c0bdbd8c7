#pragma once
// FaceTrackerPack::MouthProcessorV3: the mouth tracker's place in the head tracking pipe, after
// the head tracker on processor thread 2. It hands the tracker the face search result that the
// head tracker leaves in a frame's public data, takes the neutral mouth from the face record,
// tracks the lips on frames in which the head tracker tracks and writes the 16 lip landmarks
// (4, 100 to 105 and 200 to 207) into the frame's face record.
//
// Without a usable mouth model the processor is disabled: it logs one warning when built,
// stays in the pipe, passes every frame on unchanged and never requires all frames. An error
// of the tracker during a frame is logged once per distinct text, the tracker is reset and
// the frame passes on, so the pipe's thread goes on; the record checks of the processor itself
// still raise.
//
// Threading: the base's process takes the processor's recursive mutex for the whole frame;
// trackerSettings takes it too. The pipe is not owned and must outlive the processor.

#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace HeadModelPack {
class MouthV2;
}

namespace FaceTrackerPack {

class MouthTracker;
struct MouthTrackerSettings;

class MouthProcessorV3 : public VideoPipePack::VideoProcessor
{
public:
  /// Landmark id and mouth point index of each lip landmark, in writing order.
  static const std::vector<std::pair<std::int32_t, unsigned>>& mouthLandmarkTable();

  /// Named "Mouth Processor"; loads the embedded mouth model (model_file overrides it).
  explicit MouthProcessorV3(VideoPipePack::VideoPipeInterface& pipe, const std::string& model_file = {});
  ~MouthProcessorV3() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// The tracker's settings (a node of their own when the processor is disabled).
  std::shared_ptr<MouthTrackerSettings> trackerSettings();
  /// False when the mouth model could not be loaded.
  bool enabledByModel() const noexcept { return _tracker != nullptr; }
  /// True while an enabled tracker lacks its templates or its neutral mouth.
  bool requiresAllFrames() const override;

  Item process(const Item& item) override;
  /// - fatal: "Condition failure: eod->timingOutputData()", "Condition failure:
  ///   eod->engineStateOutputData()" for a frame with engine output data lacking them.
  Item processVideoData(const Item& item) override;
  /// Writes the mouth's 14 points (plus its head offset) as the lip landmarks of the frame's
  /// face record, with their normalised face-texture coordinates; more than 14 write nothing.
  /// - fatal "Condition failure: fod".
  void setPublicData(const HeadModelPack::MouthV2& mouth, const Item& item);
  /// Debug image 3: the contour fitter's normalised mouth image. Debug image 4: the image of the
  /// first template set at 320 x 240, with a green cross on each template point and a yellow
  /// outline of each warped template on overlay 4. On the frame's overlay list (kind 2 of
  /// camera 0): a blue rectangle on each template's search region.
  void drawDebugImages(const Item& item);

  const MouthTracker* tracker() const noexcept { return _tracker.get(); }

private:
  void warnOnce(const std::string& text);

  ov::thread::Mutex _mutex;
  std::unique_ptr<MouthTracker> _tracker;
  std::shared_ptr<MouthTrackerSettings> _settings;
  std::set<std::string> _warned;
};

} // namespace FaceTrackerPack
