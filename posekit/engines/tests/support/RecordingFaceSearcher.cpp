/*
 * Implements a searcher that does no image work: its setters note the call and store the value in
 * a shared log, and tracking answers with the results a test put there. The factory gives every
 * searcher it builds the same log, so their calls form one sequence, and settings stored through
 * one are read back through another.
 */
#include "posekit/engines/tests/support/RecordingFaceSearcher.h"

#include "posekit/outputdata/FaceOutputDataV2.h"

namespace facesearch_testing {

void RecordingSearcher::doSetHints(const ov::facesearch::FaceSearcherHints& hints)
{
  _log->calls.push_back("hints");
  _log->hints = hints;
}

void RecordingSearcher::doSetConstraints(const ov::facesearch::FaceSearcherConstraints& constraints)
{
  _log->calls.push_back("constraints");
  _log->constraints = constraints;
}

void RecordingSearcher::doSetResultOptions(const ov::facesearch::FaceSearcherResultOptions& options)
{
  _log->calls.push_back("options");
  _log->options = options;
}

// Logs the call alone; the settings are dropped, and algorithmSettings() goes on returning null.
void RecordingSearcher::doSetVersionSpecificSettings(
    const std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>& /*settings*/)
{
  _log->calls.push_back("algorithm");
}

void RecordingSearcher::doClear() { _log->calls.push_back("clear"); }

// Replaces whatever the caller had in results, and reports success only if the script holds
// something: an empty script gives false. The call is logged either way, as "track 2" for level 2.
bool RecordingSearcher::doTrack(int search_level, const ov::facesearch::VideoFramePtr& /*video_frame*/,
                                ov::facesearch::FaceSearcherResults& results)
{
  _log->calls.push_back("track " + std::to_string(search_level));
  results = ov::facesearch::cloneResults(_log->results);
  return !results.empty();
}

std::function<std::unique_ptr<ov::facesearch::FaceSearcherInterface>(const ov::string::String&)>
recordingSearchers(const std::shared_ptr<SearcherLog>& log)
{
  // The lambda holds its own share of the log, so the factory stays usable after the caller lets
  // go of its pointer. The selection is only logged and does not affect what is built.
  return [log](const ov::string::String& selection) -> std::unique_ptr<ov::facesearch::FaceSearcherInterface> {
    log->calls.push_back("build " + selection.toStdString());
    return std::make_unique<RecordingSearcher>(log);
  };
}

std::shared_ptr<ov::facesearch::FaceSearcherResult> faceResult(int face_id)
{
  auto result = std::make_shared<ov::facesearch::FaceSearcherResult>();
  // Has to come first, as it makes the face record that the next line writes through.
  result->createOutputData();
  result->faceOutputData->setFaceId(face_id);
  return result;
}

} // namespace facesearch_testing
