#pragma once
// HeadTrackerPack::HeadPoseLowPassFilterProcessor: smooths the tracked head pose of each
// frame with one IIR low-pass filter per position axis and per rotation angle (Euler X, Y,
// Z), at levels 0 (pass through) to 11 that the owner sets through six parameters. The
// head record is rewritten, the eyeball centres move with the head, and the head tracker's
// data of the frame takes the filtered pose. A frame without a tracked head restarts the
// filters; the next tracked frame primes them with its own values and passes unchanged.
//
// Threading: runs on its pipe thread under its own recursive mutex, the processor's lock.
// The level parameters belong to no group and keep their own locks: another thread may
// set one at any time, and the filters take it at the next frame.

#include "posekit/diagnostics/ParamInt.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/numerics/IIRLowPassFilter.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <array>
#include <memory>

namespace HeadTrackerPack {

class HeadPoseLowPassFilterProcessor : public VideoPipePack::VideoProcessor
{
public:
  /// Named "HeadPoseLowPassFilterProcessor"; every level 0. The pipe is not owned.
  explicit HeadPoseLowPassFilterProcessor(VideoPipePack::VideoPipeInterface& pipe);
  ~HeadPoseLowPassFilterProcessor() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// "Filter Level (Pos) - Axis:<axis>" and "Filter Level (Rot) - Axis:<axis>", 0 to 11.
  /// - requires: "axis>=0", "axis<3".
  Property::ParamInt& filterLevelPos(int axis);
  Property::ParamInt& filterLevelRot(int axis);

  Item processVideoData(const Item& item) override;

private:
  ov::thread::Mutex _mutex;
  std::array<std::unique_ptr<Property::ParamInt>, 3> _levelPos;
  std::array<std::unique_ptr<Property::ParamInt>, 3> _levelRot;
  std::array<std::unique_ptr<SignalProcessingPack::IIRLowPassFilter>, 3> _filterPos;
  std::array<std::unique_ptr<SignalProcessingPack::IIRLowPassFilter>, 3> _filterRot;
  bool _restart = true;
};

} // namespace HeadTrackerPack
