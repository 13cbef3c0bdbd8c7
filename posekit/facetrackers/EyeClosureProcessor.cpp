/*
 * Measures eye closure on video frames and writes the result back into the frame's output data.
 * processVideoData refreshes the remembered eye corners, checks the head tracker's state, projects
 * the corners into the image and has the classifier judge both eyes; publishEyeClosure then runs
 * the calibrator, writes the record and, once calibration is complete, has updateEyelidLandmarks
 * move the lids. The corners and the calibrator's state persist between frames, so the order of
 * the early returns decides what survives a frame that is not measured.
 */
#include "posekit/facetrackers/EyeClosureProcessor.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facetrackers/EyeClosureCalibrator.h"
#include "posekit/facetrackers/EyeClosureClassifierV2.h"
#include "posekit/facetrackers/EyeClosureProcessorSettings.h"
#include "posekit/facetrackers/detail/ErrorText.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/headmodel/NormalisedHeadModelRenderer.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <cmath>
#include <exception>

namespace EyeTrackerPack {

namespace {

using ov::vector::dVector2;
using ov::vector::dVector3;

// Head tracker states handled here: 2 restarts the calibration, and when a tracker record is
// present, 4 is the one state in which eyes are measured.
constexpr std::int32_t kAutoInitState = 2;
constexpr std::int32_t kTrackState = 4;
// In metres of head coordinates, so substitute lids start 12 mm apart.
constexpr double kLidHalfHeight = 0.006;

constexpr const auto& eyeCornerLandmarkIds = EyeClosureProcessor::kEyeCornerIds;
constexpr const auto& eyelidLandmarkIds = EyeClosureProcessor::kEyeLidIds;

using FaceTrackerPack::detail::currentErrorText;

/// The points of the ids, in order, when the face record holds all of them.
bool collectLandmarkPoints(const ov::eod::FaceOutputDataV2& face,
                           const std::array<std::int32_t, 4>& ids, std::vector<dVector3>& points)
{
  // Points are gathered locally and moved out only when the set is complete. A face record that
  // lacks a landmark thus leaves the caller's earlier points untouched, which is how _eyeCorners
  // outlives such frames.
  std::vector<dVector3> found;
  for (const std::int32_t id : ids) {
    const auto it = face.landmarks().find(id);
    if (it != face.landmarks().end())
      found.emplace_back(double(it->second.x), double(it->second.y), double(it->second.z));
  }
  if (found.size() != ids.size())
    return false;
  points = std::move(found);
  return true;
}

/// Camera 0's current frame rate, or the fallback (with a warning) when it has none.
double cameraFrameRate(const VideoPipePack::VideoProcessor& processor)
{
  double rate = 0.0;
  std::string problem;
  try {
    const std::shared_ptr<CameraPack::Camera> camera = processor.camera(0);
    if (camera)
      rate = camera->currentVideoFormat().frameRate();
    else
      problem = "no camera 0";
  } catch (...) {
    problem = currentErrorText();
  }
  // A missing camera or an exception leaves the rate at 0, and NaN fails the comparison, so these
  // cases reach the fallback too.
  if (rate > 0.0 && std::isfinite(rate))
    return rate;
  const std::string reason = problem.empty() ? "frame rate " + std::to_string(rate) : problem;
  Debug::logMessage("WARNING: Eye closure processor: camera 0 gives no usable frame rate (" +
                        reason + "), calibrating at 30 Hz",
                    DEBUG_CODE_LOCATION);
  return EyeClosureProcessor::kFallbackFrameRate;
}

} // namespace

EyeClosureProcessor::EyeClosureProcessor(VideoPipePack::VideoPipeInterface& pipe)
    : VideoProcessor("Eye Closure Processor", pipe),
      _settings(std::make_shared<EyeClosureProcessorSettings>()),
      _activeChangedSlot(this, &EyeClosureProcessor::onActiveChanged)
{
  // Without its models the processor stays in the pipe and lets every frame pass, so that
  // head tracking goes on.
  try {
    _classifier = std::make_unique<EyeClosureClassifierV2>();
  } catch (...) {
    Debug::logMessage("WARNING: Eye closure processor disabled - eye models could not be loaded: " +
                          currentErrorText(),
                      DEBUG_CODE_LOCATION);
  }
  // The calibrator is built even when the models failed to load, because calibrator() and
  // onActiveChanged dereference it without a check. It must also exist before the connection below
  // can deliver a change.
  _calibrator = std::make_unique<EyeClosureCalibrator>(cameraFrameRate(*this));
  active().valueChangedSignal().connect(_activeChangedSlot,
                                        ov::pattern::signalslot::policy::DirectConnection());
}

// The slot goes before the calibrator, and with it its connection.
EyeClosureProcessor::~EyeClosureProcessor() = default;

void EyeClosureProcessor::onActiveChanged(bool active)
{
  ov::thread::Lock lock(_mutex, true);
  if (active)
    _calibrator->reset();
}

VideoPipePack::VideoProcessor::Item EyeClosureProcessor::process(const Item& item)
{
  if (!_classifier)
    return item;
  return VideoProcessor::process(item);
}

void EyeClosureProcessor::warnOnce(const std::string& text)
{
  // insert reports true only for a text not yet in the set, so a failure repeated on successive
  // frames does not flood the log.
  if (_warned.insert(text).second)
    Debug::logMessage("WARNING: Eye closure processor: " + text, DEBUG_CODE_LOCATION);
}

VideoPipePack::VideoProcessor::Item EyeClosureProcessor::processVideoData(const Item& item)
{
  OV_PROFILE_CODE_REGION(
      region, "eyetrackerlib!eyeclosureprocessor!EyeClosureProcessor::processVideoData!");
  if (!_classifier || !item)
    return item;
  const std::shared_ptr<ov::eod::EngineOutputData> eod = item->engineOutputData();
  if (!eod)
    return item;

  // Corners are taken over before the tracker state is looked at, so a frame that is not measured
  // can still supply them for later ones.
  const std::shared_ptr<ov::eod::FaceOutputDataV2> face = eod->faceOutputData();
  const bool fresh_corners =
      face && collectLandmarkPoints(*face, eyeCornerLandmarkIds, _eyeCorners);

  const std::shared_ptr<ov::eod::EngineStateOutputData> esod = eod->engineStateOutputData();
  DEBUG_PRECONDITION(esod);
  if (const auto tracker = esod->headtrackerStateOutputData()) {
    if (tracker->state() == kAutoInitState) {
      _calibrator->reset();
      // A new face is searched for: the last viewer's corners must not be used for it.
      if (!fresh_corners)
        _eyeCorners.clear();
    }
    if (tracker->state() != kTrackState)
      return item;
  }
  const std::shared_ptr<ov::eod::HeadOutputDataV2> head = eod->headOutputData();
  if (!head || _eyeCorners.empty())
    return item;

  // The projection and the pyramid are image operations too: a failure of theirs leaves this
  // frame unmeasured instead of ending the pipe's thread.
  std::array<dVector2, 4> corners;
  ov::image::ConstImagePtr<ov::image::GRAY_8U> gray;
  try {
    const ov::projgeom::Euclidean3D<double> pose = ov::facesearch::headPoseFromOutputData(*head);
    const ov::image::ImagePyramid& pyramid = item->videoFrame(0).sourceImage();
    // The corners are kept in lens coordinates, which do not depend on the pyramid level.
    // classifyEye converts them to pixels with the chain of the level-1 image it is given.
    const ov::image::coords::ImageTransformChain chain = pyramid.sourceImage()->transformChain();
    for (std::size_t i = 0; i < 4; ++i)
      corners[i] = chain.l_from_w(pose.transformPoint(_eyeCorners[i]));
    gray = pyramid.grayImageAtLevel(1);
  } catch (...) {
    warnOnce(currentErrorText());
    return item;
  }

  std::array<bool, 2> taken{false, false};
  std::array<EyeJudgement, 2> judgement{};
  ov::image::Image<ov::image::GRAY_8U> eye_image;
  // Eye e uses corners 2e and 2e + 1, and eye 1 is mirrored. The try block sits inside the loop so
  // that a failure on one eye does not discard the other's judgement.
  for (std::size_t e = 0; e < 2; ++e) {
    bool warped = false;
    try {
      taken[e] = _classifier->classifyEye(
          _settings->removeReflections.value(), _settings->blurMask.value(),
          _settings->normalisedHistograms.value(), e == 1, *gray, corners[2 * e],
          corners[2 * e + 1], eye_image, warped, judgement[e]);
    } catch (...) {
      warnOnce(currentErrorText());
      taken[e] = false;
    }
    // An exception can leave a judgement partly written. Resetting it makes the published
    // confidence of that eye 0.
    if (!taken[e])
      judgement[e] = EyeJudgement{};
  }
  publishEyeClosure(taken, judgement, item, face);
  return item;
}

void EyeClosureProcessor::publishEyeClosure(const std::array<bool, 2>& taken,
                                            const std::array<EyeJudgement, 2>& judgement,
                                            const Item& item,
                                            const std::shared_ptr<ov::eod::FaceOutputDataV2>& face)
{
  const std::shared_ptr<ov::eod::EyeOutputData> eyes =
      item->engineOutputData()->ensureEyeOutputData();
  const auto record = eyes->ensureSubObject<ov::eod::EyeClosureOutputData>(
      ov::eod::EyeClosureOutputData::OBJECT_ID);

  dVector2 openness(0.0, 0.0);
  dVector2 closure(0.0, 0.0);
  std::shared_ptr<EyeClosureCalibrationData> calibration;
  // Read beforehand so that a status is still published when calibrate throws.
  double status = _calibrator->status();
  try {
    status = _calibrator->calibrate({judgement[0].rawOpenness, judgement[1].rawOpenness}, taken,
                                    openness, calibration);
  } catch (...) {
    warnOnce(currentErrorText());
    openness = dVector2(0.0, 0.0);
  }
  EyeClosureCalibrator::closureFromOpenness(openness, closure);
  for (unsigned e = 0; e < 2; ++e) {
    record->setEyeClosure(int(e), static_cast<float>(closure[e]));
    // The status scales the confidence from half at 0 to full at 1: status 0.5 and confidence 0.8
    // give 0.75 * 0.8 = 0.6.
    record->setClosureConfidence(
        int(e), static_cast<float>((status / 2.0 + 0.5) * judgement[e].confidence));
    record->setCalibStatus(static_cast<float>(status));
  }
  if (status >= 1.0)
    updateEyelidLandmarks(openness, face);
}

void EyeClosureProcessor::updateEyelidLandmarks(
    const dVector2& openness, const std::shared_ptr<ov::eod::FaceOutputDataV2>& face)
{
  if (!face)
    return;
  std::vector<dVector3> lids;
  // Without a full set of lid landmarks, lids are placed above and below the midpoint of each
  // eye's corners. Indexing _eyeCorners relies on processVideoData having returned earlier when it
  // was empty.
  if (!collectLandmarkPoints(*face, eyelidLandmarkIds, lids)) {
    const dVector3 up(0.0, kLidHalfHeight, 0.0);
    const dVector3 m0 = (_eyeCorners[0] + _eyeCorners[1]) * 0.5;
    const dVector3 m1 = (_eyeCorners[2] + _eyeCorners[3]) * 0.5;
    lids = {m0 + up, m0 - up, m1 + up, m1 - up};
  }
  for (unsigned e = 0; e < 2; ++e) {
    const double o = openness[e];
    const dVector3& upper = lids[2 * e];
    const dVector3& lower = lids[2 * e + 1];
    // In both blends the weights sum to 1, and the gap between the lids becomes o times the old
    // one. At o = 1 the lids stay put; at o = 0 they meet 80% of the way down from upper to lower.
    // For lids at +6 and -6 mm, o = 0.5 gives +1.2 and -4.8 mm, a gap of 6 instead of 12.
    const dVector3 new_upper = upper * (0.2 + 0.8 * o) + lower * (0.8 - 0.8 * o);
    const dVector3 new_lower = upper * (0.2 - 0.2 * o) + lower * (0.8 + 0.2 * o);
    // upper and lower are references into lids, so both results must be computed before either
    // element is overwritten.
    lids[2 * e] = new_upper;
    lids[2 * e + 1] = new_lower;
  }
  for (std::size_t k = 0; k < 4; ++k) {
    // The texture coordinate is derived from the moved point, so that position and texture stay
    // consistent in the landmark.
    const dVector2 uv = RenderedHeadModelPack::normalisedTextureCoordinate(lids[k]);
    face->setLandmark({eyelidLandmarkIds[k], static_cast<float>(lids[k][0]),
                       static_cast<float>(lids[k][1]), static_cast<float>(lids[k][2]),
                       static_cast<float>(uv[0]), static_cast<float>(uv[1])});
  }
}

} // namespace EyeTrackerPack
