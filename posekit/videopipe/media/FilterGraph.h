#pragma once
// A graph of stages: the stages by name in the order added, explicit pin
// connections, the run/pause/stop state of them all, and the media-event
// queue that the stages post to.
//
//   FilterGraph graph;
//   graph.addFilter(grabber, "Sample Grabber");
//   graph.addFilter(renderer, "Null Renderer");
//   checkConnect(graph.connect(grabberOut, rendererIn));
//   graph.run();
//
// A connection joins two pins directly, on the first of the output's types
// that the input takes; no converting stage is ever put between them.
//
// Thread-safe: every operation holds the graph's lock; `state` waits outside it
// while a transition is under way.

#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/HResult.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace DirectShow {

class MediaEventQueue;

class FilterGraph
{
public:
  /// A graph with a media-event queue, or without one (withEvents false).
  explicit FilterGraph(bool withEvents = true);
  ~FilterGraph();
  FilterGraph(const FilterGraph&) = delete;
  FilterGraph& operator=(const FilterGraph&) = delete;

  /// Adds the stage under the name (its own name when empty; a taken name gets " 0001",
  /// " 0002", ...). E_POINTER for a null stage; S_FALSE when it is in the graph already.
  HRESULT addFilter(const std::shared_ptr<Filter>& filter, const std::string& name = {});
  /// Parts its pins and removes it; S_FALSE when it is not in the graph.
  HRESULT removeFilter(const std::shared_ptr<Filter>& filter);
  /// The stage of that name, null when none.
  std::shared_ptr<Filter> findFilter(const std::string& name) const;
  /// (name, stage) in the order added.
  std::vector<std::pair<std::string, std::shared_ptr<Filter>>> filters() const;

  /// Joins an output pin to an input pin: S_OK; E_POINTER for a null pin; E_INVALIDARG for
  /// pins of the wrong directions, of one stage, or of a stage outside the graph;
  /// VFW_E_ALREADY_CONNECTED when either is joined; E_UNEXPECTED unless stopped;
  /// VFW_E_NO_ACCEPTABLE_TYPES when the input takes none of the output's types. An output
  /// without types offers its stage's input connection type, when it has one. An input
  /// without an allocator gets one.
  HRESULT connect(const std::shared_ptr<Pin>& output, const std::shared_ptr<Pin>& input);
  /// Parts the pin from its peer; S_FALSE when it was not joined.
  HRESULT disconnect(const std::shared_ptr<Pin>& pin);

  /// Each stage in the order added gets the new state.
  HRESULT run();
  HRESULT pause();
  HRESULT stop();
  /// The graph's state: waits up to timeoutMs while a transition is under way and then gives
  /// S_OK, or VFW_S_STATE_INTERMEDIATE when it still is.
  HRESULT state(int timeoutMs, FilterState& state) const;

  /// The event queue; null for a graph made without one.
  const std::shared_ptr<MediaEventQueue>& mediaEvents() const noexcept { return _events; }

private:
  HRESULT changeState(FilterState state);
  struct Entry
  {
    std::string name;
    std::shared_ptr<Filter> filter;
  };
  bool contains(const Filter& filter) const;

  mutable std::recursive_timed_mutex _mutex;
  mutable std::condition_variable_any _settled;
  std::vector<Entry> _filters;
  std::atomic<FilterState> _state{FilterState::Stopped};
  bool _inTransition = false;
  std::shared_ptr<MediaEventQueue> _events;
};

} // namespace DirectShow
