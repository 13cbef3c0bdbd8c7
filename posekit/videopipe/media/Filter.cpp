/*
 * Carries samples between joined pins and supplies the stock behaviour of a stage. An output pin
 * turns its weak peer link into a shared pointer and calls straight into the peer's stage, so a
 * delivery returns only when that stage's handler does. Each pin records just its own side of a
 * link; FilterGraph joins and parts both ends.
 */
#include "posekit/videopipe/media/Filter.h"

#include "posekit/videopipe/media/MemAllocator.h"

namespace DirectShow {

const char* filterStateName(FilterState state) noexcept
{
  switch (state) {
  case FilterState::Stopped: return "Stopped";
  case FilterState::Paused: return "Paused";
  case FilterState::Running: return "Running";
  }
  return "Unknown";
}

Pin::Pin(Filter& filter, PinDirection direction, std::string name, std::vector<MediaType> mediaTypes,
         std::optional<GUID> category)
    : _filter(filter), _direction(direction), _name(std::move(name)),
      _mediaTypes(std::move(mediaTypes)), _category(category)
{
}

Pin::~Pin() = default;

bool Pin::accepts(const MediaType& type) const
{
  if (_direction != PinDirection::Input)
    return false;
  // With an empty list the loop never runs, so this test alone decides: a video major type passes
  // whatever its subtype or format.
  bool listed = _mediaTypes.empty() ? type.majortype == MEDIATYPE_Video : false;
  for (const MediaType& own : _mediaTypes) {
    // A field left null in the pin's type takes any value.
    if ((own.majortype == GUID_NULL || own.majortype == type.majortype) &&
        (own.subtype == GUID_NULL || own.subtype == type.subtype) &&
        (own.formattype == GUID_NULL || own.formattype == type.formattype)) {
      listed = true;
      break;
    }
  }
  // The stage is asked only after the list has matched, so it can narrow the pin's choice but not
  // widen it.
  return listed && _filter.acceptsMediaType(*this, type);
}

bool Pin::deliver(const std::shared_ptr<MediaSampleBuffer>& sample) const
{
  const std::shared_ptr<Pin> peer = _peer.lock();
  if (!peer || _direction != PinDirection::Output)
    return false;
  peer->filter().receive(*peer, sample);
  return true;
}

bool Pin::deliverEndOfStream() const
{
  const std::shared_ptr<Pin> peer = _peer.lock();
  if (!peer || _direction != PinDirection::Output)
    return false;
  peer->filter().endOfStream(*peer);
  return true;
}

void Pin::join(const std::shared_ptr<Pin>& peer, const MediaType& type)
{
  _peer = peer;
  _connectionType = type;
}

// The allocator stays with the pin, so a later connection reuses it.
void Pin::part()
{
  _peer.reset();
  _connectionType = MediaType{};
}

Filter::Filter(std::string name) : _name(std::move(name)) {}

Filter::~Filter() = default;

std::shared_ptr<Pin> Filter::addPin(PinDirection direction, std::string name,
                                    std::vector<MediaType> mediaTypes, std::optional<GUID> category)
{
  auto pin = std::make_shared<Pin>(*this, direction, std::move(name), std::move(mediaTypes), category);
  _pins.push_back(pin);
  return pin;
}

void Filter::receive(Pin&, const std::shared_ptr<MediaSampleBuffer>&) {}

void Filter::endOfStream(Pin&) {}

bool Filter::acceptsMediaType(const Pin&, const MediaType&) const { return true; }

void Filter::onConnectionChanged(Pin&, bool) {}

// The state is private to the base class, so an override has to call this for state() to change.
void Filter::setState(FilterState state) { _state.store(state); }

} // namespace DirectShow
