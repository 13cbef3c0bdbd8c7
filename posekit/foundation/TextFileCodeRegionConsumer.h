#pragma once
// The profile consumer "textfilecoderegion": records every entry and exit of
// an enabled region with its time, thread and event, and writes them as a
// text trace (by default "tracing.txt" in the current folder, replacing any
// earlier file) when it is destroyed, which the profile event logger does at
// process exit:
//
//   ThreadID    Name
//   1           Main
//   2           Grabber
//
//   EventID   Name
//   1         foundation!thread/lock!Lock::lock!
//
//   Time(ms) ThreadID EventID Direction
//   0.125 1 1 >
//   0.131 1 1 <
//
// Threads are every id of ov::thread::ThreadRegistry from 1 up, also those
// that entered no region; times are milliseconds since the consumer was made,
// from the performance counter, to the microsecond.
//
// Memory stays bounded on long runs: at most `memoryRecords` records are held
// in memory; when that many are waiting, they are formatted and moved to an
// anonymous temporary file, which the trace copies in order at the end, so
// no record is lost. Should that file fail (it cannot be made, or the disk is
// full), the waiting records are dropped instead and counted, and the trace
// lists what was kept. A trace file that cannot be created is not reported;
// the records are then lost.
//
// Thread-safe: recording takes a mutex of its own (never an ov::thread::Lock)
// and never logs; records of all threads go into one sequence in the order
// in which they took it.

#include "posekit/foundation/ProfileEventConsumer.h"
#include "posekit/foundation/String.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace ov::debug::profiling {

class TextFileCodeRegionConsumer final : public ProfileEventConsumer
{
public:
  /// About 1.5 MB of records.
  static constexpr std::size_t defaultMemoryRecords = 65536;

  /// requires: "memoryRecords > 0".
  explicit TextFileCodeRegionConsumer(const ov::string::String& tracePath = "tracing.txt",
                                      std::size_t memoryRecords = defaultMemoryRecords);
  /// Writes the trace.
  ~TextFileCodeRegionConsumer() override;

  void beginCodeRegion(ProfileEvent* event) override;
  void endCodeRegion(ProfileEvent* event) override;
  /// Keeps the first event seen under each id.
  void registerEvent(ProfileEvent* event) override;
  std::string name() const override { return "textfilecoderegion"; }

  /// Records waiting in memory (never more than memoryRecords).
  std::size_t recordsInMemory() const;
  /// Records lost because the temporary file failed.
  std::uint64_t droppedRecords() const;

private:
  struct Record
  {
    std::int32_t eventId;
    double time;
    std::int32_t threadId;
    bool begin;
  };

  void record(const ProfileEvent* event, bool begin);
  /// Moves the waiting records to the temporary file (or drops them).
  void spillNoLock();
  void writeTrace();

  mutable std::mutex _mutex;
  std::map<std::int32_t, ProfileEvent*> _events;
  std::uint64_t _frequency;
  std::uint64_t _origin;
  std::deque<Record> _records;
  ov::string::String _trace_path;
  std::size_t _memory_records;
  std::FILE* _spill = nullptr;
  /// Bytes of whole batches in the temporary file.
  long _spilled_bytes = 0;
  bool _spill_failed = false;
  std::uint64_t _dropped = 0;
};

} // namespace ov::debug::profiling
