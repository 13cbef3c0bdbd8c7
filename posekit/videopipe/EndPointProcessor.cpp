/*
 * Drives one processor over the end point's window of items and keeps the marks that tell what it
 * has done and what it still needs. processWindow sets a limit from the newest item and the
 * dependencies, then hands each new item below it to handleItem, which calls processData or skips
 * the item. flushWindow does the same without a limit, and resetState puts the marks back for a
 * new sequence. The locks nest, so the mutex must be recursive.
 */
#include "posekit/videopipe/EndPointProcessor.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/videopipe/VideoData.h"

#include <algorithm>

namespace VideoPipePack {

namespace {

int frameOf(EndPointProcessor::Position position)
{
  return (*position)->frameNumber;
}

} // namespace

EndPointProcessor::EndPointProcessor(int max_frames, const std::string& name)
    : PropertyOwner(name), _maxFrames(max_frames),
      _active("Active", {{false, true}, true},
              {this, &EndPointProcessor::lock, &EndPointProcessor::unlock,
               static_cast<void (EndPointProcessor::*)()>(nullptr)}),
      _name(name)
{
  if (max_frames < 0)
    throw Debug::FatalProgramError(
        "Fatal Error", "Illegal value of max_frames_local",
        Debug::CodeLocation(__LINE__, __FILE__, "VideoPipePack::EndPointProcessor::EndPointProcessor"));
}

EndPointProcessor::~EndPointProcessor() = default;

void EndPointProcessor::finishWindow(const Window&, Position, Position) {}

void EndPointProcessor::computeHistory()
{
  // Dependencies with histories 5 and 8 and an own maxFrames of 3 give 11. The recursion ends only
  // if the dependencies form no cycle.
  _history = 0;
  for (EndPointProcessor* dependency : _dependencies) {
    dependency->computeHistory();
    _history = std::max(_history, dependency->history());
  }
  _history += _maxFrames;
}

void EndPointProcessor::computeLimit(const Window& window)
{
  if (!window.empty())
    _limit = window.back()->frameNumber + 1;
  // A dependency with oldestNeeded 7 holds this processor to items up to 6, even when the window
  // reaches 10.
  for (const EndPointProcessor* dependency : _dependencies)
    _limit = std::min(_limit, dependency->oldestNeeded());
}

EndPointProcessor::Position EndPointProcessor::walkBack(const Window& window, Position current) const
{
  Position oldest = current;
  // Stops at the first item at or below the mark, or at the window's front. With frames 10, 11,
  // 14, 15 and oldestNeeded 12, it steps from 15 back to 11.
  while (oldest != window.begin() && frameOf(oldest) > _oldestNeeded)
    --oldest;
  return oldest;
}

EndPointProcessor::Position EndPointProcessor::handleItem(const Window& window, Position current)
{
  const Position oldest = walkBack(window, current);
  if (_active.value())
    processData(current, oldest);
  else
    _oldestNeeded = frameOf(current) + 1;
  // Set after processData, so an item whose processing throws is not marked as done.
  _lastProcessed = frameOf(current);
  return oldest;
}

void EndPointProcessor::processWindow(const Window& window, bool trim)
{
  ov::thread::Lock lock(mutex());
  if (window.empty())
    return;
  computeLimit(window);
  if (_lastProcessed + 1 >= _limit)
    return;
  Position current = std::find_if(window.begin(), window.end(),
                                  [this](const auto& item) { return item->frameNumber > _lastProcessed; });
  for (; current != window.end() && frameOf(current) < _limit; ++current) {
    handleItem(window, current);
    _oldestNeeded = std::max(_oldestNeeded, _lastProcessed - _maxFrames);
    // With maxFrames 3 and item 10 just processed, the mark is at least 7; trim caps it at 8, then
    // lifts it to the window's front, so a front of 9 gives 9.
    if (trim && _active.value())
      _oldestNeeded = std::max(window.front()->frameNumber,
                               std::min(_lastProcessed - _maxFrames + 1, _oldestNeeded));
  }
}

void EndPointProcessor::flushWindow(const Window& window)
{
  ov::thread::Lock lock(mutex());
  // Stays at the end when no item is new, and finishWindow then gets the end for both positions.
  Position oldest = window.end();
  if (!window.empty()) {
    Position current = std::find_if(window.begin(), window.end(), [this](const auto& item) {
      return item->frameNumber > _lastProcessed;
    });
    for (; current != window.end(); ++current)
      oldest = handleItem(window, current);
    _oldestNeeded = window.back()->frameNumber + 1;
  }
  finishWindow(window, window.end(), oldest);
}

void EndPointProcessor::flushAndReset(const Window& window)
{
  ov::thread::Lock lock(mutex());
  flushWindow(window);
  resetState();
}

void EndPointProcessor::resetState()
{
  ov::thread::Lock lock(mutex());
  // With lastProcessed at -1, a sequence that starts again at frame 0 is processed from its first
  // item.
  _oldestNeeded = -1;
  _limit = -1;
  _lastProcessed = -1;
  reset();
}

EndPointProcessor* EndPointProcessor::dependency(int index) const
{
  if (index < 0 || index >= numDependencies())
    throw Debug::FatalProgramError(
        "Fatal Error", "invalid index passed",
        Debug::CodeLocation(__LINE__, __FILE__, "VideoPipePack::EndPointProcessor::dependency"));
  return _dependencies[static_cast<std::size_t>(index)];
}

void EndPointProcessor::addDependency(EndPointProcessor* dependency)
{
  DEBUG_PRECONDITION(dependency != nullptr);
  // The pointer is kept without ownership and read on later passes, so the dependency must outlive
  // its use here.
  _dependencies.push_back(dependency);
}

} // namespace VideoPipePack
