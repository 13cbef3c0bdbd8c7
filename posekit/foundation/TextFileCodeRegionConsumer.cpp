#include "posekit/foundation/TextFileCodeRegionConsumer.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/ThreadRegistry.h"
#include "platform/clock/PerformanceCounter.h"

#include <QtCore/QFile>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace ov::debug::profiling {
namespace {

using ov::string::String;

// "12.345 3 17 >\n". Formatted without the C locale, which a Qt program sets
// from the environment and which may use a decimal comma.
void appendRecordLine(std::string& out, double seconds, std::int32_t threadId,
                      std::int32_t eventId, bool begin)
{
  // Milliseconds up to 1e308 take at most 313 characters; ids at most 11.
  char number[320];
  const auto append = [&out, &number](std::to_chars_result r) {
    if (r.ec == std::errc())
      out.append(number, r.ptr);
  };
  append(std::to_chars(number, number + sizeof number, seconds * 1000.0, std::chars_format::fixed, 3));
  out += ' ';
  append(std::to_chars(number, number + sizeof number, threadId));
  out += ' ';
  append(std::to_chars(number, number + sizeof number, eventId));
  out += begin ? " >\n" : " <\n";
}

} // namespace

TextFileCodeRegionConsumer::TextFileCodeRegionConsumer(const String& tracePath,
                                                       std::size_t memoryRecords)
    : _frequency(::platform::clock::performanceFrequency()),
      _origin(::platform::clock::performanceCounter()), _trace_path(tracePath),
      _memory_records(memoryRecords)
{
  OV_PRECONDITION(memoryRecords > 0);
}

TextFileCodeRegionConsumer::~TextFileCodeRegionConsumer()
{
  try {
    writeTrace();
  } catch (...) {
    // At process exit there is no one left to tell; the records are lost.
  }
  if (_spill)
    std::fclose(_spill);
}

void TextFileCodeRegionConsumer::beginCodeRegion(ProfileEvent* event) { record(event, true); }

void TextFileCodeRegionConsumer::endCodeRegion(ProfileEvent* event) { record(event, false); }

void TextFileCodeRegionConsumer::registerEvent(ProfileEvent* event)
{
  std::lock_guard<std::mutex> guard(_mutex);
  _events.emplace(event->id.load(std::memory_order_acquire), event);
}

std::size_t TextFileCodeRegionConsumer::recordsInMemory() const
{
  std::lock_guard<std::mutex> guard(_mutex);
  return _records.size();
}

std::uint64_t TextFileCodeRegionConsumer::droppedRecords() const
{
  std::lock_guard<std::mutex> guard(_mutex);
  return _dropped;
}

void TextFileCodeRegionConsumer::record(const ProfileEvent* event, bool begin)
{
  // The registry has its own lock and never logs, so asking it is safe here.
  const std::int32_t threadId = ov::thread::ThreadRegistry::threadId();
  const std::int32_t eventId = event->id.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(_mutex);
  // The same arithmetic as the library's counter timers: whole seconds, then
  // the remainder to the microsecond.
  const std::int64_t counts = static_cast<std::int64_t>(::platform::clock::performanceCounter() - _origin);
  const std::int64_t frequency = static_cast<std::int64_t>(_frequency);
  const double seconds =
      ov::timer::PreciseTimeValue::fromSecondsAndMicroseconds(
          counts / frequency, static_cast<std::int32_t>((counts % frequency) * 1000000 / frequency))
          .toSeconds();
  if (_records.size() >= _memory_records)
    spillNoLock();
  _records.push_back(Record{eventId, seconds, threadId, begin});
}

void TextFileCodeRegionConsumer::spillNoLock()
{
  if (!_spill && !_spill_failed) {
    _spill = std::tmpfile();
    _spill_failed = _spill == nullptr;
  }
  if (!_spill_failed) {
    std::string text;
    text.reserve(_records.size() * 24);
    for (const Record& r : _records)
      appendRecordLine(text, r.time, r.threadId, r.eventId, r.begin);
    // Only whole batches count, so a half-written one after a full disk is
    // left out of the trace rather than cut mid-line.
    if (std::fseek(_spill, _spilled_bytes, SEEK_SET) == 0 &&
        std::fwrite(text.data(), 1, text.size(), _spill) == text.size())
      _spilled_bytes += static_cast<long>(text.size());
    else
      _spill_failed = true;
  }
  if (_spill_failed)
    _dropped += _records.size();
  _records.clear();
}

void TextFileCodeRegionConsumer::writeTrace()
{
  std::lock_guard<std::mutex> guard(_mutex);
  QFile file(_trace_path.qString());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return;

  std::string text = "ThreadID    Name\n";
  const int threads = ov::thread::ThreadRegistry::threadCount();
  for (int i = 1; i <= threads; ++i) {
    text += std::to_string(i);
    text += "           ";
    text += ov::thread::ThreadRegistry::name(i).toUtf8();
    text += '\n';
  }
  text += "\nEventID   Name\n";
  for (const auto& [id, event] : _events) {
    text += std::to_string(id);
    text += "         ";
    if (event->name)
      text += event->name;
    text += '\n';
  }
  text += "\nTime(ms) ThreadID EventID Direction\n";
  file.write(text.data(), static_cast<qint64>(text.size()));

  if (_spill && _spilled_bytes > 0 && std::fflush(_spill) == 0 && std::fseek(_spill, 0, SEEK_SET) == 0) {
    char buffer[1 << 16];
    long left = _spilled_bytes;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<long>(left, sizeof buffer));
      const std::size_t got = std::fread(buffer, 1, want, _spill);
      if (got == 0)
        break;
      file.write(buffer, static_cast<qint64>(got));
      left -= static_cast<long>(got);
    }
  }

  text.clear();
  for (const Record& r : _records)
    appendRecordLine(text, r.time, r.threadId, r.eventId, r.begin);
  file.write(text.data(), static_cast<qint64>(text.size()));
  _records.clear();
}

} // namespace ov::debug::profiling
