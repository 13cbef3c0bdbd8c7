#pragma once
// VideoPipePack::VideoPipe: the multi-threaded frame pipeline the engines
// build over a camera. It owns a synchronized set of the one camera, the data
// maker that turns the camera's newest frame into a pipeline item, the end
// point that runs the end-point processors, and the configuration that owns
// the pipe threads. Its user places processors on numbered threads, adds
// end-point processors, chooses what a full queue does (policy 0 drops the
// oldest queued item, 2 waits for room so that nothing is lost), and starts
// and stops the pipe, or only its camera.
//
//   VideoPipe pipe(camera, 0, 3, 4, 2);
//   pipe.addProcessor(&tracker, 1);
//   pipe.addEndPointProcessor(&delivery);
//   pipe.start(true);
//   ...
//   pipe.stop();
//
// Stopping stops the camera first, then the threads in id order, each after
// it has drained its input, so every item already made is processed to the
// end. A pipe can be started again after stop.
//
// Threading: start, stop, the camera operations, processor addition and the
// timing report hold the pipe's mutex; setBufferPolicy, numCameras, camera
// and the rates do not.

#include "posekit/cameras/SynchronizedCameraSet.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/VideoPipeInterface.h"

#include <memory>
#include <string>

namespace VideoPipePack {

class EndPointProcessor;
class VideoProcessor;

namespace Private {
class VideoDataMaker;
class VideoPipeConfiguration;
class VideoPipeEndPoint;
} // namespace Private

class VideoPipe : public VideoPipeInterface
{
public:
  /// A camera set of the one camera (sync master 0), then initialize.
  /// - fatal "Precondition failure: !cameras().empty()" without a camera.
  VideoPipe(const std::shared_ptr<CameraPack::Camera>& camera, int data_maker_thread_id, int end_point_thread_id,
            int camera_buffer_capacity, int processor_fifo_capacity);
  VideoPipe(const VideoPipe&) = delete;
  VideoPipe& operator=(const VideoPipe&) = delete;
  /// stop; a video-pipe error is logged as "Failed to stop pipe".
  ~VideoPipe() override;

  /// A capacity above 0 goes to every camera; then a new data maker, end point and
  /// configuration replace the old ones.
  void initialize(int data_maker_thread_id, int end_point_thread_id, int camera_buffer_capacity,
                  int processor_fifo_capacity);

  void addProcessor(VideoProcessor* processor, int thread_id);
  void addEndPointProcessor(EndPointProcessor* processor);
  /// Whether the end-point thread releases the frames before the end point (true by default).
  void setReleaseVideoFramesAtEndPoint(bool release);
  /// 0 drop the oldest, 1 refuse the new, 2 wait for room.
  void setBufferPolicy(int policy);

  /// Starts the threads and, when asked, the cameras; nothing when running already.
  /// - throws Debug::Error<VideoPipe> "Start timed out, some VideoPipeThreads are not
  ///   running"; a camera failure as a Debug::Error<VideoPipe>.
  void start(bool start_cameras = true);
  /// Logs the timing report, stops the cameras, then every thread (also when the cameras
  /// failed to stop), and logs "Stopped VideoPipe"; nothing when not running.
  /// - throws Debug::Error<VideoPipe> with the camera error's text, else "Error occured when
  ///   stopping VideoPipe threads" when a thread failed to stop.
  void stop();
  /// Pauses the input: production off, the queues drained, the end point restarted, the
  /// cameras stopped. The threads keep running.
  /// - fatal "Precondition failure: _running"; a camera failure as Debug::Error<VideoPipe>.
  void stopCameras();
  /// Restarts the experiment clock and the cameras, then production.
  /// - fatal "Precondition failure: _running"; a camera failure as Debug::Error<VideoPipe>,
  ///   production staying off.
  void startCameras();
  /// "VideoPipe Timing Report", then every thread's report in id order, then the end
  /// point's.
  std::string timingReport() const;
  bool running() const;

  int numCameras() const override;
  std::shared_ptr<CameraPack::Camera> camera(int index) const override;
  CameraPack::SynchronizedCameraSet& cameraSet() override { return _cameraSet; }
  float dataMakerRate() const override;
  float endPointRate() const override;

  /// For inspection.
  Private::VideoPipeConfiguration& configuration() const;
  Private::VideoPipeEndPoint& endPoint() const;
  Private::VideoDataMaker& dataMaker() const;

private:
  mutable ov::thread::Mutex _mutex;
  bool _running = false;
  CameraPack::SynchronizedCameraSet _cameraSet;
  std::unique_ptr<Private::VideoDataMaker> _dataMaker;
  std::unique_ptr<Private::VideoPipeEndPoint> _endPoint;
  std::unique_ptr<Private::VideoPipeConfiguration> _configuration;
};

} // namespace VideoPipePack
