#pragma once
// DirectShow::Private::DirectShowCameraGraph: the graph that captures from
// one capture device: it selects the device by friendly name and index
// through the device directory, lists its formats, sets the capture format,
// builds the chain capture stage -> sample grabber -> null renderer, and runs
// and stops it. Every frame the grabber sees goes out on sampleSignal, on the
// capture stage's streaming thread.
//
// The grabber's input allocator lends max(1, preferred buffer capacity) + 2
// buffers: samples held by the receiver are copies in those buffers, and
// when all are held the device drops frames rather than wait.
//
// Threading: the graph's recursive lock serialises device selection,
// building, running and stopping; setFormat, supportedFormats, currentFormat
// and cameraFilter take no lock and rely on their caller's.

#include "posekit/videopipe/media/SampleCallback.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace DirectShow {
class FilterGraph;
class SampleGrabber;
class NullRenderer;
} // namespace DirectShow

namespace DirectShow::Private {

class DirectShowCameraFilter;
class CaptureDeviceFilter;

class DirectShowCameraGraph
{
public:
  DirectShowCameraGraph();
  DirectShowCameraGraph(const DirectShowCameraGraph&) = delete;
  DirectShowCameraGraph& operator=(const DirectShowCameraGraph&) = delete;
  /// Stops the graph; errors are logged.
  ~DirectShowCameraGraph();

  /// Selects the device (index -1: the first of the name), reads its formats and sets the
  /// first one. Preview has no effect here.
  /// - throws DirectShowException "Unrecognized camera name: " (the name), "Bad value for
  ///   camera_index: " (the index), "Unable to read possible camera formats", "Unable to
  ///   set camera format", and the device directory's errors.
  void setCaptureSource(const QString& friendlyName, int index, bool preview);

  /// - requires: "_camera_filter" (for these five and run).
  const std::vector<VideoMediaType>& supportedFormats() const;
  const VideoMediaType& currentFormat() const;
  /// Sets the supported format that matches (same subtype and size, rates less than 1 Hz
  /// apart); false, with a warning, when none matches or the device does not take it.
  bool setFormat(const VideoMediaType& format);
  void setupGraph();
  void connectGraph();

  /// - requires: "capacity >= 0".
  void setPreferredBufferCapacity(int capacity);
  int preferredBufferCapacity() const;

  /// Runs once; a device that cannot start fails at once.
  /// - throws DirectShowException "Camera could not be started.\nCheck that another process
  ///   is not using the Camera already. " with the device's error as details.
  void run();
  /// Stops a running graph and waits 100 ms.
  void stop();
  bool isRunning() const;

  std::shared_ptr<DirectShowCameraFilter> cameraFilter() const { return _camera_filter; }
  /// The capture stage of the selected device; null before setCaptureSource.
  std::shared_ptr<CaptureDeviceFilter> captureDevice() const;
  SampleCallback::SampleSignal& sampleSignal();

private:
  mutable std::recursive_mutex _lock;
  QString _deviceName;
  int _deviceIndex = -1;
  bool _preview = false;
  bool _setUp = false;
  bool _connected = false;
  bool _running = false;
  std::unique_ptr<FilterGraph> _filterGraph;
  std::shared_ptr<DirectShowCameraFilter> _camera_filter;
  std::shared_ptr<SampleGrabber> _sampleGrabber;
  std::shared_ptr<NullRenderer> _nullRenderer;
  std::shared_ptr<SampleCallback> _sampleCallback;
  std::vector<VideoMediaType> _supportedFormats;
  std::map<int, VideoMediaType> _deviceFormats;
  VideoMediaType _currentFormat;
  int _preferredBufferCapacity = 0;
};

} // namespace DirectShow::Private
