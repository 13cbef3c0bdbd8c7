/*
 * Holds named stages, joins their pins and moves them all to a common state. The lock is recursive
 * because operations call one another, and because stage hooks run while it is held and may call
 * back on the same thread. Connecting and disconnecting update both pins before either stage is
 * notified, so a hook finds both ends in agreement. A state change keeps the lock until the last
 * stage has switched, which is why a state query limits its wait for the lock too.
 */
#include "posekit/videopipe/media/FilterGraph.h"

#include "posekit/videopipe/media/MediaEventQueue.h"
#include "posekit/videopipe/media/MemAllocator.h"

#include <chrono>
#include <cstdio>

namespace DirectShow {

FilterGraph::FilterGraph(bool withEvents)
    : _events(withEvents ? std::make_shared<MediaEventQueue>() : nullptr)
{
}

FilterGraph::~FilterGraph()
{
  // Parts every pin, so that no stage outside keeps a peer of a stage that goes.
  for (const Entry& entry : _filters)
    for (const auto& pin : entry.filter->pins())
      pin->part();
}

// Compares by identity, not by name, and takes no lock itself; its callers hold it.
bool FilterGraph::contains(const Filter& filter) const
{
  for (const Entry& entry : _filters)
    if (entry.filter.get() == &filter)
      return true;
  return false;
}

HRESULT FilterGraph::addFilter(const std::shared_ptr<Filter>& filter, const std::string& name)
{
  if (!filter)
    return E_POINTER;
  std::lock_guard lock(_mutex);
  if (contains(*filter))
    return S_FALSE;
  const std::string base = name.empty() ? filter->name() : name;
  std::string unique = base;
  // The suffix goes on the base name, not on the last attempt: with "Grabber" and "Grabber 0001"
  // taken, the result is "Grabber 0002". findFilter locks again, which the recursive mutex
  // permits.
  for (int n = 1; findFilter(unique); ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %04d", n);
    unique = base + suffix;
  }
  _filters.push_back(Entry{unique, filter});
  return S_OK;
}

HRESULT FilterGraph::removeFilter(const std::shared_ptr<Filter>& filter)
{
  std::lock_guard lock(_mutex);
  for (auto it = _filters.begin(); it != _filters.end(); ++it) {
    if (it->filter != filter)
      continue;
    // The pins are parted while the stage is still in the graph, so both stages hear of the lost
    // connection before the entry goes.
    for (const auto& pin : filter->pins())
      disconnect(pin);
    _filters.erase(it);
    return S_OK;
  }
  return S_FALSE;
}

std::shared_ptr<Filter> FilterGraph::findFilter(const std::string& name) const
{
  std::lock_guard lock(_mutex);
  for (const Entry& entry : _filters)
    if (entry.name == name)
      return entry.filter;
  return nullptr;
}

std::vector<std::pair<std::string, std::shared_ptr<Filter>>> FilterGraph::filters() const
{
  std::lock_guard lock(_mutex);
  std::vector<std::pair<std::string, std::shared_ptr<Filter>>> list;
  for (const Entry& entry : _filters)
    list.emplace_back(entry.name, entry.filter);
  return list;
}

HRESULT FilterGraph::connect(const std::shared_ptr<Pin>& output, const std::shared_ptr<Pin>& input)
{
  if (!output || !input)
    return E_POINTER;
  std::lock_guard lock(_mutex);
  if (output->direction() != PinDirection::Output || input->direction() != PinDirection::Input ||
      &output->filter() == &input->filter() || !contains(output->filter()) ||
      !contains(input->filter()))
    return E_INVALIDARG;
  if (output->isConnected() || input->isConnected())
    return VFW_E_ALREADY_CONNECTED;
  if (_state != FilterState::Stopped)
    return E_UNEXPECTED;

  std::vector<MediaType> offered = output->mediaTypes();
  // The first connected input in pin order supplies the type. With none connected the list stays
  // empty and the call ends in VFW_E_NO_ACCEPTABLE_TYPES, so connect the input of such a stage
  // before its output.
  if (offered.empty()) {
    for (const auto& pin : output->filter().pins())
      if (pin->direction() == PinDirection::Input && pin->isConnected()) {
        offered.push_back(pin->connectionMediaType());
        break;
      }
  }
  for (const MediaType& type : offered) {
    if (!input->accepts(type))
      continue;
    // Set before the stages are notified, so that onConnectionChanged can already use the
    // allocator.
    if (!input->allocator())
      input->setAllocator(MemAllocator::create());
    output->join(input, type);
    input->join(output, type);
    output->filter().onConnectionChanged(*output, true);
    input->filter().onConnectionChanged(*input, true);
    return S_OK;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT FilterGraph::disconnect(const std::shared_ptr<Pin>& pin)
{
  if (!pin)
    return E_POINTER;
  std::lock_guard lock(_mutex);
  // Held as a shared pointer, since part() clears the only link from this pin to its peer.
  const std::shared_ptr<Pin> peer = pin->connectedTo();
  if (!peer)
    return S_FALSE;
  pin->part();
  peer->part();
  pin->filter().onConnectionChanged(*pin, false);
  peer->filter().onConnectionChanged(*peer, false);
  return S_OK;
}

HRESULT FilterGraph::changeState(FilterState state)
{
  std::unique_lock lock(_mutex);
  _inTransition = true;
  // A stage is switched only when the setState of the one before it has returned, so the order of
  // adding matters. The graph's own state changes last and keeps its old value until then.
  for (const Entry& entry : _filters)
    entry.filter->setState(state);
  _state = state;
  _inTransition = false;
  lock.unlock();
  _settled.notify_all();
  return S_OK;
}

HRESULT FilterGraph::run() { return changeState(FilterState::Running); }

HRESULT FilterGraph::pause() { return changeState(FilterState::Paused); }

HRESULT FilterGraph::stop() { return changeState(FilterState::Stopped); }

HRESULT FilterGraph::state(int timeoutMs, FilterState& state) const
{
  std::unique_lock lock(_mutex, std::defer_lock);
  // A stage that is changing state holds the lock; wait for it only as long as asked.
  if (!lock.try_lock_for(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0))) {
    // Read without the lock, which the atomic allows; during a transition this is still the
    // previous state.
    state = _state.load();
    return VFW_S_STATE_INTERMEDIATE;
  }
  if (_inTransition) {
    _settled.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                      [this] { return !_inTransition; });
  }
  state = _state.load();
  return _inTransition ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

} // namespace DirectShow
