/*
 * Turns a caller-supplied pose function into face results. Tracking and searching both ask _truth
 * for the frame's head pose and let faceAt build the face from it. Tracking alone also counts
 * frames since the last clear and keeps its faces in _last, from which doFindPreferredResults
 * answers. The counters are atomic, but the stored hints, constraints, settings and faces are
 * plain members without a lock.
 */
#include "posekit/headtracker/tests/support/GroundTruthFaceSearcher.h"

#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <stdexcept>

namespace headtracker_testing {

using ov::facesearch::FaceSearcherResults;
using ov::facesearch::VideoFramePtr;

GroundTruthFaceSearcher::GroundTruthFaceSearcher(Truth truth,
                                                 std::vector<ov::vector::dVector3> h_landmarks,
                                                 int frames_without_face)
    : _truth(std::move(truth)), _h_landmarks(std::move(h_landmarks)),
      _frames_without_face(frames_without_face)
{
}

GroundTruthFaceSearcher::~GroundTruthFaceSearcher() = default;

std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>
GroundTruthFaceSearcher::algorithmSettings() const
{
  auto settings = std::make_shared<ov::facesearchv2::FaceSearcherV2AlgorithmSettings>();
  // Assigns through the fields base because _settings holds just that part; the rest of the new
  // object keeps its defaults.
  static_cast<ov::facesearchv2::FaceSearcherV2SettingsFields&>(*settings) = _settings;
  return settings;
}

std::shared_ptr<ov::facesearch::FaceSearcherResult>
GroundTruthFaceSearcher::faceAt(const VideoFramePtr& frame, const ov::projgeom::dEuclidean3D& w_RT_h) const
{
  auto face = std::make_shared<ov::facesearch::FaceSearcherResult>();
  // Must come first, as the head and face output data are dereferenced below.
  face->createOutputData();
  face->videoFrame = frame;
  ov::facesearch::setHeadPoseOfOutputData(*face->headOutputData, w_RT_h);
  face->headOutputData->setTrackState(1);
  face->headOutputData->setHeadConfidence(1.0);
  const ov::image::coords::ImageTransformChain& chain = ov::facesearch::sourceImageTransformChain(*face);
  for (std::size_t i = 0; i < _h_landmarks.size(); ++i) {
    // The face record holds the landmarks where the head pose puts them.
    const ov::vector::dVector3 w = w_RT_h.transformPoint(_h_landmarks[i]);
    ov::eod::FaceLandmark landmark;
    landmark.id = static_cast<std::int32_t>(i);
    landmark.x = static_cast<float>(w.x());
    landmark.y = static_cast<float>(w.y());
    landmark.z = static_cast<float>(w.z());
    face->faceOutputData->setLandmark(landmark);
    // Index i is the landmark's id in both records: the face output data gets the world point in
    // metres as floats, this map the image point projected from the same unrounded w.
    face->landmarks[static_cast<int>(i)] = chain.p_from_w(w);
  }
  return face;
}

void GroundTruthFaceSearcher::doSetHints(const ov::facesearch::FaceSearcherHints& hints)
{
  _hints = hints;
  ++_hints_set;
}

void GroundTruthFaceSearcher::doSetConstraints(const ov::facesearch::FaceSearcherConstraints& constraints)
{
  _constraints = constraints;
  ++_constraints_set;
}

void GroundTruthFaceSearcher::doSetResultOptions(const ov::facesearch::FaceSearcherResultOptions& options)
{
  _options = options;
}

void GroundTruthFaceSearcher::doSetVersionSpecificSettings(
    const std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>& settings)
{
  // A null pointer also ends in the throw, since the cast then yields null; the stored settings
  // and the counter stay as they were.
  const auto* v2 = dynamic_cast<const ov::facesearchv2::FaceSearcherV2AlgorithmSettings*>(settings.get());
  if (!v2)
    throw std::invalid_argument("settings of another face searcher");
  _settings = *v2;
  ++_settings_set;
}

void GroundTruthFaceSearcher::doClear()
{
  _since_clear = 0;
  _last.clear();
  ++_clears;
}

bool GroundTruthFaceSearcher::doSearchFrames(int, const std::vector<VideoFramePtr>& video_frames,
                                             FaceSearcherResults& search_results)
{
  // Only the newest frame of the batch is looked at, so five frames count as one tracked frame.
  // The batch must not be empty.
  return doTrack(0, video_frames.back(), search_results);
}

bool GroundTruthFaceSearcher::doTrack(int, const VideoFramePtr& video_frame,
                                      FaceSearcherResults& search_results)
{
  // The exchange resets the flag as it reads it. Throwing here, before any change, leaves the
  // counters and _last as the previous call left them.
  if (_throw_next.exchange(false))
    throw std::runtime_error("told to throw");
  ++_tracked;
  search_results.clear();
  _last.clear();
  // With _frames_without_face at 2, the count reaches 1 and 2 without asking for a pose, and the
  // third frame is the first that can give a face.
  if (++_since_clear > _frames_without_face)
    if (const auto w_RT_h = _truth(*video_frame))
      _last.push_back(faceAt(video_frame, *w_RT_h));
  search_results = _last;
  return !search_results.empty();
}

// Ignores the wait after a clear and leaves _last and the counters alone, so a search can find a
// face while tracking still reports none.
bool GroundTruthFaceSearcher::doSearch(int, const VideoFramePtr& video_frame,
                                       FaceSearcherResults& search_results)
{
  search_results.clear();
  if (const auto w_RT_h = _truth(*video_frame))
    search_results.push_back(faceAt(video_frame, *w_RT_h));
  return !search_results.empty();
}

bool GroundTruthFaceSearcher::doRefine(int, FaceSearcherResults& search_results)
{
  return !search_results.empty();
}

bool GroundTruthFaceSearcher::doUpdate(const VideoFramePtr& video_frame, FaceSearcherResults& search_results)
{
  return doSearch(0, video_frame, search_results);
}

bool GroundTruthFaceSearcher::doFindPreferredResults(FaceSearcherResults& search_results)
{
  search_results = _last;
  return !search_results.empty();
}

} // namespace headtracker_testing
