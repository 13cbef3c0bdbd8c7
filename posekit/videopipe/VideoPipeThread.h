#pragma once
// VideoPipePack::Private::VideoPipeThread<Source, Destination>: a pipe thread
// over a source policy and a destination policy (VideoPipePolicies.h).
//
// Each pass takes one item from the source, sets its processorPosition to
// each processor's 1-based place in the list, runs the active processors on
// it (timed, with their input backlog), ticks the thread's own profile and
// hands the item on. set-up (on the worker) opens the source, makes the
// timing profiles, calls onThreadSetUp and switches every processor "Active",
// then enables the destination and the source; stop (from another thread)
// disables the source, lets the worker drain its FIFO for at most 10 s, ends
// the loop and undoes the set-up.
//
// An exception from a processor (also from the end point's processors) does
// not leave the loop: it is logged, the input is closed so that the thread
// before does not wait for room, the loop ends, and the next stop raises it
// as a Debug::ProgramError "Processor failed: " + the processor's message.
//
// Threading: the list operations, the set-up and the stop hold the thread's
// mutex; the list changes only while the thread does not run. The timing
// profiles have a mutex of their own, so that timingReport may be read while
// the thread runs; the rates are relaxed atomics.

#include "posekit/diagnostics/CounterTimer.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/TimingProfiler.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/VideoPipePolicies.h"
#include "posekit/videopipe/VideoPipeThreadInterface.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace VideoPipePack::Private {

template <class Source, class Destination>
class VideoPipeThread : public VideoPipeThreadInterface, public Source, public Destination
{
public:
  /// How long stop lets the worker drain its input FIFO.
  static constexpr int kDrainLimitMs = kStopTimeLimitMs;

  explicit VideoPipeThread(const std::string& name) : VideoPipeThreadInterface(name) {}

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  void addProcessor(VideoProcessor* processor) override
  {
    ov::thread::Lock lock(_mutex);
    if (isRunning())
      throw Debug::FatalProgramError("Fatal Error", "Thread must not be running when adding processors",
                                     DEBUG_CODE_LOCATION);
    _processors.push_back(processor);
  }

  void insertProcessor(VideoProcessor* processor, VideoProcessor* next_processor) override
  {
    ov::thread::Lock lock(_mutex);
    const auto place = std::find(_processors.begin(), _processors.end(), next_processor);
    if (place == _processors.end())
      throw Debug::FatalProgramError("Fatal Error", "Could not find next_processor", DEBUG_CODE_LOCATION);
    _processors.insert(place, processor);
  }

  void removeProcessor(VideoProcessor* processor) override
  {
    ov::thread::Lock lock(_mutex);
    if (isRunning())
      throw Debug::FatalProgramError("Fatal Error", "Thread must not be running when removing processors",
                                     DEBUG_CODE_LOCATION);
    _processors.erase(std::remove(_processors.begin(), _processors.end(), processor), _processors.end());
  }

  ProcessorList processors() const override
  {
    ov::thread::Lock lock(_mutex);
    return _processors;
  }
  int numProcessors() const override
  {
    ov::thread::Lock lock(_mutex);
    return int(_processors.size());
  }
  bool hasProcessor(const VideoProcessor* processor) const override
  {
    ov::thread::Lock lock(_mutex);
    return std::find(_processors.begin(), _processors.end(), processor) != _processors.end();
  }

  void setNext(VideoPipeThreadInterface* thread) override
  {
    ov::thread::Lock lock(_mutex);
    Destination::setNext(thread);
  }
  VideoPipeThreadInterface* next() const override { return Destination::next(); }
  void setReleaseVideoFrames(bool release) override { Destination::setReleaseVideoFrames(release); }
  bool releasesVideoFrames() const override { return Destination::releasesVideoFrames(); }

  void inputData(const Item& item) override { Source::sourceInputData(item); }
  int bufferedCount() const override { return Source::sourceBufferedCount(); }
  float processingRate() const override { return _rate.load(std::memory_order_relaxed); }

  std::string timingReport() const override
  {
    std::lock_guard<std::mutex> timing(_timingMutex);
    return _profilers ? _profilers->report(true, Timer::performanceCounterTimer().count()) : std::string();
  }

  void stop(int /*timeLimitMs*/ = kStopTimeLimitMs) override
  {
    Debug::logMessage("", DEBUG_CODE_LOCATION);
    setSetUpDone(false);
    setPriority(Thread::NORMAL);
    Source::setDataSourceEnabled(false);
    const auto drainEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainLimitMs);
    while (isRunning() && bufferedCount() > 0 && std::chrono::steady_clock::now() < drainEnd)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (const int left = bufferedCount(); left > 0)
      Debug::logMessage("WARNING: Processor shutdown with " + std::to_string(left) + " objects still in buffer.",
                        DEBUG_CODE_LOCATION);
    Source::cleanUpDataSource();
    if (!stopLoop(kStopTimeLimitMs))
      throw Debug::Error<Thread::CleanThread>("CleanThread", "Failed to stop thread ", name(), DEBUG_CODE_LOCATION);
    // The worker's last writes are its flags: reading them orders its end before what
    // this thread does next, also for a worker whose loop ended by itself (race checkers
    // do not see Qt's own join).
    if (loopRunning() || hasStarted())
      Debug::logMessage("WARNING: Thread " + name() + " still flagged as running", DEBUG_CODE_LOCATION);
    {
      ov::thread::Lock lock(_mutex);
      for (VideoProcessor* processor : _processors) {
        processor->onThreadStop();
        processor->active().set(false);
      }
      std::lock_guard<std::mutex> timing(_timingMutex);
      _profilers.reset();
    }
    Destination::setDataDestinationEnabled(false);
    Destination::cleanUpDataDestination();
    std::optional<std::string> failure;
    {
      std::lock_guard<std::mutex> guard(_failureMutex);
      failure.swap(_failure);
    }
    if (failure)
      throw Debug::ProgramError("VideoPipeThread", "Processor failed: ", *failure, DEBUG_CODE_LOCATION);
  }

protected:
  void setUp() override
  {
    ov::thread::Lock lock(_mutex);
    Source::setUpDataSource();
    const std::uint64_t frequency = Timer::performanceCounterTimer().frequency();
    auto profilers = std::make_unique<Timer::TimingProfilerSet>();
    for (std::size_t i = 0; i < _processors.size(); ++i) {
      _processors[i]->onThreadSetUp();
      _processors[i]->active().set(true);
      profilers->addProfile(_processors[i]->processorName(), std::int32_t(i + 1), frequency, 0.9, -1.0);
    }
    profilers->addProfile(name(), 0, frequency, 0.975, -1.0);
    {
      std::lock_guard<std::mutex> timing(_timingMutex);
      _profilers = std::move(profilers);
    }
    Destination::setUpDataDestination();
    Destination::setDataDestinationEnabled(true);
    Source::setDataSourceEnabled(true);
    setSetUpDone(true);
  }

  void main() override
  {
    try {
      processOnce();
    } catch (const Debug::FatalProgramError& error) {
      fail(error.messageText());
    } catch (const std::exception& error) {
      fail(error.what());
    } catch (...) {
      fail("unknown exception");
    }
  }

private:
  void processOnce()
  {
    const bool allFramesRequired = std::any_of(_processors.begin(), _processors.end(),
                                               [](const VideoProcessor* p) { return p->requiresAllFrames(); });
    Item item;
    int buffered = 0;
    Source::getVideoData(item, buffered, allFramesRequired);
    if (!item)
      return;
    const Timer::PerformanceCounterTimer& counter = Timer::performanceCounterTimer();
    for (std::size_t i = 0; i < _processors.size(); ++i) {
      VideoProcessor* processor = _processors[i];
      const auto id = std::int32_t(i + 1);
      item->processorPosition = int(id);
      if (!processor->active().value())
        continue;
      processor->setInputBacklog(buffered);
      timed([&] { _profilers->start(id, counter.count()); });
      item = processor->process(item);
      timed([&] {
        _profilers->stop(id, counter.count());
        processor->setProcessingRate(float(_profilers->rate(id, false, 0)));
      });
      if (!item)
        return;
    }
    timed([&] {
      _profilers->tick(0, counter.count());
      _rate.store(float(_profilers->rate(0, false, 0)), std::memory_order_relaxed);
    });
    Destination::pushToDestination(item);
  }

  template <class Step>
  void timed(Step step)
  {
    std::lock_guard<std::mutex> timing(_timingMutex);
    if (_profilers)
      step();
  }

  void fail(const std::string& text)
  {
    Debug::logMessage("Exception in thread " + name() + ": " + text, DEBUG_CODE_LOCATION);
    {
      std::lock_guard<std::mutex> guard(_failureMutex);
      _failure = text;
    }
    Source::closeDataSource();
    clearRunFlag();
  }

  mutable ov::thread::Mutex _mutex;
  ProcessorList _processors;
  mutable std::mutex _timingMutex;
  std::unique_ptr<Timer::TimingProfilerSet> _profilers;
  std::atomic<float> _rate{0.0f};
  std::mutex _failureMutex;
  std::optional<std::string> _failure;
};

using DataMakerToNextThread = VideoPipeThread<DataMakerSourcePolicy, NextDestinationPolicy>;
using DataMakerToEndPointThread = VideoPipeThread<DataMakerSourcePolicy, EndPointDestinationPolicy>;
using ProcessorThread = VideoPipeThread<BufferSourcePolicy, NextDestinationPolicy>;
using EndPointThread = VideoPipeThread<BufferSourcePolicy, EndPointDestinationPolicy>;

extern template class VideoPipeThread<DataMakerSourcePolicy, NextDestinationPolicy>;
extern template class VideoPipeThread<DataMakerSourcePolicy, EndPointDestinationPolicy>;
extern template class VideoPipeThread<BufferSourcePolicy, NextDestinationPolicy>;
extern template class VideoPipeThread<BufferSourcePolicy, EndPointDestinationPolicy>;

} // namespace VideoPipePack::Private
