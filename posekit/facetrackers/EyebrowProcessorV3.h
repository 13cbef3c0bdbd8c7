#pragma once
// FaceTrackerPack::EyebrowProcessorV3: the eyebrow tracker's place in the head tracking pipe,
// after the head tracker on processor thread 2. A face search result that the head tracker
// leaves in a frame's public data (re)initialises the tracker; on frames in which the head
// tracker tracks, the tracker's three points per eyebrow are smoothed and written into the
// frame's face record as landmarks 300 to 302 and 400 to 402. While tracking holds, the newest
// points weigh more every frame (0.05, 0.07, ... up to 1.0); a frame without a result pulls the
// output 5 % towards the points of the initialisation.
//
// Without a usable eyebrow model file the processor is disabled: one warning when built, every
// frame passed on unchanged, never requiring all frames. An error of the tracker is logged once
// per distinct text, the tracker reset and the processor back to waiting for a face search
// result, and the frame passes on; the record checks of the processor itself still raise.
//
// Threading: the base's process takes the processor's recursive mutex for the whole frame;
// trackerSettings takes it too. The pipe is not owned and must outlive the processor.

#include "posekit/foundation/Mutex.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ov::facesearch {
class FaceSearcherResult;
}

namespace FaceTrackerPack {

class EyebrowPCATracker;
struct EyebrowTrackerSettings;

class EyebrowProcessorV3 : public VideoPipePack::VideoProcessor
{
public:
  using Pose = ov::projgeom::Euclidean3D<double>;

  /// Named "Eyebrow Processor"; loads the embedded eyebrow model (model_file overrides it).
  explicit EyebrowProcessorV3(VideoPipePack::VideoPipeInterface& pipe, const std::string& model_file = {});
  ~EyebrowProcessorV3() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  std::shared_ptr<EyebrowTrackerSettings> trackerSettings();
  /// False when the eyebrow model could not be loaded.
  bool enabledByModel() const noexcept { return _tracker != nullptr; }
  /// True while an enabled processor waits for a face search result.
  bool requiresAllFrames() const override;

  Item process(const Item& item) override;
  /// - fatal: "Condition failure: eod->timingOutputData()", "Condition failure:
  ///   eod->engineStateOutputData()", and "Condition failure: eod->headOutputData()" for a
  ///   frame to track without a head record.
  Item processVideoData(const Item& item) override;
  /// Initialises the tracker from the result with the current settings; on success the
  /// smoothed points start at the tracker's initial points with factor 0.05.
  bool initialiseTracker(const ov::facesearch::FaceSearcherResult& result);
  /// Writes one eyebrow's three head-frame points as landmarks first_id to first_id + 2, with
  /// their normalised face-texture coordinates.
  /// - fatal "Precondition failure: h_eyebrow_points.size()==3".
  void attachPublicData(const Item& item, const std::vector<ov::vector::dVector3>& h_eyebrow_points,
                        int first_id);
  /// The warped image of eyebrow i as debug image 5 + i, with its motions, template windows,
  /// fitted curve and matched points on its overlay; on image 6 also the fitted parameters.
  void drawDebugImages(const Item& item, const Pose& pose, unsigned eyebrow_index);

  bool isInitialised() const noexcept { return _initialised; }
  double smoothingFactor(unsigned eyebrow_index) const { return _smoothing_factors.at(eyebrow_index); }
  const std::vector<ov::vector::dVector3>& smoothedPoints(unsigned eyebrow_index) const
  {
    return _smoothed_points.at(eyebrow_index);
  }
  const EyebrowPCATracker* tracker() const noexcept { return _tracker.get(); }

private:
  void warnOnce(const std::string& text);

  ov::thread::Mutex _mutex;
  std::shared_ptr<EyebrowTrackerSettings> _settings;
  std::unique_ptr<EyebrowPCATracker> _tracker;
  std::array<double, 2> _smoothing_factors{0.05, 0.05};
  std::array<std::vector<ov::vector::dVector3>, 2> _smoothed_points;
  bool _initialised = false;
  std::set<std::string> _warned;
};

} // namespace FaceTrackerPack
