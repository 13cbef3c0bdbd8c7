/*
 * Turns a tracked head's frames into smoothed eyebrow landmarks, running each frame through a
 * chain of gates. A frame leaves early, unchanged by this code, when the tracker is missing or not
 * initialised or the head tracker is in another state. Past the gates, the tracker's fresh points,
 * or its initial ones if the step gave none, are blended into _smoothed_points and written to the
 * face record. The flag _initialised ties the steps together: initialiseTracker sets it along with
 * the smoothing state, and a caught error clears it together with the tracker's own state.
 */
#include "posekit/facetrackers/EyebrowProcessorV3.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facetrackers/EyebrowPCATracker.h"
#include "posekit/facetrackers/EyebrowTrackerSettings.h"
#include "posekit/facetrackers/detail/ErrorText.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/headmodel/NormalisedHeadModelRenderer.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/videopipe/DebugImages.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/VideoData.h"

#include <QtCore/QString>
#include <QtGui/QColor>

#include <algorithm>
#include <cstdio>

namespace FaceTrackerPack {

namespace {

using ov::vector::dVector3;

// Head tracker state in which eyebrows are processed. In other states the frame gets no eyebrow
// landmarks, and the smoothing factors and points stay as they were for the next frame that
// qualifies.
constexpr std::int32_t kTrackState = 4;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// Weight of the newest points after initialisation and on frames without a tracked result. The
// step below is added before the weight is used, so the first tracked frame after initialisation
// blends with 0.07, and the 48th in a row reaches the cap of 1.0, where the output equals the
// fresh points.
constexpr double kInitialFactor = 0.05;
constexpr double kFactorStep = 0.02;
constexpr int kFirstLandmarkId[2] = {300, 400};
constexpr int kFirstDebugImage = 5;

ov::vector::fVector2 toFloat(const ov::vector::dVector2& p)
{
  return ov::vector::fVector2(static_cast<float>(p[0]), static_cast<float>(p[1]));
}

} // namespace

// An empty model_file selects the tracker's default model. If building the tracker throws,
// _tracker stays null, and that null pointer is what the other methods test to see whether the
// processor is disabled.
EyebrowProcessorV3::EyebrowProcessorV3(VideoPipePack::VideoPipeInterface& pipe, const std::string& model_file)
    : VideoProcessor("Eyebrow Processor", pipe), _settings(std::make_shared<EyebrowTrackerSettings>())
{
  // Without its model the processor stays in the pipe and lets every frame pass, so that head
  // tracking goes on.
  try {
    _tracker = std::make_unique<EyebrowPCATracker>(model_file.empty() ? EyebrowPCATracker::defaultModelFile()
                                                                      : QString::fromStdString(model_file));
  } catch (...) {
    Debug::logMessage("WARNING: Eyebrow processor disabled - eyebrow model could not be loaded: " +
                          detail::currentErrorText(),
                      DEBUG_CODE_LOCATION);
  }
}

// Defined here because the header only forward-declares EyebrowPCATracker, and unique_ptr needs
// the complete type to delete it.
EyebrowProcessorV3::~EyebrowProcessorV3() = default;

std::shared_ptr<EyebrowTrackerSettings> EyebrowProcessorV3::trackerSettings()
{
  // The lock covers only fetching the pointer. The settings object is shared with the caller, and
  // its values are read anew for each frame and each initialisation.
  ov::thread::Lock lock(_mutex, true);
  return _settings;
}

bool EyebrowProcessorV3::requiresAllFrames() const
{
  return _tracker && !_initialised;
}

VideoPipePack::VideoProcessor::Item EyebrowProcessorV3::process(const Item& item)
{
  // Returning here bypasses the base's process, and with it the processor's mutex.
  if (!_tracker)
    return item;
  return VideoProcessor::process(item);
}

void EyebrowProcessorV3::warnOnce(const std::string& text)
{
  // insert reports true only for a text not yet in the set. The set is not emptied on a later
  // initialisation, so an error that comes back with the same text stays silent.
  if (_warned.insert(text).second)
    Debug::logMessage("WARNING: Eyebrow processor: " + text, DEBUG_CODE_LOCATION);
}

bool EyebrowProcessorV3::initialiseTracker(const ov::facesearch::FaceSearcherResult& result)
{
  const bool force = _settings->forceMeanShapeInitialization.value();
  // The setting is in degrees, the tracker takes radians: 60 becomes about 1.047.
  const double angle = static_cast<double>(_settings->maxViewAngle.value()) * kRadiansPerDegree;
  const auto points = static_cast<unsigned>(_settings->numTrackingPoints.value());
  const auto shape = static_cast<unsigned>(_settings->eyebrowShapeConfig.value());
  _initialised = _tracker->initialise(result, shape, points, angle, force);
  if (_initialised) {
    // Restarting from the new initial points drops the smoothing history of the previous
    // initialisation, so old positions do not bleed into the new ones. It also gives
    // _smoothed_points the entries that the blending later indexes.
    for (unsigned i = 0; i < 2; ++i) {
      _smoothed_points[i] = _tracker->hInitialEyebrowPoints(i);
      _smoothing_factors[i] = kInitialFactor;
    }
  } else {
    _tracker->reset();
  }
  return _initialised;
}

VideoPipePack::VideoProcessor::Item EyebrowProcessorV3::processVideoData(const Item& item)
{
  OV_PROFILE_CODE_REGION(region, "facetrackerlib!eyebrowprocessor!EyebrowProcessorV3::processVideoData!");
  if (!_tracker || !item)
    return item;
  const std::shared_ptr<ov::eod::EngineOutputData> eod = item->engineOutputData();
  if (!eod)
    return item;
  DEBUG_CONDITION(eod->timingOutputData());
  DEBUG_CONDITION(eod->engineStateOutputData());

  // The tracker is optional: whatever fails inside it must not end the pipe's thread.
  auto guarded = [this](auto&& call) {
    // True means only that the call did not throw. An initialisation that returns false still
    // counts as true here and is caught by the _initialised test further down.
    try {
      call();
      return true;
    } catch (...) {
      warnOnce(detail::currentErrorText());
      _tracker->reset();
      _initialised = false;
      return false;
    }
  };

  using ResultPtr = std::shared_ptr<ov::facesearch::FaceSearcherResult>;
  // Handled before the head tracker's state is looked at, so a result is used even on a frame that
  // is not tracked. If the state allows it, the same frame then goes on to its first tracking
  // step.
  if (item->extraData().contains<ResultPtr>()) {
    const ResultPtr result = item->extraData().get<ResultPtr>();
    if (result && !guarded([&] { initialiseTracker(*result); }))
      return item;
  }
  if (!_initialised)
    return item;
  const auto state = eod->engineStateOutputData()->headtrackerStateOutputData();
  if (!state || state->state() != kTrackState)
    return item;
  const auto head = eod->headOutputData();
  DEBUG_CONDITION(eod->headOutputData());
  Pose pose;
  if (!guarded([&] { pose = ov::facesearch::headPoseFromOutputData(*head); }))
    return item;

  std::array<std::vector<dVector3>, 2> tracked_points;
  bool tracked = false;
  // With another configuration value no step is run, tracked stays false, and the output drifts
  // back to the initial points.
  if (_settings->eyebrowTrackingConfig.value() == 1) {
    const auto image = item->videoFrame(0).sourceImage().grayImageAtLevel(1);
    const auto shape = static_cast<unsigned>(_settings->eyebrowShapeConfig.value());
    const auto points = static_cast<unsigned>(_settings->numTrackingPoints.value());
    const double angle = static_cast<double>(_settings->maxViewAngle.value()) * kRadiansPerDegree;
    const int algorithm = _settings->motionAlgorithm.value();
    if (!guarded([&] {
          tracked = _tracker->track(*image, pose, shape, points, angle, algorithm, tracked_points[0],
                                    tracked_points[1]);
        }))
      return item;
  }

  const bool debug = _settings->debugMode.value();
  for (unsigned i = 0; i < 2; ++i) {
    double& factor = _smoothing_factors[i];
    const std::vector<dVector3>& fresh = tracked ? tracked_points[i] : _tracker->hInitialEyebrowPoints(i);
    // A single frame without a result drops the weight straight back to 0.05, so the climb starts
    // over.
    factor = tracked ? std::min(factor + kFactorStep, 1.0) : kInitialFactor;
    std::vector<dVector3>& smoothed = _smoothed_points[i];
    // With factor 0.07, a smoothed coordinate of 10 and a fresh one of 12 give 12 * 0.07 + 10 *
    // 0.93 = 10.14. The checked at() throws if fresh holds more points than the initialisation
    // supplied, and this loop is outside the guard.
    for (std::size_t j = 0; j < fresh.size(); ++j)
      smoothed.at(j) = fresh[j] * factor + smoothed.at(j) * (1.0 - factor);
    attachPublicData(item, smoothed, kFirstLandmarkId[i]);
    if (tracked && debug)
      drawDebugImages(item, pose, i);
  }
  return item;
}

void EyebrowProcessorV3::attachPublicData(const Item& item, const std::vector<dVector3>& h_eyebrow_points,
                                          int first_id)
{
  DEBUG_PRECONDITION(h_eyebrow_points.size()==3);
  const std::shared_ptr<ov::eod::FaceOutputDataV2> fod = item->engineOutputData()->ensureFaceOutputData();
  for (std::size_t j = 0; j < 3; ++j) {
    const dVector3& p = h_eyebrow_points[j];
    // Computed from the double-precision point, before the narrowing to float below.
    const ov::vector::dVector2 uv = RenderedHeadModelPack::normalisedTextureCoordinate(p);
    fod->setLandmark({first_id + static_cast<std::int32_t>(j), static_cast<float>(p[0]), static_cast<float>(p[1]),
                      static_cast<float>(p[2]), static_cast<float>(uv[0]), static_cast<float>(uv[1])});
  }
}

void EyebrowProcessorV3::drawDebugImages(const Item& item, const Pose& /*pose*/, unsigned eyebrow_index)
{
  using Images = std::shared_ptr<videoLib::DebugImages>;
  // The container is shared through the frame's extra data, so one that is already there is kept
  // and extended.
  if (!item->extraData().contains<Images>())
    item->extraData().insert(std::make_shared<videoLib::DebugImages>());
  videoLib::DebugImages& images = *item->extraData().get<Images>();

  const int id = kFirstDebugImage + static_cast<int>(eyebrow_index);
  const EyebrowPCATracker::Image& warped = _tracker->warpImage(eyebrow_index);
  images.images[id] = std::make_shared<EyebrowPCATracker::Image>(warped);
  if (!images.hasOverlay(id))
    images.newOverlay(id);
  videoLib::OverlayData& overlay = *images.overlay(id);

  const QRgb red = QColor(Qt::red).rgb();
  const QRgb green = QColor(Qt::green).rgb();
  const QRgb blue = QColor(Qt::blue).rgb();
  for (const auto& m : _tracker->pMotions(eyebrow_index))
    overlay.addSegment(ov::vector::fVector2(static_cast<float>(m[0]), static_cast<float>(m[1])),
                       ov::vector::fVector2(static_cast<float>(m[2]), static_cast<float>(m[3])), red, 1.0f);
  for (const auto& rectangle : _tracker->pTemplateRois(eyebrow_index)) {
    std::vector<ov::vector::fVector2> corners;
    for (const auto& c : rectangle)
      corners.push_back(toFloat(c));
    overlay.addPolygon(corners, false, true, blue, 0.5f);
  }
  std::vector<ov::vector::fVector2> curve;
  for (const auto& p : _tracker->pCurrState(eyebrow_index))
    curve.push_back(toFloat(p));
  overlay.addPolyline(curve, true, green, 1.0f);
  // The colour is per eyebrow, whereas processVideoData calls this method only after the step as a
  // whole succeeded, so red crosses can still appear.
  const QRgb cross = _tracker->isTracking(eyebrow_index) ? green : red;
  for (const auto& p : _tracker->pCurrPositions(eyebrow_index))
    overlay.addCross(toFloat(p), 4.0f, cross, 1.0f);

  // Both eyebrows share one set of fitted parameters, so the text is written once, on the second
  // image.
  if (eyebrow_index != 1)
    return;
  const std::vector<double>& parameters = _tracker->fittedParameters();
  const int count = _settings->eyebrowShapeConfig.value();
  // Bounded by both the setting and the vector, since the two lengths need not agree.
  for (int k = 0; k < count && k < static_cast<int>(parameters.size()); ++k) {
    char value[32];
    std::snprintf(value, sizeof value, "%e", parameters[static_cast<std::size_t>(k)]);
    videoLib::OverlayTextStyle style;
    // Text rows are 3 pixels apart in the warped image, so k = 2 lands at (5, 11). The image's
    // transform chain then maps that to the lens coordinates the other overlay items use.
    style.position = toFloat(warped.transformChain().l_from_p(ov::vector::dVector2(5.0, 5.0 + 3.0 * k)));
    overlay.addText("pca" + std::to_string(k) + ": " + value, style, red);
  }
}

} // namespace FaceTrackerPack
