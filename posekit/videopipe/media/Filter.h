#pragma once
// Stages and their pins. A stage (Filter) has a name, ordered pins and a state;
// an output pin is joined to one input pin of another stage (FilterGraph::connect),
// and samples that a stage delivers on an output pin reach the peer stage's
// `receive` at once, on the delivering thread.
//
// Ownership: a stage owns its pins, a graph its stages; peers are weak. Pins
// and stages are made on the heap and held by shared pointers.
//
// Threading: wiring (adding pins, connecting) happens on the thread that builds
// the graph while it is stopped; samples flow on the producing stage's thread.
// State changes are made by the graph under its lock.

#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/MediaType.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DirectShow {

class Filter;
class MediaSampleBuffer;
class MemAllocator;

enum class PinDirection
{
  Input = 0,
  Output = 1,
};

enum class FilterState
{
  Stopped = 0,
  Paused = 1,
  Running = 2,
};

/// "Stopped", "Paused", "Running".
const char* filterStateName(FilterState state) noexcept;

class Pin : public std::enable_shared_from_this<Pin>
{
public:
  /// A pin of the stage; the media types it offers (an output) or accepts (an input; none
  /// listed: any video type).
  Pin(Filter& filter, PinDirection direction, std::string name,
      std::vector<MediaType> mediaTypes = {}, std::optional<GUID> category = std::nullopt);
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  ~Pin();

  PinDirection direction() const noexcept { return _direction; }
  const std::string& name() const noexcept { return _name; }
  /// The pin's category (such as PIN_CATEGORY_CAPTURE); none for most pins.
  const std::optional<GUID>& category() const noexcept { return _category; }
  /// The stage the pin belongs to; it outlives the pin.
  Filter& filter() const noexcept { return _filter; }

  /// Offered or accepted types, in preference order.
  const std::vector<MediaType>& mediaTypes() const noexcept { return _mediaTypes; }
  void setMediaTypes(std::vector<MediaType> types) { _mediaTypes = std::move(types); }
  /// An input pin: whether it takes the type (one of its list, or any video type when the
  /// list is empty); the stage may refuse more (Filter::acceptsMediaType).
  bool accepts(const MediaType& type) const;

  /// The peer, null when not connected.
  std::shared_ptr<Pin> connectedTo() const { return _peer.lock(); }
  bool isConnected() const { return !_peer.expired(); }
  /// The type agreed on when connected.
  const MediaType& connectionMediaType() const noexcept { return _connectionType; }

  /// An input pin's allocator, which lends the buffers that arrive there; null before the
  /// first connection. The graph makes one on connecting when the pin has none.
  const std::shared_ptr<MemAllocator>& allocator() const noexcept { return _allocator; }
  void setAllocator(std::shared_ptr<MemAllocator> allocator) { _allocator = std::move(allocator); }

  /// An output pin: passes the sample to the peer's stage; false when not connected.
  bool deliver(const std::shared_ptr<MediaSampleBuffer>& sample) const;
  /// An output pin: tells the peer's stage that no sample follows; false when not connected.
  bool deliverEndOfStream() const;

private:
  friend class FilterGraph;
  void join(const std::shared_ptr<Pin>& peer, const MediaType& type);
  void part();

  Filter& _filter;
  const PinDirection _direction;
  const std::string _name;
  std::vector<MediaType> _mediaTypes;
  const std::optional<GUID> _category;
  std::weak_ptr<Pin> _peer;
  MediaType _connectionType;
  std::shared_ptr<MemAllocator> _allocator;
};

class Filter
{
public:
  explicit Filter(std::string name);
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  virtual ~Filter();

  /// The name it was made with (a graph may know it by another).
  const std::string& name() const noexcept { return _name; }
  /// In the order they were added.
  const std::vector<std::shared_ptr<Pin>>& pins() const noexcept { return _pins; }
  FilterState state() const noexcept { return _state.load(); }

  /// Adds a pin and returns it.
  std::shared_ptr<Pin> addPin(PinDirection direction, std::string name,
                              std::vector<MediaType> mediaTypes = {},
                              std::optional<GUID> category = std::nullopt);

  /// A sample arrived on one of its input pins. The stock behaviour drops it.
  virtual void receive(Pin& input, const std::shared_ptr<MediaSampleBuffer>& sample);
  /// No sample follows on the input pin (on the delivering thread). The stock behaviour
  /// ignores it.
  virtual void endOfStream(Pin& input);
  /// Whether the input pin takes the type, beyond the pin's own list; yes by default.
  virtual bool acceptsMediaType(const Pin& input, const MediaType& type) const;
  /// The pin was joined with the type, or parted (connected false).
  virtual void onConnectionChanged(Pin& pin, bool connected);
  /// A new state; the stock behaviour records it. Called by the graph.
  virtual void setState(FilterState state);

private:
  const std::string _name;
  std::vector<std::shared_ptr<Pin>> _pins;
  std::atomic<FilterState> _state{FilterState::Stopped};
};

} // namespace DirectShow
