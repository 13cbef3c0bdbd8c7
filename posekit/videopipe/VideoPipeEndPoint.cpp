/*
 * Collects arriving items in a window and runs every end-point processor over it once per accepted
 * item, then drops the items that none of them needs any more. An item whose frame number or time
 * goes backwards makes the processors flush and everything start over. State, window and last
 * accepted values share one lock, which public methods take again when they call one another, so
 * it must be recursive.
 */
#include "posekit/videopipe/VideoPipeEndPoint.h"

#include "posekit/diagnostics/CounterTimer.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/TimingProfiler.h"
#include "posekit/foundation/String.h"
#include "posekit/videopipe/VideoData.h"

#include <algorithm>

namespace VideoPipePack::Private {

namespace {

std::uint64_t counterNow()
{
  return Timer::performanceCounterTimer().count();
}

} // namespace

VideoPipeEndPoint::VideoPipeEndPoint(VideoPipeInterface& pipe) : _pipe(pipe) {}

VideoPipeEndPoint::~VideoPipeEndPoint()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  Lock lock(*this);
  clearWindow();
  DEBUG_DESTRUCTOR_GUARD_END
}

void VideoPipeEndPoint::addEndPointProcessor(EndPointProcessor* processor)
{
  Lock lock(*this);
  DEBUG_PRECONDITION(!inEndPoint(processor));
  // Each dependency must already be in the list, and new processors go to its end. The list order
  // is therefore also a valid running order: a processor runs after those it depends on. One that
  // depends on itself is refused too, as it is not in the list yet.
  for (int i = 0; i < processor->numDependencies(); ++i)
    if (!inEndPoint(processor->dependency(i)))
      throw Debug::FatalProgramError("Fatal Error", "Dependency cycle detected, cannot add: ",
                                     processor->processorName(), DEBUG_CODE_LOCATION);
  _processors.push_back(processor);
  processor->markInEndPoint();
  processor->computeHistory();
}

bool VideoPipeEndPoint::inEndPoint(const EndPointProcessor* processor) const
{
  Lock lock(*this);
  return std::find(_processors.begin(), _processors.end(), processor) != _processors.end();
}

void VideoPipeEndPoint::inputData(const std::shared_ptr<VideoData>& item)
{
  Lock lock(*this);
  // While disabled or IDLE the item is dropped, not kept for later.
  if (_enabled && _state != IDLE)
    _window.push_back(item);
  doProcess();
}

void VideoPipeEndPoint::doProcess()
{
  if (!_enabled)
    return;
  if (_state == IDLE) {
    // An IDLE end point stores nothing, so leftover items mean that the state was changed without
    // emptying the window.
    if (!_window.empty())
      throw Debug::FatalProgramError("Fatal Error", "Unexpected IDLE state", DEBUG_CODE_LOCATION);
    return;
  }
  processData();
}

void VideoPipeEndPoint::processData()
{
  DEBUG_PRECONDITION(_state == RUNNING);
  if (_window.empty())
    return;
  const VideoData& newest = *_window.back();
  // Equal values are accepted, only a step back is not. After frame 120, another 120 passes, but
  // frame 0 leads to cleanUp. That drops the window with the new item in it and sets the last
  // number to -1, so frame 1 is accepted next.
  if (newest.frameNumber >= _lastFrameNumber && _lastUpTime <= newest.upTime) {
    runProcessors();
    trimWindow();
    return;
  }
  Debug::logMessage("Frame number/time inconsistency in EndPoint: New " + std::to_string(newest.frameNumber) +
                        " " + newest.upTime.toString().toStdString() + ", Last " +
                        std::to_string(_lastFrameNumber) + " " + _lastUpTime.toString().toStdString(),
                    DEBUG_CODE_LOCATION);
  cleanUp();
}

void VideoPipeEndPoint::runProcessors()
{
  for (std::size_t i = 0; i < _processors.size(); ++i) {
    // Profile ids start at 1 and must match those given in restartProcessing: the processor at
    // index 0 has profile 1.
    const auto id = std::int32_t(i + 1);
    // Timed once the last thread has set the end point up.
    if (_profilers)
      _profilers->start(id, counterNow());
    _processors[i]->processWindow(_window, true);
    if (_profilers)
      _profilers->stop(id, counterNow());
  }
}

void VideoPipeEndPoint::trimWindow()
{
  // Without processors nobody needs history, so nothing is kept and the last frame number and time
  // stay as they were.
  if (_processors.empty()) {
    clearWindow();
    return;
  }
  _lastFrameNumber = _window.back()->frameNumber;
  _lastUpTime = _window.back()->upTime;
  // Starting from the newest number keeps the newest item whatever the processors answer. With
  // newest frame 50 and answers 47 and 49, keepFrom is 47 and frames 47 to 50 stay.
  int keepFrom = _lastFrameNumber;
  for (const EndPointProcessor* processor : _processors)
    keepFrom = std::min(keepFrom, processor->oldestNeeded());
  while (!_window.empty() && _window.front()->frameNumber < keepFrom)
    _window.pop_front();
}

void VideoPipeEndPoint::setUp()
{
  Lock lock(*this);
  // Must come before restartProcessing, which would silently discard the leftover items this check
  // is meant to report.
  if (!_window.empty())
    throw Debug::FatalProgramError("Fatal Error", "Precondition failure: _video_data_buffer.empty()",
                                   "_video_data_buffer.empty()", DEBUG_CODE_LOCATION);
  restartProcessing();
}

// Discards the window without giving the processors a chance to flush it, unlike cleanUp. The new
// profiler set makes the timing report begin again; state and the enabled flag stay as they are.
void VideoPipeEndPoint::restartProcessing()
{
  Lock lock(*this);
  clearWindow();
  _lastFrameNumber = -1;
  _lastUpTime = ov::timer::PreciseTimeValue();
  _profilers = std::make_unique<Timer::TimingProfilerSet>();
  const std::uint64_t frequency = Timer::performanceCounterTimer().frequency();
  for (std::size_t i = 0; i < _processors.size(); ++i) {
    _processors[i]->resetState();
    _profilers->addProfile(_processors[i]->processorName(), std::int32_t(i + 1), frequency, 0.9, -1.0);
  }
}

void VideoPipeEndPoint::cleanUp()
{
  Lock lock(*this);
  // The flush needs the items, so it comes before the window is cleared. The profilers are kept,
  // so timings remain available afterwards.
  for (EndPointProcessor* processor : _processors)
    processor->flushAndReset(_window);
  clearWindow();
  _lastFrameNumber = -1;
  _lastUpTime = ov::timer::PreciseTimeValue();
}

// Does not touch the window. Switching to IDLE with items left in it makes the next inputData
// fatal while the end point is enabled.
void VideoPipeEndPoint::setState(State state)
{
  Lock lock(*this);
  _state = state;
}

VideoPipeEndPoint::State VideoPipeEndPoint::state() const
{
  Lock lock(*this);
  return _state;
}

void VideoPipeEndPoint::setEnabled(bool enabled)
{
  Lock lock(*this);
  _enabled = enabled;
}

bool VideoPipeEndPoint::enabled() const
{
  Lock lock(*this);
  return _enabled;
}

// Empty until restartProcessing has run for the first time, since that creates the profilers.
std::string VideoPipeEndPoint::timingReport() const
{
  Lock lock(*this);
  return _profilers ? _profilers->report(true, counterNow()) : std::string();
}

int VideoPipeEndPoint::lastFrameNumber() const
{
  Lock lock(*this);
  return _lastFrameNumber;
}

int VideoPipeEndPoint::windowSize() const
{
  Lock lock(*this);
  return int(_window.size());
}

} // namespace VideoPipePack::Private
