#pragma once
// CameraPack::FileCamera: a recorded movie or image sequence played as if it
// were a live camera, so that the engines and the video pipe treat a file
// like any other camera. It forwards to a file video source, which picks the
// reader and paces the frames, and gives every delivered image the camera's
// transform chain (or keeps the file's own) and rectification.
//
//   registerFileCameraType();
//   CameraInstanceInfo description = CameraFactoryHolder::instance().instanceInfo("FileCamera")[0];
//   description.setInstanceIndex(-1);  // any free index
//   description.setMovieFile("take1.mov");
//   std::shared_ptr<Camera> camera = CameraFactoryHolder::instance().access(description);
//   camera->start();                  // the factory has opened the file already
//   auto frame = camera->accessVideoFrame();
//
// The camera has no device controls (its controller is the null controller)
// and takes no format other than its file's.
//
// Threading: no lock of its own. Each forwarded operation runs under the file
// video source's lock; accessVideoFrame runs on the thread that takes the
// frames while clients call the file operations from theirs.

#include "posekit/cameras/Camera.h"
#include "posekit/videopipe/SourceCameraBase.h"
#include "posekit/cameras/CameraDetector.h"
#include "posekit/foundation/String.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VideoSourcePack {
class FileVideoSource;
}

namespace CameraPack {

extern template class SourceCameraBase<VideoSourcePack::FileVideoSource>;

class FileCamera : public SourceCameraBase<VideoSourcePack::FileVideoSource>
{
public:
  using EndOfSequenceSignal = ov::pattern::signalslot::Signal<void()>;

  /// "FileCamera": the type name of the detection result and of the descriptions.
  static const std::string kTypeName;

  /// Stopped, without a file, with the null camera controller. Takes the "FileVideoSource"
  /// of the description's instance index from the video source factory and makes itself the
  /// source's camera.
  /// - throws: the video source factory's errors (the type unregistered, for one).
  FileCamera(const CameraInstanceInfo& instanceInfo, const ov::image::coords::LensParameters& lens,
             const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera);
  /// Stops the source and clears its camera; a failure while stopping is logged, and the
  /// camera is cleared all the same.
  ~FileCamera() override;

  const std::string& typeName() const override { return kTypeName; }
  bool pausable() const override { return true; }
  /// The source's next frame, its image given the camera's chain and rectified, and the
  /// frame given the camera's rectification map. Empty while stopped ("WARNING: Camera not
  /// running" logged) and after the end of a sequence that does not loop.
  std::shared_ptr<VideoFrame> accessVideoFrame() override;
  bool hasDriverControlPanel() const override { return false; }
  void showDriverControlPanel(QWidget*) override {}

  // The file's own operations. Each passes the camera's errors and the fatal ones on, and
  // raises any other program error of the source again as a Debug::Error<CameraPack::Camera>.

  /// Opens the file (with loop and the movie channel), sets playing (free running) and
  /// frame numbers from the file, then sends the format-changed signal with false - also
  /// for the file open already.
  /// - throws: the reader's errors; "Programatic error, cannot have both flags
  ///   _read_frame_number_from_file and _loop set to true" for loop with frame numbers
  ///   from the file.
  void setFile(const ov::string::String& file, bool loop, bool playing, bool frameNumbersFromFile,
               int channel);
  /// The file the source's reader has open.
  ov::string::String file() const;
  /// - throws: the flag conflict above when frame numbers come from the file.
  void setLoop(bool loop);
  /// - throws: the flag conflict above when the camera loops.
  void setReadFrameNumberFromFile(bool on);
  /// Frames as fast as they are asked for, instead of at the file's rate.
  void setReadAFAP(bool on);
  /// The count the file's index gives; a damaged file may hold fewer.
  int numFramesInSequence() const;
  /// The frames the source has handed out since it last started.
  int framesRead() const;
  bool endOfSequence() const;
  /// The number of the frame the source read last since its start; -1 before the first.
  std::int64_t lastFrameNumber() const;
  /// The source's: sent once per start when a sequence that does not loop ends.
  EndOfSequenceSignal& endOfSequenceSignal();
};

/// Reports the type "FileCamera": one template description (instance 0, model "Unknown",
/// no formats, the table's field of view for "Unknown") and any number of cameras.
class FileCameraDetector : public CameraDetector
{
public:
  CameraDetectionResult detect() override;
};

/// Makes file cameras known: the file video source to the video source factory, the file
/// camera to the camera factory, and the factory's two steps for file cameras - a new
/// camera whose description names an existing movie file plays it at once (setFile with
/// the description's loop and channel, playing, frame numbers counted), and its lens is
/// sized by channel 0 of the file (MovieFileInfo), or 640 x 480 without a valid format
/// there. Later calls change nothing.
void registerFileCameraType();

} // namespace CameraPack
