#pragma once
// ov::engine::OverlayPerformanceProcessor: writes a block of status texts into overlay
// layer 0 of every camera of every frame (the layer of the display controls'
// "Performance" switch), from the top left of the block down:
// - the head tracker's state ("IDLE", "BRIGHTNESS CONTROL", "SEARCHING FOR FACE",
//   "RECOVERING", "TRACKING", otherwise "UNKNOWN!" in red), when the frame has one;
// - "Latency: <n>ms", the smoothed age of the frame (not for a movie-file camera, whose
//   frames are as old as the file);
// - "FPS: <n>Hz", the pipe's frame rate, with " (too slow)" in red below 20 Hz;
// - "CPU: <n>%", the smoothed processor load; "Mem: <n>MB", the process's memory.
// Numbers have no decimals. The same lines, joined by blanks, go to the log at most once
// every 10 seconds of wall-clock time. Lines are spaced by twice the font's line height,
// scaled with the image's height against 480 rows.
//
// Threading: as OverlayInfoProcessor; the averages and the log time are touched only on
// the pipe thread.

#include "posekit/engines/OverlayInfoProcessor.h"
#include "posekit/foundation/PreciseTimeValue.h"

#include <cstdint>
#include <functional>

namespace ov::engine {

class OverlayPerformanceProcessor : public OverlayInfoProcessor
{
public:
  static constexpr double kLogPeriodSeconds = 10.0;
  static constexpr float kSlowFrameRate = 20.0f;
  static constexpr int kOverlayLayer = 0;

  /// What the processor reads; an empty member is the system's: Timer::currentUpTime,
  /// PreciseTimeValue::now, Platform::cpuLoad(3) and Platform::memoryUsage.
  struct Sources
  {
    std::function<ov::timer::PreciseTimeValue()> upTime;
    std::function<ov::timer::PreciseTimeValue()> wallTime;
    std::function<float()> cpuLoad;
    std::function<std::uint64_t()> memoryUsage;
  };

  /// The log time starts now.
  OverlayPerformanceProcessor(float x_percent, float y_percent, VideoPipePack::VideoPipeInterface& pipe,
                              Sources sources = {});
  ~OverlayPerformanceProcessor() override;

  float cpuLoadAverage() const noexcept { return _cpuLoadAverage; }
  double latencyAverage() const noexcept { return _latencyAverage; }

protected:
  Item processVideoData(const Item& item) override;

private:
  Sources _sources;
  float _cpuLoadAverage = 0.0f;
  double _latencyAverage = 0.0;
  ov::timer::PreciseTimeValue _lastLogTime;
};

} // namespace ov::engine
