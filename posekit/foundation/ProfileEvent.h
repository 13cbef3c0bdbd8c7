#pragma once
// Code-region profiling hooks.
//
// Every instrumented region owns one static ProfileEvent, named
// module "!" source path "!" qualified function "!" label, for example
// "foundation!thread/lock!Lock::lock!". A CodeRegion on the stack marks the
// region's entry and exit; the hooks below pass them to the process-wide
// ov::debug::profiling::ProfileEventLogger (ProfileEventLogger.h), which
// profiling through OV_PROFILE switches on. While no profile consumer is
// active a region costs a test of the event's id (registering the event on
// first use) and a test of one process-wide flag; nothing is allocated and
// nothing is called.
//
// Thread-safe: events are shared by all threads; each event gets exactly one
// id, however many threads reach it first.

#include <atomic>
#include <cstdint>

namespace ov::debug::profiling {

struct ProfileEvent
{
  /// Constant 8-bit text with three "!" separators; lives as long as the library.
  const char* name;
  /// 0 until registered, then 1, 2, ... in the order of first use.
  std::atomic<std::int32_t> id{0};
  /// Whether entries and exits reach the active consumer.
  std::atomic<bool> enabled{false};
  /// Owned by the active consumer.
  std::uint32_t consumerData{0};
};

namespace detail {
/// Whether the process-wide logger has an active consumer; fixed once the
/// logger is made, false again after it is destroyed.
extern std::atomic<bool> g_consumer_active;
inline bool consumerActive() noexcept { return g_consumer_active.load(std::memory_order_relaxed); }
} // namespace detail

/// Makes sure the event is registered (has an id). Does nothing after the
/// process-wide logger was destroyed at exit.
void registerEvent(ProfileEvent* event);
/// Registers the event if needed; passes the entry on when the event is
/// enabled and a consumer is active.
void beginCodeRegion(ProfileEvent* event);
/// The same for the exit.
void endCodeRegion(ProfileEvent* event);

/// A profiled region from construction to end() or destruction, whichever
/// comes first.
class CodeRegion
{
public:
  explicit CodeRegion(ProfileEvent* event) noexcept : _event(event)
  {
    if (_event->id.load(std::memory_order_acquire) == 0)
      registerEvent(_event);
    if (detail::consumerActive() && _event->enabled.load(std::memory_order_relaxed))
      beginCodeRegion(_event);
  }
  CodeRegion(const CodeRegion&) = delete;
  CodeRegion& operator=(const CodeRegion&) = delete;
  ~CodeRegion() { end(); }

  /// Ends the region now; later calls and the destructor do nothing.
  void end() noexcept
  {
    if (_ended)
      return;
    _ended = true;
    if (detail::consumerActive() && _event->enabled.load(std::memory_order_relaxed))
      endCodeRegion(_event);
  }

private:
  ProfileEvent* _event;
  bool _ended = false;
};

} // namespace ov::debug::profiling

/// Opens the profiled region `region` named `name` (a string literal) until the
/// end of the enclosing scope or region.end().
#define OV_PROFILE_CODE_REGION(region, name)                                                       \
  static ::ov::debug::profiling::ProfileEvent region##ProfileEvent{name};                          \
  ::ov::debug::profiling::CodeRegion region(&region##ProfileEvent)
