#pragma once
// The version-2 face searcher, the face search interface's implementation:
// the level-0 face detector (through its adaptor) finds faces, the level-1
// search fits facial features on them, the results are thinned by the
// constraints, the result options and (in strict mode) the eyes' openness,
// their lips, eyebrows and glasses refined, and the result filter keeps them
// over time. track switches between full searches and cheaper updates of the
// faces already found.
//
// Bound to one thread at a time, like every face searcher. The process-wide
// thread counts of the detector and level-1 loops are set by the last searcher
// to apply its settings.

#include "posekit/facedetection/FaceSearcherInterface.h"
#include "posekit/facesearchv2/SearcherParts.h"
#include "posekit/foundation/String.h"

#include <memory>

namespace ov::facesearch {
class FaceSearchFilter;
}

namespace ov::facesearchv2 {

struct SearchAccount;

/// The settings of the level-1 pose fit the searcher gives its level-1 search, with the lip
/// points the result options ask for or without.
ov_ks_fsv2::facialfeaturedetector::LSQPoseShapeOptimiser::Settings
level1FitSettings(bool lip_points);

class FaceSearcherV2 final : public ov::facesearch::FaceSearcherInterface
{
public:
  /// A searcher with the system's parts, whose models come from the bundles the bundle list
  /// chooses ("facesearchv2_level0=<variant>;facesearchv2_level1=<variant>").
  /// - throws NotImplementedException 999 "CUDA option is currently not supported" when a
  ///   CUDA device is usable and the default settings do not disable GPU acceleration; what the
  ///   parts throw; the precondition "_mean_h_reference_points.size() == 9".
  explicit FaceSearcherV2(const ov::string::String& bundle_list);
  /// The same with the given parts (every factory must be set).
  FaceSearcherV2(const ov::string::String& bundle_list, SearcherParts parts);
  ~FaceSearcherV2() override;

  ov::facesearch::FaceSearcherHints hints() const override;
  ov::facesearch::FaceSearcherConstraints constraints() const override;
  ov::facesearch::FaceSearcherResultOptions resultOptions() const override;
  /// A clone of the current settings (a FaceSearcherV2AlgorithmSettings).
  std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings> algorithmSettings() const override;

  /// The result filter, for inspection.
  const ov::facesearch::FaceSearchFilter& resultFilter() const noexcept;

  /// What the last search or update did with every face the level-0 detector gave it
  /// (SearchAccount.h): empty before the first and after a step without faces.
  const SearchAccount& lastSearchAccount() const noexcept;

protected:
  void doSetHints(const ov::facesearch::FaceSearcherHints& hints) override;
  void doSetConstraints(const ov::facesearch::FaceSearcherConstraints& constraints) override;
  void doSetResultOptions(const ov::facesearch::FaceSearcherResultOptions& result_options) override;
  /// - throws the check condition "settings" for settings of another version and
  ///   NotImplementedException 999 when they ask for the GPU on a machine with a usable CUDA
  ///   device, in both cases before anything changes.
  void doSetVersionSpecificSettings(
      const std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>& settings) override;
  void doClear() override;
  bool doSearchFrames(int search_level, const std::vector<ov::facesearch::VideoFramePtr>& video_frames,
                      ov::facesearch::FaceSearcherResults& search_results) override;
  bool doTrack(int search_level, const ov::facesearch::VideoFramePtr& video_frame,
               ov::facesearch::FaceSearcherResults& search_results) override;
  /// - throws NotImplementedException 999 "Unimplemented face search level" for a level other
  ///   than 0, 1 and 2 (also doRefine and doUpdate), before anything changes.
  bool doSearch(int search_level, const ov::facesearch::VideoFramePtr& video_frame,
                ov::facesearch::FaceSearcherResults& search_results) override;
  bool doRefine(int search_level, ov::facesearch::FaceSearcherResults& search_results) override;
  bool doUpdate(const ov::facesearch::VideoFramePtr& video_frame,
                ov::facesearch::FaceSearcherResults& search_results) override;
  bool doFindPreferredResults(ov::facesearch::FaceSearcherResults& search_results) override;

private:
  class Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace ov::facesearchv2
