#pragma once
// CameraPack::SynchronizedCameraSet: the ordered cameras that one video pipe
// reads. The set numbers its cameras by position, slaves all of them to one
// sync master, starts and stops them as a group and hands out the current
// frame of every camera in one call.
//
//   CameraPack::SynchronizedCameraSet set({camera}, 0);
//   set.start();
//   std::vector<std::shared_ptr<CameraPack::VideoFrame>> frames;
//   if (set.accessVideoFrames(frames)) ...            // frames[i] of camera i
//
// The set holds only its handles; whether it runs is always the cameras' own
// state. It takes no lock: the pipe's data-maker thread calls
// accessVideoFrames and running, the pipe's controlling thread start and stop,
// and each camera guards its own frames.

#include <memory>
#include <vector>

namespace CameraPack {

class Camera;
class VideoFrame;

class SynchronizedCameraSet
{
public:
  using CameraList = std::vector<std::shared_ptr<Camera>>;
  using FrameList = std::vector<std::shared_ptr<VideoFrame>>;

  /// Copies the list, setSyncMaster(sync_master), then gives camera i the number i.
  /// - throws std::out_of_range as setSyncMaster.
  SynchronizedCameraSet(const CameraList& cameras, unsigned sync_master);

  /// Stores the index, slaves every other camera in list order to the master (stopping at
  /// the first that refuses, with the warning "Cannot synchronize cameras!") and resets the
  /// master's frame number. An empty set takes index 0 and has nothing to do.
  /// - throws std::out_of_range for any other index outside the list; nothing changes.
  void setSyncMaster(unsigned index);
  unsigned syncMaster() const noexcept { return _syncMaster; }

  /// Starts every camera; true when all of them run.
  /// - throws Debug::Error<CameraPack::Camera> "Could not start all Cameras" (title "Camera")
  ///   when one does not run afterwards; a camera's Debug::Error<CameraPack::Camera> passes
  ///   unchanged, another Debug::ProgramError is raised again as one. Cameras started stay so.
  bool start();
  /// Stops every camera; true when none runs. The same failures, "Could not stop all Cameras".
  bool stop();
  /// Every camera runs (an empty set does).
  bool running() const;

  /// frames := the current frame of every camera, in camera order. When a camera gives
  /// none, or raises a Debug::ProgramError (warning "Error in Camera " + its position + ": "
  /// + the error's text), frames is emptied, no later camera is asked and the result is
  /// false. Whether a camera waits for a new frame is its own affair.
  bool accessVideoFrames(FrameList& frames);

  /// - requires: "camera_num >= 0", "camera_num < static_cast<int>(_cameras.size())".
  const std::shared_ptr<Camera>& camera(int camera_num) const;
  int numCameras() const noexcept { return static_cast<int>(_cameras.size()); }

private:
  template <class Step, class Done>
  bool forEveryCamera(Step step, Done done, const char* failure, const char* function);

  CameraList _cameras;
  unsigned _syncMaster = 0;
};

} // namespace CameraPack
