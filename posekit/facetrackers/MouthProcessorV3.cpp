/*
 * Runs the mouth tracker on the frames of the pipe and publishes its lips as landmarks. For a
 * frame with state, face and head records it first feeds the tracker templates and a neutral
 * shape, then tracks if the settings and the head tracker's state allow it, and finally writes the
 * result into the face record and, in debug mode, draws images. The settings object is shared with
 * the tracker and handed to callers. A missing model leaves the tracker pointer null, which the
 * frame methods test first.
 */
#include "posekit/facetrackers/MouthProcessorV3.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facetrackers/MouthContourFitterV2.h"
#include "posekit/facetrackers/MouthTemplateCorrelator.h"
#include "posekit/facetrackers/MouthTemplateInitialiser.h"
#include "posekit/facetrackers/MouthTracker.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"
#include "posekit/facetrackers/detail/ErrorText.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/headmodel/NormalisedHeadModelRenderer.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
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

#include <cmath>

namespace FaceTrackerPack {

namespace {

// The head tracker state in which the lips are tracked. In other states templates and neutral
// shape can still be taken from the frame.
constexpr std::int32_t kTrackState = 4;
constexpr std::size_t kMouthPoints = 14;
constexpr int kNormalisedMouthImage = 3;
constexpr int kTemplateImage = 4;
constexpr int kFrameOverlayLayer = 2;

} // namespace

const std::vector<std::pair<std::int32_t, unsigned>>& MouthProcessorV3::mouthLandmarkTable()
{
  // Sixteen ids share 14 points: the first eight entries run round points 0 to 7, the second eight
  // round the inner lip. The two corners belong to both contours, so point 0 is written as 4 and
  // 200, and point 4 as 5 and 204.
  static const std::vector<std::pair<std::int32_t, unsigned>> table{
      {4, 0},   {100, 1}, {101, 2}, {102, 3}, {5, 4},   {103, 5}, {104, 6}, {105, 7},
      {200, 0}, {201, 8}, {202, 9}, {203, 10}, {204, 4}, {205, 11}, {206, 12}, {207, 13}};
  return table;
}

MouthProcessorV3::MouthProcessorV3(VideoPipePack::VideoPipeInterface& pipe, const std::string& model_file)
    : VideoProcessor("Mouth Processor", pipe)
{
  // Without its model the processor stays in the pipe and lets every frame pass, so that head
  // tracking goes on.
  try {
    _tracker = std::make_unique<MouthTracker>(model_file.empty() ? MouthTracker::defaultModelFile()
                                                                 : QString::fromStdString(model_file));
    // Kept as a shared pointer of the processor's own, so trackerSettings and processVideoData can
    // read it without asking the tracker.
    _settings = _tracker->settings();
  } catch (...) {
    Debug::logMessage("WARNING: Mouth processor disabled - mouth model could not be loaded: " +
                          detail::currentErrorText(),
                      DEBUG_CODE_LOCATION);
    // Gives a disabled processor a settings object too, so trackerSettings does not return null to
    // its callers.
    _settings = std::make_shared<MouthTrackerSettings>();
  }
}

MouthProcessorV3::~MouthProcessorV3() = default;

std::shared_ptr<MouthTrackerSettings> MouthProcessorV3::trackerSettings()
{
  // The frame is processed under the same mutex, so a call from another thread waits until the
  // current frame is done.
  ov::thread::Lock lock(_mutex, true);
  return _settings;
}

bool MouthProcessorV3::requiresAllFrames() const
{
  // A null tracker gives false, so a disabled processor does not hold the pipe to every frame.
  return _tracker && !_tracker->isInitialised();
}

VideoPipePack::VideoProcessor::Item MouthProcessorV3::process(const Item& item)
{
  // Returns ahead of the base's process, so a disabled processor does not take the mutex either.
  if (!_tracker)
    return item;
  return VideoProcessor::process(item);
}

void MouthProcessorV3::warnOnce(const std::string& text)
{
  // The insert reports true just for a text not seen before. The set lives as long as the
  // processor, so an error that comes back on every frame is logged once, even after a reset.
  if (_warned.insert(text).second)
    Debug::logMessage("WARNING: Mouth processor: " + text, DEBUG_CODE_LOCATION);
}

VideoPipePack::VideoProcessor::Item MouthProcessorV3::processVideoData(const Item& item)
{
  OV_PROFILE_CODE_REGION(region, "facetrackerlib!mouthprocessor!MouthProcessorV3::processVideoData!");
  if (!_tracker || !item)
    return item;
  const std::shared_ptr<ov::eod::EngineOutputData> eod = item->engineOutputData();
  if (!eod)
    return item;
  // These checks stand outside the try block below, so their failure reaches the caller and is not
  // turned into a warning.
  DEBUG_CONDITION(eod->timingOutputData());
  DEBUG_CONDITION(eod->engineStateOutputData());
  const auto state = eod->engineStateOutputData()->headtrackerStateOutputData();
  const auto face = eod->faceOutputData();
  const auto head = eod->headOutputData();
  // A frame without one of these records is normal here and passes on untouched, unlike one
  // without timing or engine state.
  if (!state || !face || !head)
    return item;

  // The tracker is optional: whatever fails inside it must not end the pipe's thread.
  try {
    using ResultPtr = std::shared_ptr<ov::facesearch::FaceSearcherResult>;
    // A search result is used whenever the frame carries one, also after the tracker is
    // initialised. This comes before the shape step because isInitialised depends on templates and
    // neutral mouth together.
    if (item->extraData().contains<ResultPtr>()) {
      const ResultPtr result = item->extraData().get<ResultPtr>();
      if (result)
        (void)_tracker->initialiseTemplates(*result);
    }
    // The result is ignored on purpose: while the tracker stays uninitialised, the next frame with
    // a face record tries again.
    if (!_tracker->isInitialised())
      (void)_tracker->initialiseShape(*face);
    if (_settings->mouthTrackingConfig.value() != 0 && state->state() == kTrackState) {
      const ov::image::ImagePyramid& pyramid = item->videoFrame(0).sourceImage();
      HeadModelPack::MouthV2 mouth;
      // The mouth is published just when track returns true; otherwise the face record keeps the
      // lip landmarks it had.
      if (_tracker->track(pyramid, ov::facesearch::headPoseFromOutputData(*head), mouth)) {
        setPublicData(mouth, item);
        if (_settings->debugMode.value())
          drawDebugImages(item);
      }
    }
  } catch (...) {
    warnOnce(detail::currentErrorText());
    // The exception may have left the tracker midway through an update, so its state is reset
    // before the next frame can use it.
    _tracker->reset();
  }
  return item;
}

void MouthProcessorV3::setPublicData(const HeadModelPack::MouthV2& mouth, const Item& item)
{
  const std::shared_ptr<ov::eod::FaceOutputDataV2> fod = item->engineOutputData()->faceOutputData();
  DEBUG_CONDITION(fod);
  // A copy of the shape, because the points are moved in place below.
  std::vector<ov::vector::dVector3> points = mouth.hShape();
  // Fewer than 14 points are not stopped here: at() throws at the first index that is too large.
  // With 8 points, ids 4 to 200 in table order are written before 201 asks for point 8.
  if (points.size() > kMouthPoints)
    return;
  // The head offset has two components, so the points move in x and y and keep their depth.
  const ov::vector::dVector3 offset(mouth.hOffset()[0], mouth.hOffset()[1], 0.0);
  for (auto& p : points)
    p = p + offset;
  for (const auto& [id, index] : mouthLandmarkTable()) {
    const ov::vector::dVector3& p = points.at(index);
    // Computed from the moved point, so texture coordinates and position describe the same place.
    const ov::vector::dVector2 uv = RenderedHeadModelPack::normalisedTextureCoordinate(p);
    fod->setLandmark({id, static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                      static_cast<float>(uv[0]), static_cast<float>(uv[1])});
  }
}

void MouthProcessorV3::drawDebugImages(const Item& item)
{
  using Images = std::shared_ptr<videoLib::DebugImages>;
  // Images already attached to the frame are kept, and this processor fills its own two slots in
  // them.
  if (!item->extraData().contains<Images>())
    item->extraData().insert(std::make_shared<videoLib::DebugImages>());
  videoLib::DebugImages& images = *item->extraData().get<Images>();
  using Image = ov::image::Image<ov::image::GRAY_8U>;

  images.images[kNormalisedMouthImage] =
      std::make_shared<Image>(_tracker->contourFitter().fittingCost().mouthImage());

  const QRgb green = QColor(Qt::green).rgb();
  const QRgb yellow = QColor(Qt::yellow).rgb();
  const QRgb blue = QColor(Qt::blue).rgb();
  const MouthTemplateCorrelator& correlator = _tracker->templateCorrelator();
  const auto& sets = _tracker->templateInitialiser().templateSets();
  // Before templates exist there is nothing to resize, so the template image and its overlay are
  // left out.
  if (!sets.empty() && sets.front().image().cols() > 0) {
    const MouthTemplateSet& set = sets.front();
    auto resized = std::make_shared<Image>(ov::vector::iVector2(320, 240));
    ov::image::ops::geom::resize(set.image(), set.image().rect(), *resized, ov::image::ops::InterpolationMode::linear());
    images.images[kTemplateImage] = resized;
    if (!images.hasOverlay(kTemplateImage))
      images.newOverlay(kTemplateImage);
    videoLib::OverlayData& overlay = *images.overlay(kTemplateImage);
    // The centres are pixels of the set's own image, so they are converted by that image's chain
    // and not by the resized copy.
    const auto& chain = set.image().transformChain();
    for (const ov::vector::dVector2& centre : set.centres()) {
      const ov::vector::dVector2 l = chain.l_from_p(centre);
      overlay.addCross(ov::vector::fVector2(static_cast<float>(l[0]), static_cast<float>(l[1])), 4.0f, green, 2.0f);
    }
    // Already in lens coordinates, as the correlator converts the corners when it warps in debug
    // mode.
    for (const MouthTemplateCorrelator::Outline& outline : correlator.templateOutlines())
      overlay.addPolygon(std::vector<ov::vector::fVector2>(outline.begin(), outline.end()), false, true, yellow, 0.5f);
  }

  // The search regions, from mouth-region pixels into the frame's lens coordinates.
  videoLib::OverlayData& frame_overlay = item->sharedItem(0, kFrameOverlayLayer);
  const auto& region_chain = _tracker->currentMouthImage().transformChain();
  const auto& centres = correlator.searchCentres();
  const auto& ranges = correlator.searchRanges();
  for (std::size_t i = 0; i < centres.size() && i < ranges.size(); ++i) {
    // A range is a full width and height, so half of it leads from the centre to two opposite
    // corners. A range of (15, 30) gives (7.5, 15); if the chain doubled lengths, the drawn size
    // would be 30 x 60. The absolute value keeps the size positive when the chain flips an axis.
    const ov::vector::dVector2 half(ranges[i][0] / 2.0, ranges[i][1] / 2.0);
    const ov::vector::dVector2 a = region_chain.l_from_p(centres[i] - half);
    const ov::vector::dVector2 b = region_chain.l_from_p(centres[i] + half);
    const ov::vector::iVector2 size(static_cast<int>(std::lround(std::abs(b[0] - a[0]))),
                                    static_cast<int>(std::lround(std::abs(b[1] - a[1]))));
    frame_overlay.addRect(ov::geom::iRect2D(region_chain.l_from_p(centres[i]), size), blue, 1.0f);
  }
}

} // namespace FaceTrackerPack
