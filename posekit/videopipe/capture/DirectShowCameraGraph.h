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
//
// A device format without an image code of the library is offered as RGB24
// (after the warning "Camera image type " + its name + " will be converted
// into RGB_24 by DirectShow") when the frame converter reads it; while such a
// format is current the graph is capture stage -> frame converter -> sample
// grabber -> null renderer. A connection that fails leaves a text dump of the
// graph, "DirectShowCameraGraph_ERROR.grf", in the per-user data folder.
// There is no preview window: preview is logged and ignored.

#include "posekit/videopipe/media/SampleCallback.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <QString>

class QWidget;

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
class FrameConverterFilter;

class DirectShowCameraGraph
{
public:
  DirectShowCameraGraph();
  DirectShowCameraGraph(const DirectShowCameraGraph&) = delete;
  DirectShowCameraGraph& operator=(const DirectShowCameraGraph&) = delete;
  /// Stops the graph; errors are logged.
  ~DirectShowCameraGraph();

  /// Selects the device (index -1: the first of the name), reads its formats and sets the
  /// first one. Preview true is warned about and treated as false.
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
  /// Builds the graph when a device is selected; no driver has pages to show here.
  void showPropertyPages(QWidget* parent);
  /// The frame converter of the connected graph; null without a conversion.
  std::shared_ptr<FrameConverterFilter> frameConverter() const { return _converter; }

private:
  void saveErrorGraph();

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
  std::shared_ptr<FrameConverterFilter> _converter;
  std::shared_ptr<SampleCallback> _sampleCallback;
  std::vector<VideoMediaType> _supportedFormats;
  std::map<int, VideoMediaType> _deviceFormats;
  VideoMediaType _currentFormat;
  VideoMediaType _currentDeviceFormat;
  int _preferredBufferCapacity = 0;
};

} // namespace DirectShow::Private
