#pragma once
// Test support of the head tracker: a face searcher that knows where the head
// is. It stands in for the version-2 face searcher (installed with
// AutoInit::setFaceSearcher) wherever the test draws or renders the head at a
// known pose: after a set number of tracked frames since its last clear, each
// frame gives one face made from the frame's true head pose, with the given
// head-frame landmarks projected through the frame's chain.
//
// It stores what it is handed (constraints, result options, hints and
// version-2 settings), counts the calls that matter to its users, and can be
// told to throw on its next tracked frame.
//
// Bound to one thread at a time, like every face searcher; the counters may
// be read from any thread.

#include "posekit/facedetection/FaceSearcherInterface.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace headtracker_testing {

class GroundTruthFaceSearcher final : public ov::facesearch::FaceSearcherInterface
{
public:
  /// The head's pose in a frame (head to the world of the frame's source image
  /// chain), or none where the frame shows no head.
  using Truth = std::function<std::optional<ov::projgeom::dEuclidean3D>(const ov::camera::VideoFrame&)>;

  /// - truth: the head pose of each frame;
  /// - h_landmarks: landmark i's head-frame point (metres);
  /// - frames_without_face: how many tracked frames after a clear give nothing.
  GroundTruthFaceSearcher(Truth truth, std::vector<ov::vector::dVector3> h_landmarks,
                          int frames_without_face);
  ~GroundTruthFaceSearcher() override;

  /// The next tracked frame throws std::runtime_error "told to throw", once.
  void throwOnce() { _throw_next.store(true); }

  int clears() const { return _clears.load(); }
  int trackedFrames() const { return _tracked.load(); }
  /// How often constraints, hints and version-specific settings were set.
  int constraintsSet() const { return _constraints_set.load(); }
  int hintsSet() const { return _hints_set.load(); }
  int algorithmSettingsSet() const { return _settings_set.load(); }

  ov::facesearch::FaceSearcherHints hints() const override { return _hints; }
  ov::facesearch::FaceSearcherConstraints constraints() const override { return _constraints; }
  ov::facesearch::FaceSearcherResultOptions resultOptions() const override { return _options; }
  /// A copy of the stored version-2 settings.
  std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings> algorithmSettings() const override;
  const ov::facesearchv2::FaceSearcherV2SettingsFields& v2Settings() const { return _settings; }

  /// The face of a frame at pose w_RT_h, as the searcher returns it.
  std::shared_ptr<ov::facesearch::FaceSearcherResult>
  faceAt(const std::shared_ptr<ov::camera::VideoFrame>& frame,
         const ov::projgeom::dEuclidean3D& w_RT_h) const;

protected:
  void doSetHints(const ov::facesearch::FaceSearcherHints& hints) override;
  void doSetConstraints(const ov::facesearch::FaceSearcherConstraints& constraints) override;
  void doSetResultOptions(const ov::facesearch::FaceSearcherResultOptions& options) override;
  void doSetVersionSpecificSettings(
      const std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>& settings) override;
  void doClear() override;
  bool doSearchFrames(int search_level, const std::vector<ov::facesearch::VideoFramePtr>& video_frames,
                      ov::facesearch::FaceSearcherResults& search_results) override;
  bool doTrack(int search_level, const ov::facesearch::VideoFramePtr& video_frame,
               ov::facesearch::FaceSearcherResults& search_results) override;
  bool doSearch(int search_level, const ov::facesearch::VideoFramePtr& video_frame,
                ov::facesearch::FaceSearcherResults& search_results) override;
  bool doRefine(int search_level, ov::facesearch::FaceSearcherResults& search_results) override;
  bool doUpdate(const ov::facesearch::VideoFramePtr& video_frame,
                ov::facesearch::FaceSearcherResults& search_results) override;
  bool doFindPreferredResults(ov::facesearch::FaceSearcherResults& search_results) override;

private:
  Truth _truth;
  std::vector<ov::vector::dVector3> _h_landmarks;
  int _frames_without_face;
  int _since_clear = 0;
  ov::facesearch::FaceSearcherResults _last;
  ov::facesearch::FaceSearcherHints _hints;
  ov::facesearch::FaceSearcherConstraints _constraints;
  ov::facesearch::FaceSearcherResultOptions _options;
  ov::facesearchv2::FaceSearcherV2SettingsFields _settings;
  std::atomic<bool> _throw_next{false};
  std::atomic<int> _clears{0}, _tracked{0}, _constraints_set{0}, _hints_set{0}, _settings_set{0};
};

} // namespace headtracker_testing
