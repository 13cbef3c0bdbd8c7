/*
 * Draws the engine output of each video item into its overlay layers and hands the same item on.
 * The settings are copied into the overlayer first, then each camera that holds a source image is
 * drawn from the one shared output record.
 */
#include "posekit/engines/EngineOverlayProcessor.h"

#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/engines/EngineOverlayer.h"
#include "posekit/foundation/Lock.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/VideoData.h"

namespace ov::engine {

namespace {

constexpr int kStateLayer = 2;
constexpr int kMaskLayer = 3;
constexpr int kFrameLayer = 5;
constexpr int kLandmarkLayer = 6;

} // namespace

EngineOverlayProcessor::EngineOverlayProcessor(VideoPipePack::VideoPipeInterface& pipe)
    : VideoProcessor("EngineOverlayProcessor", pipe), _overlayer(std::make_unique<EngineOverlayer>()),
      _showLips(true, "Show Lips"), _showEyebrows(true, "Show Eyebrows"), _showFaceOutline(true, "Show Face Outline"),
      _showCoordinateFrame(true, "Show Coordinate Frame")
{
}

EngineOverlayProcessor::~EngineOverlayProcessor() = default;

VideoPipePack::VideoProcessor::Item EngineOverlayProcessor::processVideoData(const Item& item)
{
  ov::thread::Lock lock(&_mutex);
  if (!item)
    return item;
  VideoPipePack::VideoData& data = *item;
  // This must come before the return for a missing output record, so that layer 3 is empty for
  // such frames too.
  for (int camera = 0; camera < data.numCameras(); ++camera)
    data.sharedItem(camera, kMaskLayer).clear();
  const std::shared_ptr<ov::eod::EngineOutputData> frame = data.engineOutputData();
  if (!frame)
    return item;
  // Copied once per item, before the camera loop, so a setting changed meanwhile cannot make the
  // cameras of one frame differ.
  _overlayer->showLips = _showLips.value();
  _overlayer->showEyebrows = _showEyebrows.value();
  _overlayer->showFaceOutline = _showFaceOutline.value();
  _overlayer->showCoordinateFrame = _showCoordinateFrame.value();
  for (int camera = 0; camera < data.numCameras(); ++camera) {
    if (!data.holdsVideoFrame(camera))
      continue;
    const std::shared_ptr<const ov::image::ImageBase> image = data.videoFrame(camera).sourceImage().sourceImage();
    // The layers go in the order 2, 5, 3, 6 that draw() declares; they share one type, so a swap
    // would still compile.
    if (image)
      _overlayer->draw(*image, *frame, data.sharedItem(camera, kStateLayer), data.sharedItem(camera, kFrameLayer),
                       data.sharedItem(camera, kMaskLayer), data.sharedItem(camera, kLandmarkLayer));
  }
  return item;
}

} // namespace ov::engine
