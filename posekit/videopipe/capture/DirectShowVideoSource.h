#pragma once
// VideoSourcePack::DirectShowVideoSource: the live source over one capture
// device. Its camera graph delivers every captured sample on the streaming
// thread; the source stamps it with the frame timer's number, up time and
// UTC time, queues it (only the newest `bufferCapacity` wait; older ones are
// dropped) and hands it out as a camera frame from its frame pool in
// accessVideoFrame. The format changes only while stopped; every start
// restarts the numbering at 0.
//
// DirectShowVideoSourceDetector reports the devices to the video source
// factory: one instance per device, numbered device by device, so that two
// devices with one name are told apart by their index.
//
// Threading: the object lock (recursive) guards format, capacity, timer and
// the start and stop transitions; the streaming thread runs handleMediaSample
// (timer and queue only); accessVideoFrame runs on the consumer's thread
// without the object lock.

#include "posekit/cameras/VideoFormat.h"
#include "posekit/foundation/ObjectLevelLockable.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/Signal.h"
#include "posekit/foundation/ThreadFifo.h"
#include "posekit/videopipe/VideoSource.h"
#include "posekit/videopipe/VideoSourceDetectionTraits.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace CameraPack {
class Camera;
class VideoFramePool;
namespace Private {
class VideoFrameTimer;
}
} // namespace CameraPack

namespace DirectShow {
class MediaSample;
namespace Private {
class DirectShowCameraGraph;
class VideoMediaType;

/// One captured sample with its stamps.
struct MediaSampleAndTime
{
  std::shared_ptr<MediaSample> sample;
  ov::timer::PreciseTimeValue utcTime;
  ov::timer::PreciseTimeValue upTime;
  int frameNumber = 0;
  bool lastBuffer = false;
};
} // namespace Private
} // namespace DirectShow

namespace VideoSourcePack {

class DirectShowVideoSourceControls;

/// The traits of an initialisation: the format to apply.
struct VideoSourceInitTraits
{
  CameraPack::VideoFormat videoFormat;
};

class DirectShowVideoSource : public VideoSource,
                              public ov::thread::policy::ObjectLevelLockable<DirectShowVideoSource>
{
public:
  static constexpr const char* staticTypeName = "DirectShowVideoSource";

  /// Selects the device of the instance index and its preferred format.
  /// - throws FatalProgramError "Invalid instance_index passed: " (the index), and the
  ///   camera graph's errors.
  explicit DirectShowVideoSource(int instance_index);
  ~DirectShowVideoSource() override;

  /// - throws Debug::Error<DirectShowVideoSource>, with the graph's error as its cause.
  void start() override;
  bool running() const override;
  void stop() override;
  std::shared_ptr<CameraPack::VideoFrame>
  accessVideoFrame(const ImageConversion& conversion) override;
  std::string typeName() const override { return staticTypeName; }
  void initialize(const std::any& traits) override;
  int instanceIndex() const override { return _instanceIndex; }
  ov::string::String sourceName() const override { return _sourceName; }
  std::vector<CameraPack::VideoFormat> supportedFormats() const override;
  CameraPack::VideoFormat currentVideoFormat() const override;
  /// False, with a warning, for an invalid or unlisted format, while running, and when the
  /// device does not take it.
  bool setVideoFormat(const CameraPack::VideoFormat& format) override;
  /// - requires: "!running()", "new_capacity > 0".
  void changeBufferCapacity(int new_capacity) override;
  int bufferCapacity() const override;
  VideoSourceControlInterface& controlInterface() override;
  const VideoSourceControlInterface& controlInterface() const override;
  void resetFrameNumber() override;
  int nextFrameNumber() override;

  /// The streaming thread's entry: stamps and queues the sample.
  void handleMediaSample(std::shared_ptr<DirectShow::MediaSample> sample, bool lastBuffer);
  /// The object lock, which the controls share.
  ov::thread::Mutex& objectLock() const noexcept { return objectMutex(); }
  DirectShow::Private::DirectShowCameraGraph& graph() noexcept { return *_graph; }
  /// The capture camera that holds this source (not owned; nothing reads it yet).
  void setCamera(CameraPack::Camera* camera) { _camera.store(camera); }
  CameraPack::Camera* camera() const { return _camera.load(); }

private:
  void setVideoFrameFromMediaSample(CameraPack::VideoFrame& frame,
                                    const DirectShow::Private::MediaSampleAndTime& record,
                                    const ImageConversion& conversion);

  const int _instanceIndex;
  ov::string::String _sourceName;
  std::unique_ptr<DirectShow::Private::DirectShowCameraGraph> _graph;
  std::unique_ptr<DirectShowVideoSourceControls> _controls;
  ov::pattern::signalslot::Slot<void(std::shared_ptr<DirectShow::MediaSample>, bool)> _sampleSlot;
  std::shared_ptr<CameraPack::VideoFramePool> _framePool;
  int _bufferCapacity = 8;
  Container::ThreadFifo<std::shared_ptr<DirectShow::Private::MediaSampleAndTime>> _sampleQueue;
  std::unique_ptr<CameraPack::Private::VideoFrameTimer> _frameTimer;
  std::atomic<int> _lastFrameNumber{0};
  std::vector<CameraPack::VideoFormat> _supportedFormats;
  CameraPack::VideoFormat _currentFormat;
  std::unique_ptr<DirectShow::Private::VideoMediaType> _currentMediaType;
  std::atomic<bool> _deepCopyWarned{false};
  std::atomic<CameraPack::Camera*> _camera{nullptr};
};

class DirectShowVideoSourceDetector : public VideoSourceDetector
{
public:
  /// Name "DirectShowVideoSource", each device name once per device, "No Connector",
  /// limited.
  VideoSourceDetectionTraits detect() override;
  /// The device name and its filter index of an instance index; false, with the warning
  /// "Invalid source_index passed: " + the index, past the last device.
  static bool instanceIndexToFilterIndexAndName(int source_index, std::string& name,
                                                int& filter_index);
};

} // namespace VideoSourcePack
