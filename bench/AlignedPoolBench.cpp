// Cost of one take-and-release through the aligned pools and the heap.
#include "posekit/foundation/AlignedAllocator.h"
#include "posekit/foundation/AlignedHeap.h"
#include "posekit/foundation/AlignedMemoryPool.h"
#include "posekit/foundation/FoundationStartup.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Takes one block and gives it back in each iteration, so a loop never holds more than one block
// at a time. The critical pool and plain malloc both serve 64 bytes and can be compared directly;
// the aligned allocator runs at three sizes and the aligned heap at 4096. Foundation start-up
// comes before the timed loops.
void BM_AlignedAllocatorPoolBlock(benchmark::State& state)
{
  ov::initializeFoundation();
  auto& allocator = ov::memory::AlignedAllocator<16>::instance();
  const auto bytes = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* block = allocator.allocate(bytes);
    benchmark::DoNotOptimize(block);
    allocator.deallocate(bytes, block);
  }
}
BENCHMARK(BM_AlignedAllocatorPoolBlock)->Arg(16)->Arg(96)->Arg(1024);

void BM_CriticalPoolBlock(benchmark::State& state)
{
  ov::initializeFoundation();
  for (auto _ : state) {
    void* block = ov::memory::criticalPoolAllocate(64);
    benchmark::DoNotOptimize(block);
    ov::memory::criticalPoolDeallocate(64, block);
  }
}
BENCHMARK(BM_CriticalPoolBlock);

void BM_AlignedHeapBlock(benchmark::State& state)
{
  for (auto _ : state) {
    void* block = ov::memory::alignedMalloc16(4096);
    benchmark::DoNotOptimize(block);
    ov::memory::alignedFree16(block);
  }
}
BENCHMARK(BM_AlignedHeapBlock);

void BM_PlainMalloc(benchmark::State& state)
{
  for (auto _ : state) {
    void* block = std::malloc(64);
    // Makes the pointer count as used; otherwise the compiler may drop the malloc and free pair
    // and leave an empty loop.
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}
BENCHMARK(BM_PlainMalloc);

} // namespace
