#pragma once
// VideoPipePack::Private::VideoPipeEndPoint: the last stage of a video pipe.
// The pipe's last thread hands it every finished item; it keeps a window of
// the recent items, oldest first, and runs the pipe's end-point processors
// over it in dependency order, on that thread. After each pass it drops the
// items no processor may look back to any more. An item that goes back in
// frame number, or in up time, makes every processor flush and reset and
// processing start afresh.
//
// Built IDLE and disabled. The pipe sets RUNNING when it first starts; the
// last thread enables it from its set-up to its stop.
//
// Threading: every operation holds the end point's recursive mutex, so the
// end-point processors never run concurrently with each other, with a
// restart or with timingReport.

#include "posekit/foundation/ObjectLevelLockable.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/videopipe/EndPointProcessor.h"

#include <memory>
#include <string>
#include <vector>

namespace Timer {
class TimingProfilerSet;
}

namespace VideoPipePack {

class VideoData;
class VideoPipeInterface;

namespace Private {

class VideoPipeEndPoint : public ov::thread::policy::ObjectLevelLockable<VideoPipeEndPoint>
{
public:
  enum State { IDLE = 0, RUNNING = 1 };

  /// IDLE, disabled, empty window, last frame -1. The pipe is not owned.
  explicit VideoPipeEndPoint(VideoPipeInterface& pipe);
  virtual ~VideoPipeEndPoint();

  /// Appends the processor, which must come after every processor it depends on.
  /// - fatal "Precondition failure: !inEndPoint(processor)" for one already added;
  /// - fatal "Dependency cycle detected, cannot add: " (details the processor's name) when
  ///   a dependency is not in the end point.
  void addEndPointProcessor(EndPointProcessor* processor);
  bool inEndPoint(const EndPointProcessor* processor) const;

  /// Stores the item when enabled and not IDLE, then processes the window.
  /// - fatal "Unexpected IDLE state" when enabled, IDLE and the window not empty.
  virtual void inputData(const std::shared_ptr<VideoData>& item);
  /// At the last thread's set-up: restartProcessing.
  /// - fatal "Precondition failure: _video_data_buffer.empty()" unless the window is empty.
  virtual void setUp();
  /// At the last thread's stop: every processor flushes the window and resets, the window
  /// is emptied and the last frame forgotten.
  virtual void cleanUp();
  /// Empties the window, forgets the last frame, makes a new profiler set and resets
  /// every processor.
  void restartProcessing();

  void setState(State state);
  State state() const;
  void setEnabled(bool enabled);
  bool enabled() const;

  /// The processors' timing report; empty before the first set-up.
  std::string timingReport() const;

  /// For inspection.
  int lastFrameNumber() const;
  int windowSize() const;
  const std::vector<EndPointProcessor*>& processors() const noexcept { return _processors; }
  VideoPipeInterface& pipe() const noexcept { return _pipe; }

private:
  void doProcess();
  void processData();
  void runProcessors();
  void trimWindow();
  void clearWindow() { _window.clear(); }

  VideoPipeInterface& _pipe;
  EndPointProcessor::Window _window;
  std::vector<EndPointProcessor*> _processors;
  int _lastFrameNumber = -1;
  ov::timer::PreciseTimeValue _lastUpTime;
  std::unique_ptr<Timer::TimingProfilerSet> _profilers;
  State _state = IDLE;
  bool _enabled = false;
};

} // namespace Private
} // namespace VideoPipePack
