// One item through the engines' pipe layout (data maker on 0, no-op processors on 1 and
// 2, end point on 3, FIFOs of 2) over a scripted 640 x 480 GRAY_8U camera that always has
// a frame. The process pins itself to one processor first, so every pipe thread shares
// it. The FIFOs wait for room, so that no item is made only to be dropped. Budget:
// under 100 us per item.

#include "posekit/foundation/Mutex.h"
#include "posekit/videopipe/EndPointProcessor.h"
#include "posekit/videopipe/VideoPipe.h"
#include "posekit/videopipe/VideoProcessor.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include "PinToOneProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

class NoOpProcessor : public VideoPipePack::VideoProcessor
{
public:
  NoOpProcessor(VideoPipePack::VideoPipeInterface& pipe, const char* name) : VideoProcessor(name, pipe) {}
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

protected:
  Item processVideoData(const Item& item) override { return item; }

private:
  ov::thread::Mutex _mutex;
};

class CountingEndPoint : public VideoPipePack::EndPointProcessor
{
public:
  CountingEndPoint() : EndPointProcessor(0, "Counter") {}
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }
  void processData(Position, Position) override
  {
    count.fetch_add(1, std::memory_order_release);
    count.notify_one();
  }

  std::atomic<long> count{0};

private:
  ov::thread::Mutex _mutex;
};

void BM_OneItemThroughTheEnginePipe(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  auto camera = std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0, 64);
  CountingEndPoint counter;
  VideoPipePack::VideoPipe pipe(camera, 0, 3, 4, 2);
  NoOpProcessor one(pipe, "One"), two(pipe, "Two");
  pipe.addProcessor(&one, 1);
  pipe.addProcessor(&two, 2);
  pipe.addEndPointProcessor(&counter);
  // The camera always has a frame: under policy 0 the data maker would make items as
  // fast as it can only to have them dropped. Waiting for room measures the pipe's cost
  // of each item that reaches the end point.
  pipe.setBufferPolicy(2);
  pipe.start(true);
  // The benchmark's thread blocks while it waits, so that it takes no time of the one
  // processor from the pipe.
  for (long seen = counter.count.load(); seen < 10; seen = counter.count.load())
    counter.count.wait(seen, std::memory_order_acquire);
  // Each pass waits for the next item, not for the next change of the count: the end
  // point may pass several items before this thread is scheduled again, and a pass per
  // change would time this thread's wake-up, not the pipe. Items that arrive while it
  // waits to be scheduled end the following passes at once.
  const long before = counter.count.load(std::memory_order_acquire);
  long target = before;
  for (auto _ : state) {
    ++target;
    for (long seen = counter.count.load(std::memory_order_acquire); seen < target;
         seen = counter.count.load(std::memory_order_acquire))
      counter.count.wait(seen, std::memory_order_acquire);
  }
  state.SetItemsProcessed(target - before);
  pipe.stop();
}
BENCHMARK(BM_OneItemThroughTheEnginePipe)->UseRealTime();

} // namespace
