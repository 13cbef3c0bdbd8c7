#pragma once
// ov::engine::EngineOverlayProcessor: the processor of an engine's pipe (on the second
// processor thread, after the head tracker and the pose filters) that draws, for every
// frame and camera, the head tracker's state (layer 2), each tracked face's coordinate
// frame (layer 5), face mask (layer 3) and landmarks (layer 6) with its EngineOverlayer.
// Layer 3 is cleared at every frame; the other layers are added to.
//
// Settings (each true at first): "Show Lips", "Show Eyebrows", "Show Face Outline",
// "Show Coordinate Frame", read at every frame.
//
// Threading: processVideoData runs on the processor's pipe thread under its recursive
// mutex (its Thread::Lockable lock); the overlayer is touched only there.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <memory>

namespace ov::engine {

class EngineOverlayer;

class EngineOverlayProcessor : public VideoPipePack::VideoProcessor
{
public:
  /// Named "EngineOverlayProcessor"; the pipe is not owned.
  explicit EngineOverlayProcessor(VideoPipePack::VideoPipeInterface& pipe);
  ~EngineOverlayProcessor() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  Property::ParamBool& showLips() { return _showLips; }
  Property::ParamBool& showEyebrows() { return _showEyebrows; }
  Property::ParamBool& showFaceOutline() { return _showFaceOutline; }
  Property::ParamBool& showCoordinateFrame() { return _showCoordinateFrame; }

  /// For inspection on the pipe thread or with the pipe stopped.
  const EngineOverlayer& overlayer() const { return *_overlayer; }

protected:
  Item processVideoData(const Item& item) override;

private:
  ov::thread::Mutex _mutex;
  std::unique_ptr<EngineOverlayer> _overlayer;
  Property::ParamBool _showLips;
  Property::ParamBool _showEyebrows;
  Property::ParamBool _showFaceOutline;
  Property::ParamBool _showCoordinateFrame;
};

} // namespace ov::engine
