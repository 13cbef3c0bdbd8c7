// The per-frame cost of the output records: a typical frame's root record
// built through the factory and the accessors as the pipe and the trackers
// fill it (timing, engine state with the head-tracker state, one face set
// with head, 38 landmarks and eye closure, gaze and pupils), serialised and
// read back through the factory. Budget: under 20 µs per frame on one core.
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/tests/TypicalFrame.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ov::eod;
using posekit::test::typicalFrame;

void BM_FrameBuild(benchmark::State& state)
{
  std::uint32_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(typicalFrame(++n));
}
BENCHMARK(BM_FrameBuild);

void BM_FrameSerialize(benchmark::State& state)
{
  const auto frame = typicalFrame(1);
  std::vector<char> bytes;
  for (auto _ : state) {
    bytes.clear();
    frame->serialize(bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_FrameSerialize);

void BM_FrameRead(benchmark::State& state)
{
  std::vector<char> bytes;
  typicalFrame(1)->serialize(bytes);
  const SerializableFactory& factory = SerializableFactory::instance();
  for (auto _ : state) {
    std::int32_t pos = 0;
    benchmark::DoNotOptimize(factory.newObject(bytes, pos));
  }
}
BENCHMARK(BM_FrameRead);

// The budgeted whole: build, serialise, read back and look up the head.
void BM_FrameBuildSerializeRead(benchmark::State& state)
{
  const SerializableFactory& factory = SerializableFactory::instance();
  std::vector<char> bytes;
  std::uint32_t n = 0;
  for (auto _ : state) {
    bytes.clear();
    typicalFrame(++n)->serialize(bytes);
    std::int32_t pos = 0;
    const auto back = std::static_pointer_cast<EngineOutputData>(factory.newObject(bytes, pos));
    benchmark::DoNotOptimize(back->headOutputData());
  }
}
BENCHMARK(BM_FrameBuildSerializeRead);

} // namespace
