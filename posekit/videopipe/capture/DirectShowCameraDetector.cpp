/*
 * Builds the list of usable DirectShow cameras from the device names that the video source factory
 * knows. Each name gets a short-lived capture graph, which opens the device and reports the
 * formats it can offer; a device that raises a program error or has no usable format is logged and
 * left out, so the search goes on with the next one. Each description carries the name of the lens
 * file to look for, derived from the device name.
 */
#include "posekit/videopipe/capture/DirectShowCamera.h"

#include "posekit/cameras/CameraDetectionResult.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/VideoSourceFactory.h"
#include "posekit/videopipe/capture/DirectShowCameraGraph.h"
#include "posekit/videopipe/capture/DirectShowVideoSource.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <algorithm>

namespace CameraPack {

// An empty result means that no lens file is named. An empty device name gives it too, since
// all_of holds for an empty range; "HD/Cam" gives "HD_Cam.lens".
std::string DirectShowCameraDetector::lensFileName(const std::string& friendlyName)
{
  if (friendlyName == "PGR Streaming Digital Camera" || friendlyName == "Point Grey Camera")
    return {};
  // The name is the device's own text: it must not lead out of the folder searched.
  if (std::all_of(friendlyName.begin(), friendlyName.end(), [](char c) { return c == '.'; }))
    return {};
  std::string name = friendlyName;
  for (char& c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, pass the test
    // for < 0x20 and turn every accented letter into underscores.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
      c = '_';
  }
  return name + ".lens";
}

CameraDetectionResult DirectShowCameraDetector::detect()
{
  const std::vector<ov::string::String> names =
      VideoSourcePack::VideoSourceFactory::instance().modelNames(VideoSourcePack::DirectShowVideoSource::staticTypeName);
  std::vector<CameraInstanceInfo> descriptions;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = names[i].toStdString();
    std::vector<VideoFormat> formats;
    try {
      // Each device is probed on its own node: the source's index mapping gives its filter.
      std::string deviceName = name;
      // deviceName is a separate copy, so the log lines and the description keep the listed name
      // whatever the mapping makes of it. An index of -1 skips setCaptureSource's range check.
      int filterIndex = -1;
      if (!VideoSourcePack::DirectShowVideoSourceDetector::instanceIndexToFilterIndexAndName(
              static_cast<int>(i), deviceName, filterIndex))
        filterIndex = -1;
      DirectShow::Private::DirectShowCameraGraph graph;
      graph.setCaptureSource(QString::fromStdString(deviceName), filterIndex, false);
      formats = DirectShow::Private::toVideoFormats(graph.supportedFormats());
      if (formats.empty())
        Debug::logMessage("WARNING: Unable to use camera: " + name + ": no compatible video format could be found",
                          DEBUG_CODE_LOCATION);
    } catch (const Debug::ProgramError& error) {
      Debug::logMessage("WARNING: Unable to use camera: " + name + ": " + error.what(), DEBUG_CODE_LOCATION);
      formats.clear();
    }
    // The position in the full name list is kept as the index: if the second of three devices is
    // unusable, the third still gets 2.
    if (!formats.empty())
      descriptions.emplace_back(DirectShowCamera::kTypeName, static_cast<int>(i), names[i], formats,
                                ov::string::String(lensFileName(name)), ov::string::String(), -1.0f);
  }
  return CameraDetectionResult(DirectShowCamera::kTypeName, descriptions, &DirectShowCamera::createCamera, false);
}

} // namespace CameraPack
