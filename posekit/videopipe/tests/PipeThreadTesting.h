#pragma once
// Fakes of the pipe thread and configuration tests: a counting processor, an
// end-point processor that writes down what reaches the end point, and
// whether an item still holds its camera frames.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/EndPointProcessor.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

inline bool holdsFrames(const VideoPipePack::VideoData& item)
{
  try {
    item.videoFramePtr(0);
    return true;
  } catch (const Debug::FatalProgramError&) {
    return false;
  }
}

/// The hook calls of every processor, in order, with the "Active" value at the call.
class HookJournal
{
public:
  void add(const std::string& entry)
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.push_back(entry);
  }
  std::vector<std::string> entries() const
  {
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries;
  }

private:
  mutable std::mutex _mutex;
  std::vector<std::string> _entries;
};

class CountingProcessor : public VideoPipePack::VideoProcessor
{
public:
  CountingProcessor(VideoPipePack::VideoPipeInterface& pipe, const std::string& name, bool requires_all = false,
                    HookJournal* journal = nullptr)
      : VideoProcessor(name, pipe), _requiresAll(requires_all), _journal(journal)
  {
  }

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  bool requiresAllFrames() const override { return _requiresAll; }
  void onThreadSetUp() override { note("setUp"); }
  void onThreadStop() override { note("stop"); }

  std::atomic<int> processed{0};
  std::atomic<int> lastPosition{-1};
  std::atomic<int> sleepMs{0};
  std::atomic<bool> raises{false};

protected:
  Item processVideoData(const Item& item) override
  {
    lastPosition = item->processorPosition;
    if (const int ms = sleepMs.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (raises)
      throw Debug::ProgramError("Test", "processor failure in ", processorName(), DEBUG_CODE_LOCATION);
    ++processed;
    return item;
  }

private:
  void note(const std::string& hook)
  {
    if (_journal)
      _journal->add(hook + " " + processorName() + (active().value() ? " active" : " inactive"));
  }

  const bool _requiresAll;
  HookJournal* _journal;
  ov::thread::Mutex _mutex;
};

/// Writes down the frame numbers that reach the end point, and how many items still held
/// their camera frames there.
class RecordingEndPoint : public VideoPipePack::EndPointProcessor
{
public:
  RecordingEndPoint() : EndPointProcessor(0, "Recorder") {}

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  void processData(Position current, Position) override
  {
    std::lock_guard<std::mutex> lock(_framesMutex);
    _frames.push_back((*current)->frameNumber);
    _lastPosition = (*current)->processorPosition;
    if (holdsFrames(**current))
      ++_holdingFrames;
  }

  std::vector<int> frames() const
  {
    std::lock_guard<std::mutex> lock(_framesMutex);
    return _frames;
  }
  int count() const { return int(frames().size()); }
  int holdingFrames() const
  {
    std::lock_guard<std::mutex> lock(_framesMutex);
    return _holdingFrames;
  }
  int lastPosition() const
  {
    std::lock_guard<std::mutex> lock(_framesMutex);
    return _lastPosition;
  }

private:
  ov::thread::Mutex _mutex;
  mutable std::mutex _framesMutex;
  std::vector<int> _frames;
  int _holdingFrames = 0;
  int _lastPosition = -1;
};

/// Whether the frame numbers follow one another without a gap.
inline bool consecutive(const std::vector<int>& frames)
{
  for (std::size_t i = 1; i < frames.size(); ++i)
    if (frames[i] != frames[i - 1] + 1)
      return false;
  return true;
}

} // namespace testing_support
