#pragma once
// HeadTrackerPack::HeadPoseMedianFilterProcessor: replaces the first two rotation angles of
// each frame's tracked head pose (Euler X and Y) by the recency-weighted median of a
// sliding window of recent frames, with outlier rejection (SlidingWindowFilter); the
// position and the third angle pass unchanged. The head record is rewritten, the eyeball
// centres move with the head, and the head tracker's data of the frame takes the filtered
// pose. A frame without a tracked head restarts the filter; the next tracked frame empties
// the window and passes unchanged.
//
// Parameters of its group, in order: "window size" (int, 20, 1 to 30), "weight exponent"
// (float, 1, 0 to 3) and "mean margin (deg)" (float, 5, 0 to 15).
//
// Threading: one lock, the processor's recursive mutex, which is also the group's and its
// parameters' own: a frame and a parameter change from any thread take it first, so a
// change takes effect from the next frame.

#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/headtracker/SlidingWindowFilter.h"
#include "posekit/videopipe/VideoProcessor.h"

namespace HeadTrackerPack {

class HeadPoseMedianFilterProcessor : public VideoPipePack::VideoProcessor,
                                      public Property::ParameterParent
{
public:
  /// Named "HeadPoseMedianFilterProcessor"; window 20, exponent 1, margin 5 degrees. The
  /// pipe is not owned.
  explicit HeadPoseMedianFilterProcessor(VideoPipePack::VideoPipeInterface& pipe);
  ~HeadPoseMedianFilterProcessor() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// - requires: "window_size>0".
  void setWindowSize(int window_size);
  void setWeightExponent(double exponent);
  void setMeanMargin(double degrees);

  Property::ParamInt& windowSize() noexcept { return _windowSize; }
  Property::ParamFloat& weightExponent() noexcept { return _weightExponent; }
  Property::ParamFloat& meanMargin() noexcept { return _meanMargin; }
  /// The window (for inspection under the lock).
  const SignalProcessingPack::SlidingWindowFilter& window() const noexcept { return _window; }

  Item processVideoData(const Item& item) override;
  void notifyParameterChanged(Property::ParameterBase* parameter) override;

private:
  ov::thread::Mutex _mutex;
  Property::ParamInt _windowSize;
  Property::ParamFloat _weightExponent;
  Property::ParamFloat _meanMargin;
  SignalProcessingPack::SlidingWindowFilter _window;
  bool _restart = true;
};

} // namespace HeadTrackerPack
