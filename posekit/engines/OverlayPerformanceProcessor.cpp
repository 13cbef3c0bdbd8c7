/*
 * Builds up to five status lines per frame and writes them into the overlays of the cameras that
 * hold an image. The tracker state, frame age, frame rate, load and memory are read once per
 * frame, so the cameras show the same text. The frame age and the load pass through running
 * averages kept between frames. The log entry is made before the drawing, so a frame without
 * images can be logged too. The item received is also the one returned.
 */
#include "posekit/engines/OverlayPerformanceProcessor.h"

#include "posekit/cameras/Camera.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/engines/detail/QtColours.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/VideoData.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

namespace ov::engine {

namespace {

using namespace detail;

std::string rounded(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

struct Line
{
  std::string text;
  QRgb colour;
};

} // namespace

OverlayPerformanceProcessor::OverlayPerformanceProcessor(float x_percent, float y_percent,
                                                         VideoPipePack::VideoPipeInterface& pipe, Sources sources)
    : OverlayInfoProcessor(x_percent, y_percent, pipe), _sources(std::move(sources))
{
  // An empty `std::function` throws when called, so each gap is filled here and `processVideoData`
  // calls the sources unchecked.
  if (!_sources.upTime)
    _sources.upTime = [] { return Timer::currentUpTime(); };
  if (!_sources.wallTime)
    _sources.wallTime = [] { return ov::timer::PreciseTimeValue::now(); };
  if (!_sources.cpuLoad)
    _sources.cpuLoad = [] { return Platform::cpuLoad(3); };
  if (!_sources.memoryUsage)
    _sources.memoryUsage = [] { return Platform::memoryUsage(); };
  // Read through the filled source, so this must follow the defaults; the first log entry then
  // comes more than 10 seconds later.
  _lastLogTime = _sources.wallTime();
}

OverlayPerformanceProcessor::~OverlayPerformanceProcessor() = default;

VideoPipePack::VideoProcessor::Item OverlayPerformanceProcessor::processVideoData(const Item& item)
{
  ov::thread::Lock lock(&mutex());
  if (!item)
    return item;
  VideoPipePack::VideoData& data = *item;
  // Five is the most a frame can yield: state, latency, rate, load and memory. `lines[count++]` is
  // unchecked, so a further line needs a larger array.
  std::array<Line, 5> lines;
  std::size_t count = 0;

  const std::shared_ptr<ov::eod::EngineOutputData> frame = data.engineOutputData();
  const std::shared_ptr<ov::eod::EngineStateOutputData> engine = frame ? frame->engineStateOutputData() : nullptr;
  if (const auto tracker = engine ? engine->headtrackerStateOutputData() : nullptr) {
    switch (tracker->state()) {
    case 0: lines[count++] = {"IDLE", kGreen}; break;
    case 1: lines[count++] = {"BRIGHTNESS CONTROL", kGreen}; break;
    case 2: lines[count++] = {"SEARCHING FOR FACE", kYellow}; break;
    case 3: lines[count++] = {"RECOVERING", kCyan}; break;
    case 4: lines[count++] = {"TRACKING", kGreen}; break;
    default: lines[count++] = {"UNKNOWN!", kRed}; break;
    }
  }

  const std::shared_ptr<CameraPack::Camera> camera0 = numCameras() > 0 ? camera(0) : nullptr;
  if (!camera0 || camera0->typeName() != CameraPack::FileCamera::kTypeName) {
    const double d = (_sources.upTime() - data.upTime).toSeconds();
    // A negative age is left out and the old average shown. The average starts at 0, so frames 40
    // ms old bring it to 2, then to 0.95 * 2 + 2 = 3.9.
    if (d >= 0.0)
      _latencyAverage = _latencyAverage * static_cast<double>(0.95f) + d * 1000.0 * static_cast<double>(0.05f);
    lines[count++] = {"Latency: " + rounded(_latencyAverage) + "ms", _textColour};
  }

  const float rate = data.pipeFrameRate;
  if (rate < kSlowFrameRate)
    lines[count++] = {"FPS: " + rounded(rate) + "Hz (too slow)", kRed};
  else
    lines[count++] = {"FPS: " + rounded(rate) + "Hz", _textColour};

  // From 0, a steady load of 50 gives 10, then 18, so the first frames read low.
  _cpuLoadAverage = _cpuLoadAverage * 0.8f + _sources.cpuLoad() * 0.2f;
  lines[count++] = {"CPU: " + rounded(_cpuLoadAverage) + "%", _textColour};
  // Shifting by 20 divides by 1048576 and drops the remainder.
  lines[count++] = {"Mem: " + std::to_string(_sources.memoryUsage() >> 20) + "MB", _textColour};

  const ov::timer::PreciseTimeValue now = _sources.wallTime();
  if ((now - _lastLogTime).toSeconds() > kLogPeriodSeconds) {
    std::string message;
    for (std::size_t i = 0; i < count; ++i)
      message += lines[i].text + " ";
    Debug::logMessage(message, Debug::CodeLocation(__LINE__, __FILE__,
                                                   "ov::engine::OverlayPerformanceProcessor::processVideoData"));
    _lastLogTime = now;
  }

  for (int k = 0; k < data.numCameras(); ++k) {
    if (!data.holdsVideoFrame(k))
      continue;
    const std::shared_ptr<const ov::image::ImageBase> image = data.videoFrame(k).sourceImage().sourceImage();
    if (!image)
      continue;
    // With a line height of 13, 480 rows give a step of 26 pixels and 960 rows give 52.
    const float step = static_cast<float>(_lineHeight) * (static_cast<float>(image->rows()) / 480.0f) * 2.0f;
    placeText(image->cols(), image->rows());
    // Kept as a copy in pixels, because the loop overwrites `_textStyle.position` with lens
    // coordinates; reading the style there would misplace each later line.
    const ov::vector::fVector2 top = _textStyle.position;
    videoLib::OverlayData& layer = data.sharedItem(k, kOverlayLayer);
    for (std::size_t i = 0; i < count; ++i) {
      // Pixel places, written in the image's lens coordinates like every overlay.
      const ov::vector::dVector2 at = image->l_from_p(ov::vector::dVector2(top.x(), top.y() + step * static_cast<float>(i)));
      _textStyle.position = ov::vector::fVector2(static_cast<float>(at.x()), static_cast<float>(at.y()));
      layer.addText(lines[i].text, _textStyle, lines[i].colour);
    }
  }
  return item;
}

} // namespace ov::engine
