/*
 * Takes each frame through a fixed sequence: measure the brightness, compare the model selection,
 * hand over changed settings, search, and clone the results into the frame's output. The order
 * matters because a newly built searcher knows none of the settings, so updateModelSelection hands
 * over both groups and clears both flags, and the later flag checks then have nothing left to do.
 * _mutex guards the searcher and the group handles, while _brightness_mutex guards only the
 * brightness number.
 */
#include "posekit/engines/FaceSearcherProcessor.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/engines/FaceSearcherProxySettings.h"
#include "posekit/engines/FaceSearcherV2ProxySettings.h"
#include "posekit/facedetection/FaceSearcherInterface.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Lock.h"
#include "posekit/imagetransform/CentreBrightness.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <string_view>

namespace ov::engine {

using ov::facesearch::FaceSearcherInterface;

namespace {

// The condition text of the searcher's check that a tracked frame is newer than the last.
constexpr std::string_view kNewerCondition = "videoFrameNewer";

void logSkippedFrame(const char* what, const ov::debug::detail::PreconditionException& failure,
                     int line)
{
  Debug::logMessage("WARNING: " + std::string(what) + failure.message().toStdString(),
                    Debug::CodeLocation(line, __FILE__, "ov::engine::FaceSearcherProcessor::processVideoData"));
}

} // namespace

FaceSearcherProcessor::SearcherFactory FaceSearcherProcessor::versionTwoSearchers()
{
  return [](const ov::string::String& model_selection) -> std::unique_ptr<FaceSearcherInterface> {
    return std::make_unique<ov::facesearchv2::FaceSearcherV2>(model_selection);
  };
}

// _make_searcher is declared before _face_searcher, so it is filled by the time the next
// initialiser calls it; the parameter has been moved from by then. Keep the two members in that
// order.
FaceSearcherProcessor::FaceSearcherProcessor(VideoPipePack::VideoPipeInterface& pipe,
                                             SearcherFactory make_searcher)
    : VideoProcessor("FaceSearcherProcessor", pipe), _make_searcher(std::move(make_searcher)),
      _face_searcher(_make_searcher(ov::string::String())),
      _face_searcher_settings(std::make_shared<FaceSearcherProxySettings>()),
      _face_searcher_v2_settings(std::make_shared<FaceSearcherV2ProxySettings>())
{
}

// A gain controller can ask for brightness() until it is detached, so this comes before the
// brightness and its lock are destroyed.
FaceSearcherProcessor::~FaceSearcherProcessor() { detachFromGainControllers(); }

void FaceSearcherProcessor::setFaceSearcherSettings(const std::shared_ptr<FaceSearcherProxySettings>& settings)
{
  ov::thread::Lock lock(&_mutex);
  _face_searcher_settings = settings;
  // A group may arrive with its flag clear although this searcher has never had its values; the
  // mark forces a hand-over at the next frame. The handle is dereferenced here, so it must not be
  // null.
  _face_searcher_settings->setSettingsChanged(true);
}

void FaceSearcherProcessor::setFaceSearcherV2Settings(
    const std::shared_ptr<FaceSearcherV2ProxySettings>& settings)
{
  ov::thread::Lock lock(&_mutex);
  _face_searcher_v2_settings = settings;
  // Needed for a freshly made version-2 group, whose constructor leaves the flag clear.
  _face_searcher_v2_settings->setSettingsChanged(true);
}

void FaceSearcherProcessor::stopProcessor()
{
  ov::thread::Lock lock(&_mutex);
  _face_searcher->clear();
}

float FaceSearcherProcessor::measureRate() const { return endPointRate(); }

float FaceSearcherProcessor::secondaryValue(int camera) const { return targetBrightness(camera); }

GainControllerPack::BrightnessReading FaceSearcherProcessor::brightness(int /*camera*/) const
{
  GainControllerPack::BrightnessReading reading;
  reading.valid = const_cast<FaceSearcherProcessor*>(this)->active().value();
  ov::thread::Lock lock(&_brightness_mutex);
  reading.brightness = _brightness;
  return reading;
}

void FaceSearcherProcessor::applySearchSettings()
{
  FaceSearcherProxySettings& settings = *_face_searcher_settings;
  // Cleared first: a change made while the records are handed over marks it again.
  settings.setSettingsChanged(false);
  // Only the constraints are guarded: after a refusal the result options and hints below are still
  // handed over. The flag is already clear, so refused constraints are not retried until the group
  // is marked again.
  try {
    _face_searcher->setConstraints(settings.constraints());
  } catch (const ov::debug::detail::PreconditionException& failure) {
    logSkippedFrame("Face search constraints refused, the previous ones stay: ", failure, __LINE__);
  }
  _face_searcher->setResultOptions(settings.searchOptions());
  _face_searcher->setHints(settings.hints());
}

void FaceSearcherProcessor::applyAlgorithmSettings()
{
  _face_searcher_v2_settings->setSettingsChanged(false);
  _face_searcher->setVersionSpecificSettings(_face_searcher_v2_settings->algorithmSettings());
}

void FaceSearcherProcessor::updateModelSelection()
{
  // The flag is only read here. When the selection turns out unchanged it stays set, and
  // processVideoData then hands over the algorithm settings.
  if (!_face_searcher_v2_settings->settingsChanged())
    return;
  const ov::string::String selection = _face_searcher_v2_settings->modelSelection();
  if (selection == _model_selection)
    return;
  // The new searcher is complete before the old one is released. If the factory throws, the old
  // searcher, _model_selection and the changed flag all stay as they were.
  _face_searcher = _make_searcher(selection);
  _model_selection = selection;
  applySearchSettings();
  applyAlgorithmSettings();
}

FaceSearcherProcessor::Item FaceSearcherProcessor::processVideoData(const Item& item)
{
  const double measured = ov::image::centreBrightness(item->videoFrame(0).sourceImage());
  {
    ov::thread::Lock lock(&_brightness_mutex);
    _brightness = static_cast<float>(measured);
  }
  const std::shared_ptr<ov::camera::VideoFrame>& video_frame = item->videoFramePtr(0);

  updateModelSelection();
  if (_face_searcher_settings->settingsChanged())
    applySearchSettings();
  const int search_level = _face_searcher_settings->searchLevelValue();
  if (_face_searcher_v2_settings->settingsChanged())
    applyAlgorithmSettings();

  ov::facesearch::FaceSearcherResults results;
  try {
    _face_searcher->track(search_level, video_frame, results);
  } catch (const ov::debug::detail::PreconditionException& failure) {
    logSkippedFrame("Face search skipped a frame: ", failure, __LINE__);
    // The text is looked for anywhere in the message, so rewording the searcher's condition would
    // stop this clearing without any other sign.
    if (failure.message().toStdString().find(kNewerCondition) != std::string::npos)
      _face_searcher->clear();
    return item;
  }

  const std::shared_ptr<ov::eod::EngineOutputData> output = item->engineOutputData();
  for (const auto& result : results) {
    if (!result || !result->outputData)
      continue;
    // The output gets its own copy and does not share the record held by the searcher's result.
    output->addSubObject(std::shared_ptr<ov::eod::Serializable>(result->outputData->clone()));
  }
  return item;
}

} // namespace ov::engine
