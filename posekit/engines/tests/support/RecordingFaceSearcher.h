#pragma once
// A face searcher for the engines' tests and benchmark: it writes down which
// settings reach it, and in what order, and answers scripted results.

#include "posekit/facedetection/FaceSearcherInterface.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/foundation/String.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace facesearch_testing {

/// What a recording searcher saw, shared with the test after the searcher is gone.
struct SearcherLog
{
  /// "build <selection>", "constraints", "options", "hints", "algorithm", "clear",
  /// "track <level>", in call order.
  std::vector<std::string> calls;
  ov::facesearch::FaceSearcherConstraints constraints;
  ov::facesearch::FaceSearcherResultOptions options;
  ov::facesearch::FaceSearcherHints hints;
  /// What every track answers (cloned, so the processor's clones are its own).
  ov::facesearch::FaceSearcherResults results;
};

class RecordingSearcher : public ov::facesearch::FaceSearcherInterface
{
public:
  explicit RecordingSearcher(std::shared_ptr<SearcherLog> log) : _log(std::move(log)) {}

  ov::facesearch::FaceSearcherHints hints() const override { return _log->hints; }
  ov::facesearch::FaceSearcherConstraints constraints() const override { return _log->constraints; }
  ov::facesearch::FaceSearcherResultOptions resultOptions() const override { return _log->options; }
  std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings> algorithmSettings() const override
  {
    return {};
  }

protected:
  void doSetHints(const ov::facesearch::FaceSearcherHints& hints) override;
  void doSetConstraints(const ov::facesearch::FaceSearcherConstraints& constraints) override;
  void doSetResultOptions(const ov::facesearch::FaceSearcherResultOptions& options) override;
  void doSetVersionSpecificSettings(
      const std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>& settings) override;
  void doClear() override;
  bool doSearchFrames(int, const std::vector<ov::facesearch::VideoFramePtr>&,
                      ov::facesearch::FaceSearcherResults&) override
  {
    return false;
  }
  bool doTrack(int search_level, const ov::facesearch::VideoFramePtr& video_frame,
               ov::facesearch::FaceSearcherResults& results) override;
  bool doSearch(int, const ov::facesearch::VideoFramePtr&, ov::facesearch::FaceSearcherResults&) override
  {
    return false;
  }
  bool doRefine(int, ov::facesearch::FaceSearcherResults&) override { return false; }
  bool doUpdate(const ov::facesearch::VideoFramePtr&, ov::facesearch::FaceSearcherResults&) override
  {
    return false;
  }
  bool doFindPreferredResults(ov::facesearch::FaceSearcherResults&) override { return false; }

private:
  std::shared_ptr<SearcherLog> _log;
};

/// A factory of recording searchers that all write into the log, each build logged.
std::function<std::unique_ptr<ov::facesearch::FaceSearcherInterface>(const ov::string::String&)>
recordingSearchers(const std::shared_ptr<SearcherLog>& log);

/// A result whose face-set record holds a head and a face record, the face's id `face_id`.
std::shared_ptr<ov::facesearch::FaceSearcherResult> faceResult(int face_id);

} // namespace facesearch_testing
