#pragma once
// VideoPipePack::EndPointProcessor: the base of the processors that run on
// the pipe's end point (prediction, delivery, network output, logging). The
// end point keeps a window of the most recent items, oldest first; each
// processor works through the items it has not seen yet, may look back over
// maxFrames older ones, and may depend on other end-point processors, whose
// oldestNeeded marks bound what it may process.
//
// Marks (frame numbers): lastProcessed, the item last handed to processData
// (or skipped while inactive); oldestNeeded, the oldest item the processor
// still needs, below which the end point may drop the window's items; limit,
// the exclusive bound of the current pass. A position is an iterator into the
// window, valid for one pass.
//
// Threading: the concrete class gives the processor its recursive mutex
// (Thread::Lockable). The window operations and resetState hold it; they run
// on the end-point thread, which alone reads the dependencies' marks.

#include "posekit/diagnostics/Lockable.h"
#include "posekit/diagnostics/Property.h"
#include "posekit/diagnostics/PropertyOwner.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace VideoPipePack {

class VideoData;

class EndPointProcessor : public PropertyPack::PropertyOwner, public virtual Thread::Lockable
{
public:
  using Window = std::deque<std::shared_ptr<VideoData>>;
  using Position = Window::const_iterator;

  /// Marks -1, history 0, not in an end point, "Active" true, no dependencies.
  /// - fatal "Illegal value of max_frames_local" (title "Fatal Error") for a negative count.
  EndPointProcessor(int max_frames, const std::string& name);
  EndPointProcessor(const EndPointProcessor&) = delete;
  EndPointProcessor& operator=(const EndPointProcessor&) = delete;
  ~EndPointProcessor() override;

  /// Clears the processor's own state; nothing here.
  virtual void reset() {}
  /// The processor's work on the item at current, with oldest the oldest item it may read.
  virtual void processData(Position current, Position oldest) = 0;
  /// Works through every item not processed yet, without limit or dependencies, then
  /// oldestNeeded := the newest frame number + 1 and finishWindow(window, end, the last
  /// oldest position); an empty window only calls finishWindow(window, end, end).
  virtual void flushWindow(const Window& window);
  /// Called at the end of flushWindow; nothing here.
  virtual void finishWindow(const Window& window, Position current, Position oldest);
  /// history := the largest history among the dependencies (each computed first) +
  /// maxFrames.
  virtual void computeHistory();
  virtual void markInEndPoint() { _inEndPoint = true; }

  /// Processes, in order, the items above lastProcessed and below the pass's limit (the
  /// newest frame number + 1, lowered to every dependency's oldestNeeded). With trim set,
  /// an active processor keeps no more than it needs.
  void processWindow(const Window& window, bool trim);
  /// flushWindow, then resetState, under the lock.
  void flushAndReset(const Window& window);
  /// Marks := -1, then reset, under the lock.
  void resetState();

  /// - fatal "invalid index passed" (title "Fatal Error") outside 0 .. numDependencies() - 1.
  EndPointProcessor* dependency(int index) const;
  int numDependencies() const noexcept { return static_cast<int>(_dependencies.size()); }

  const std::string& processorName() const noexcept { return _name; }
  PropertyPack::Property<bool>& active() noexcept { return _active; }
  int oldestNeeded() const noexcept { return _oldestNeeded; }
  int limit() const noexcept { return _limit; }
  int lastProcessed() const noexcept { return _lastProcessed; }
  int maxFrames() const noexcept { return _maxFrames; }
  int history() const noexcept { return _history; }
  bool inEndPoint() const noexcept { return _inEndPoint; }

protected:
  /// Adds a processor whose results this one reads; it must be in the end point first.
  void addDependency(EndPointProcessor* dependency);

private:
  void computeLimit(const Window& window);
  /// The oldest position processData may read for the item at current.
  Position walkBack(const Window& window, Position current) const;
  /// Processes or skips the item at current; returns its oldest position.
  Position handleItem(const Window& window, Position current);

  int _oldestNeeded = -1;
  int _limit = -1;
  int _lastProcessed = -1;
  const int _maxFrames;
  int _history = 0;
  bool _inEndPoint = false;
  PropertyPack::Property<bool> _active;
  std::vector<EndPointProcessor*> _dependencies;
  const std::string _name;
};

} // namespace VideoPipePack
