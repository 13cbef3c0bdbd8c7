#pragma once
// The profile consumer "itp": hands entries and exits to the thread
// profiler's instrumentation library, which shows them in its own tools.
//
// The library is looked up by name, "libittnotify" with the system's library
// suffix, in the system's library search path, and stays loaded for the rest
// of the process. On Linux its functions are "__itt_event_create",
// "__itt_event_start" and "__itt_event_end" (the "A"-suffixed creation
// function exists only in the Windows build of the library).
//
// Thread-safe as far as the library is: every call goes straight to it from
// the calling thread.

#include "posekit/foundation/ProfileEventConsumer.h"

#include <memory>
#include <optional>
#include <string>

namespace ov::debug::profiling {

class IntelThreadProfilerConsumer final : public ProfileEventConsumer
{
public:
  struct Functions
  {
    int (*eventStart)(int event);
    int (*eventEnd)(int event);
    int (*eventCreate)(const char* name, int nameLength);
  };

  /// requires: all three functions.
  explicit IntelThreadProfilerConsumer(const Functions& functions);

  void beginCodeRegion(ProfileEvent* event) override;
  void endCodeRegion(ProfileEvent* event) override;
  /// Creates the library's event and keeps its handle in consumerData.
  void registerEvent(ProfileEvent* event) override;
  std::string name() const override { return "itp"; }

  /// The three functions of the library `library` (a name, looked up as the
  /// system does, or a path), or nothing when it or one of them is missing.
  static std::optional<Functions> loadFunctions(const std::string& library = "libittnotify");
  /// A consumer over the installed library, or an empty owner.
  static std::shared_ptr<ProfileEventConsumer> create();

private:
  Functions _functions;
};

} // namespace ov::debug::profiling
